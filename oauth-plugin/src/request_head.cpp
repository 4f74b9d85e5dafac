/*
 * Parses a request head in one forward pass over a byte buffer. A cursor yields runs of accepted
 * bytes and line breaks, which the parser strings together as a request line, then header lines,
 * up to a blank line. Running out of bytes at any step gives `partial` with the fields filled so
 * far.
 */
#include "oauth-plugin/src/request_head.hpp"

#include <cstring>

namespace corvanta::oauth_plugin {

namespace {

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating zero of its set, so a zero byte has to be ruled out first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The request target: visible ASCII only, so that the path is always text.
bool target_char(unsigned char c) { return c > 0x20 && c < 0x7f; }

bool value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> b) : b_(b) {}
  bool at_end() const { return i_ >= b_.size(); }
  unsigned char peek() const { return b_[i_]; }
  void next() { ++i_; }

  // Reads bytes while `accept` holds. False at the end of the buffer.
  template <typename F>
  bool take_while(F accept, std::string& out) {
    while (!at_end() && accept(peek())) out.push_back(static_cast<char>(b_[i_++]));
    // Reaching the end counts as failure even if every byte was accepted, since the run might have
    // gone on. After true, the caller may call peek(), which has no bounds check.
    return !at_end();
  }

  enum class Eol { yes, no, end };
  // A line break: "\r\n" or a bare "\n".
  Eol line_end() {
    if (at_end()) return Eol::end;
    if (peek() == '\n') {
      next();
      return Eol::yes;
    }
    if (peek() != '\r') return Eol::no;
    next();
    if (at_end()) return Eol::end;
    if (peek() != '\n') return Eol::no;
    next();
    return Eol::yes;
  }

 private:
  std::span<const unsigned char> b_;
  std::size_t i_ = 0;
};

}  // namespace

RequestHead parse_request_head(std::span<const unsigned char> buffer) {
  RequestHead head;
  Reader r(buffer);
  auto partial = [&] {
    head.state = RequestHead::State::partial;
    return head;
  };
  auto invalid = [&] {
    head.state = RequestHead::State::invalid;
    return head;
  };

  // Blank lines before the request line are tolerated.
  for (;;) {
    auto eol = r.line_end();
    if (eol == Reader::Eol::end) return partial();
    if (eol == Reader::Eol::no) break;
  }

  if (!r.take_while(token_char, head.method)) return partial();
  if (head.method.empty() || r.peek() != ' ') return invalid();
  r.next();
  std::string target;
  if (!r.take_while(target_char, target)) return partial();
  if (target.empty() || r.peek() != ' ') return invalid();
  r.next();
  std::string version;
  if (!r.take_while([](unsigned char c) { return c != '\r' && c != '\n' && c > 0x20 && c < 0x7f; }, version))
    return partial();
  if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9') return invalid();
  switch (r.line_end()) {
    case Reader::Eol::end: return partial();
    case Reader::Eol::no: return invalid();
    case Reader::Eol::yes: break;
  }
  // Set only once the whole request line has been accepted, so a partial head has a path only if
  // its request line was complete.
  head.path = std::move(target);

  for (;;) {
    switch (r.line_end()) {
      case Reader::Eol::end: return partial();
      case Reader::Eol::yes:
        head.state = RequestHead::State::complete;
        return head;
      case Reader::Eol::no: break;
    }
    Header h;
    if (!r.take_while(token_char, h.name)) return partial();
    if (h.name.empty() || r.peek() != ':') return invalid();
    r.next();
    if (!r.take_while([](unsigned char c) { return c == ' ' || c == '\t'; }, h.value)) return partial();
    // The blanks were collected only to step over them; the value itself starts here.
    h.value.clear();
    if (!r.take_while(value_char, h.value)) return partial();
    switch (r.line_end()) {
      case Reader::Eol::end: return partial();
      case Reader::Eol::no: return invalid();
      case Reader::Eol::yes: break;
    }
    while (!h.value.empty() && (h.value.back() == ' ' || h.value.back() == '\t')) h.value.pop_back();
    // Checked after the header has been read in full: a complete 17th header makes the head
    // invalid, while one cut off by the buffer's end gives `partial`.
    if (head.headers.size() == kMaxHeaders) return invalid();
    head.headers.push_back(std::move(h));
  }
}

}  // namespace corvanta::oauth_plugin
