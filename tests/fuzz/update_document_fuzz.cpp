// The application's update document: whatever the server sends, reading it ends in a value or
// an error; an accepted document names a version, an http(s) archive address and a signature
// that reads as a minisign signature, and keeps the text it was read from.
#include "base/semver.hpp"
#include "fuzz_check.hpp"
#include "orchestrator_update/signature.hpp"
#include "shell/plugins/update_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = corvanta::fuzz::text_of(data, size);
  auto document = corvanta::shell::plugins::parse_update_document(text, "linux-x86_64");
  if (!document) {
    FUZZ_CHECK(!document.error().message().empty(), "a refusal says why");
    return 0;
  }
  FUZZ_CHECK(corvanta::is_semver(document->version), "the version is a version");
  FUZZ_CHECK(corvanta::shell::plugins::is_web_address(document->url), "the archive is at an http(s) address");
  FUZZ_CHECK(corvanta::orchestrator_update::parse_minisign_signature(document->signature).has_value(),
             "the signature reads");
  FUZZ_CHECK(document->raw == text, "the document is kept as read");
  return 0;
}
