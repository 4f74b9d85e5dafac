/*
 * Turns the text of an update document into an UpdateDocument for one platform, or into an error
 * naming the first thing wrong. Required members, the version's form, the archive address and the
 * signature's encoding are checked in turn, so a caller that gets a result can use its fields
 * without testing them again. Nothing is verified against a key here.
 */
#include "shell/plugins/update_document.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "orchestrator_update/signature.hpp"
#include "shell/plugins/bytes.hpp"

namespace corvanta::shell::plugins {
using nlohmann::json;

namespace {

// Missing and null are treated alike: an error when required, otherwise an empty text. An empty
// text that is present passes even when required, so the callers check the content themselves.
Result<std::string> text_member(const json& doc, std::string_view key, bool required) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) {
    if (required) return failf("the update document has no {}", key);
    return std::string();
  }
  if (!it->is_string()) return failf("the update document's {} is not a text", key);
  return it->get<std::string>();
}

}  // namespace

bool is_web_address(std::string_view url) {
  auto parsed = Url::parse(url);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && !parsed->host().empty();
}

// For version "1.2.3" and platform "p" this gives "corvanta-app 1.2.3 p". Naming both ties a
// signature to one release on one platform.
std::string update_signature_comment(std::string_view version, std::string_view platform) {
  return fmt::format("corvanta-app {} {}", version, platform);
}

Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view platform) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the update document is not a JSON object");
  UpdateDocument u;
  u.raw = std::string(text);
  u.version = CORVANTA_TRY(text_member(doc, "version", true));
  // A leading "v" is a common way of writing a version.
  if (u.version.starts_with('v')) u.version.erase(0, 1);
  if (!is_semver(u.version)) return failf("the update document's version {:?} is no version", u.version);
  u.notes = CORVANTA_TRY(text_member(doc, "notes", false));
  u.date = CORVANTA_TRY(text_member(doc, "pub_date", false));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("the update document lists no platforms");
  // Only the asked platform's entry is read; mistakes in other entries do not matter.
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object())
    return failf("the update document has no archive for {}", platform);
  u.url = CORVANTA_TRY(text_member(*entry, "url", true));
  if (!is_web_address(u.url)) return failf("the update's archive address {:?} is no http(s) address", u.url);
  auto signature = CORVANTA_TRY(text_member(*entry, "signature", true));
  auto decoded = from_base64(signature);
  if (!decoded) return fail("the update's signature is not base64");
  // Parsed only to find a malformed signature early. The parsed form is dropped and the decoded
  // text is kept for the later verification.
  if (auto parsed = orchestrator_update::parse_minisign_signature(*decoded); !parsed)
    return failf("the update's signature is unreadable: {}", parsed.error().message());
  u.signature = std::move(*decoded);
  return u;
}

}  // namespace corvanta::shell::plugins
