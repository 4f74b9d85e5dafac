// The sign-in listener's request head: a complete head holds only what may stand in one and
// writes out to a head that reads back the same; every part of it read before its end is partial
// (never complete, never invalid), so a head that arrives in pieces is read alike.
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "oauth-plugin/src/request_head.hpp"

using corvanta::oauth_plugin::RequestHead;
using corvanta::oauth_plugin::parse_request_head;

namespace {

RequestHead parse(std::string_view text) {
  return parse_request_head(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

bool same(const RequestHead& a, const RequestHead& b) {
  if (a.state != b.state || a.method != b.method || a.path != b.path || a.headers.size() != b.headers.size()) return false;
  for (std::size_t i = 0; i < a.headers.size(); ++i)
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto head = parse_request_head(std::span(data, size));
  FUZZ_CHECK(head.headers.size() <= corvanta::oauth_plugin::kMaxHeaders, "at most kMaxHeaders headers");
  if (head.state != RequestHead::State::complete) return 0;

  FUZZ_CHECK(!head.method.empty() && head.path && !head.path->empty(), "a complete head has a method and a target");
  for (char c : *head.path) FUZZ_CHECK(c > 0x20 && c < 0x7f, "the target is visible ASCII");
  std::string written = head.method + " " + *head.path + " HTTP/1.1\r\n";
  for (const auto& h : head.headers) {
    FUZZ_CHECK(!h.name.empty() && h.name.find_first_of(":\r\n \t") == std::string::npos, "a header name is a token");
    FUZZ_CHECK(h.value.find_first_of("\r\n") == std::string::npos, "a header value holds no line break");
    FUZZ_CHECK(h.value.empty() || (h.value.front() != ' ' && h.value.back() != ' '), "values come without blanks around");
    written += h.name + ": " + h.value + "\r\n";
  }
  written += "\r\n";

  FUZZ_CHECK(same(parse(written), head), "a complete head writes out to one that reads back the same");
  FUZZ_CHECK(same(parse(written + "body bytes \x01\x02"), head), "bytes after the head change nothing");
  if (written.size() <= 1024)
    for (std::size_t n = 0; n < written.size(); ++n)
      FUZZ_CHECK(parse(std::string_view(written).substr(0, n)).state == RequestHead::State::partial,
                 "a head cut before its end is partial");
  return 0;
}
