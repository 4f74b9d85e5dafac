// The head of an HTTP/1.x request, read from one fixed buffer. Only what the sign-in listener
// needs: the method, the request target and the headers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvanta::oauth_plugin {

struct Header {
  std::string name;
  std::string value;  // raw bytes, surrounding blanks removed
};

struct RequestHead {
  enum class State {
    complete,  // the blank line that ends the head was reached
    partial,   // the buffer ended first: what was read before its end is kept
    invalid,   // a byte that no request head may hold (a zero after the data, among others)
  };
  State state = State::invalid;
  std::string method;
  std::optional<std::string> path;  // the request target exactly as sent, query included
  std::vector<Header> headers;
};

inline constexpr std::size_t kMaxHeaders = 16;

// More than kMaxHeaders headers make the head invalid.
RequestHead parse_request_head(std::span<const unsigned char> buffer);

}  // namespace corvanta::oauth_plugin
