/*
 * Wraps libcurl's set-up, URL handle and escaping so that callers work with C++ strings, and
 * buffers that libcurl allocates are released here.
 */
#include "base/curl_support.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace corvanta::curl_support {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

CURLUcode UrlHandle::parse(std::string_view text, unsigned flags) {
  // libcurl expects a zero-terminated string, which a string_view does not promise.
  std::string owned(text);
  return handle_ ? curl_url_set(handle_, CURLUPART_URL, owned.c_str(), flags) : CURLUE_OUT_OF_MEMORY;
}

std::optional<std::string> UrlHandle::get_part(CURLU* handle, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (!handle || curl_url_get(handle, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // Copied because the buffer belongs to libcurl's allocator and has to be released with
  // curl_free.
  std::string value(out);
  curl_free(out);
  return value;
}

namespace {
void replace_all(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the needle cannot
  // make the loop endless.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size()))
    text.replace(at, needle.size(), with);
}
}  // namespace

void redact(std::string& text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return;
  replace_all(text, *secret, "***");
  // Escaping changes reserved characters: the secret `a/b` appears in a URL as `a%2Fb`, which the
  // plain pass above does not match.
  char* encoded = curl_easy_escape(nullptr, secret->c_str(), static_cast<int>(secret->size()));
  if (encoded) {
    replace_all(text, encoded, "***");
    curl_free(encoded);
  }
}

}  // namespace corvanta::curl_support
