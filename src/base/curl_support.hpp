// What the URL reader, the proxy settings and the transfers share of libcurl: its one-time set-up,
// an owned CURLU handle, and the removal of a secret from a text. Internal to src/base.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace corvanta::curl_support {

// curl_global_init, once per process.
void global_init();

std::string lower(std::string_view s);
std::string_view trim(std::string_view s);

// An owned CURLU handle and its parts.
class UrlHandle {
 public:
  UrlHandle() : handle_(curl_url()) {}
  explicit UrlHandle(CURLU* adopted) : handle_(adopted) {}
  ~UrlHandle() { curl_url_cleanup(handle_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  CURLUcode parse(std::string_view text, unsigned flags = 0);
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const { return get_part(handle_, part, flags); }
  bool set(CURLUPart part, const char* value, unsigned flags = 0) {
    return handle_ && curl_url_set(handle_, part, value, flags) == CURLUE_OK;
  }
  CURLU* get_handle() const { return handle_; }
  CURLU* release() {
    CURLU* h = handle_;
    handle_ = nullptr;
    return h;
  }

  static std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags);

 private:
  CURLU* handle_;
};

// Removes a secret from a text, in its plain and percent-encoded forms.
void redact(std::string& text, const std::optional<std::string>& secret);

}  // namespace corvanta::curl_support
