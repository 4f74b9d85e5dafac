// The update document the application's own updates are read from (its form is described in
// updater.hpp): outside input, read without trusting it. The archive it names is trusted only
// once its signature verifies.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::shell::plugins {

struct UpdateDocument {
  std::string version;    // a semantic version (a leading "v" dropped)
  std::string notes;
  std::string date;
  std::string url;        // the archive's http(s) address
  std::string signature;  // the signature file's text (decoded from the document's base64)
  std::string raw;        // the document as read
};

// Reads an update document for one platform. Errors name what is wrong.
Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view platform);

// The trusted comment an archive's signature must carry.
std::string update_signature_comment(std::string_view version, std::string_view platform);

// An http(s) address with a host.
bool is_web_address(std::string_view url);

}  // namespace corvanta::shell::plugins
