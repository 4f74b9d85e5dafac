// The proxy address reader: an accepted address is an http(s) address without credentials that
// the URL reader reads back to the same host and port; its credentials never show in the text
// for logs; and the address with the credentials put back reads to the same proxy.
#include "base/http_client.hpp"
#include "fuzz_check.hpp"

using corvanta::http::Proxy;

namespace {
// A password worth looking for: long enough, and standing only once in the address (so that
// finding it elsewhere, in the host say, is no false alarm). It is looked for in the form it
// would leak in, between ":" and "@" (the words of a refusal may hold any short text).
bool once(std::string_view text, const std::string& secret) {
  if (secret.size() < 4) return false;
  auto first = text.find(secret);
  return first != std::string_view::npos && text.find(secret, first + 1) == std::string_view::npos &&
         text.find("@") != std::string_view::npos && first < text.rfind('@');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = corvanta::fuzz::text_of(data, size);
  auto proxy = Proxy::from_url(text);
  if (!proxy) {
    auto url = corvanta::Url::parse(text);
    if (url && url->password() && once(text, *url->password()))
      FUZZ_CHECK(proxy.error().message().find(":" + *url->password() + "@") == std::string::npos,
                 "no password in a refusal");
    return 0;
  }
  auto address = corvanta::Url::parse(proxy->url);
  FUZZ_CHECK(address.has_value(), "the address reads again");
  FUZZ_CHECK(!address->username() && !address->password(), "the address holds no credentials");
  FUZZ_CHECK(address->scheme() == "http" || address->scheme() == "https", "an http(s) proxy");
  FUZZ_CHECK(address->path() == "/" && !address->query(), "only scheme, host and port");

  if (proxy->password && once(text, *proxy->password))
    FUZZ_CHECK(proxy->display().find(":" + *proxy->password + "@") == std::string::npos, "the password never shows");

  auto with = *address;
  if (proxy->username) FUZZ_CHECK(with.set_username(*proxy->username), "the user name goes back in");
  if (proxy->password) FUZZ_CHECK(with.set_password(*proxy->password), "the password goes back in");
  auto again = Proxy::from_url(with.text());
  FUZZ_CHECK(again.has_value(), "the address with its credentials reads again");
  FUZZ_CHECK(again->url == proxy->url && again->username == proxy->username && again->password == proxy->password,
             "the same proxy");
  return 0;
}
