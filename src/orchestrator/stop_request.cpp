#include "orchestrator/stop_request.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/log.hpp"
#include "orchestrator/process_utf8.hpp"

namespace corvanta::orchestrator {
namespace {

using steady = std::chrono::steady_clock;
constexpr std::string_view kTarget = "desktop::orchestrator";
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;

std::string os_text(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` until the deadline; answers an error text on time-out.
Result<void> wait_for(int fd, short events, steady::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) return fail("operation timed out");
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(os_text(errno));
    if (r > 0) return {};
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  std::string charset = "utf-8";
  auto params = lower(content_type);
  if (auto at = params.find("charset="); at != std::string::npos) {
    auto value = trim(std::string_view(params).substr(at + 8));
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    charset = std::string(trim(value));
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
    std::string out;
    for (unsigned char c : bytes) {
      if (c < 0x80) out += static_cast<char>(c);
      else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  return utf8_lossy(bytes);
}

// A chunked body, as far as it is complete; nothing when it is malformed or not finished.
std::optional<std::string> dechunk(std::string_view data, bool& complete) {
  std::string out;
  complete = false;
  for (;;) {
    auto eol = data.find("\r\n");
    if (eol == std::string_view::npos) return out;
    std::string_view size_text = data.substr(0, eol);
    size_text = size_text.substr(0, size_text.find(';'));
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc() || size_text.empty()) return std::nullopt;
    if (size == 0) {
      complete = true;
      return out;
    }
    if (data.size() < eol + 2 + size + 2) return out;
    out.append(data.substr(eol + 2, size));
    data.remove_prefix(eol + 2 + size + 2);
  }
}

}  // namespace

std::string_view to_string(StopRequestResult result) {
  switch (result) {
    case StopRequestResult::accepted: return "accepted";
    case StopRequestResult::refused: return "refused";
    case StopRequestResult::unreachable: return "unreachable";
  }
  return "unreachable";
}

Result<LoopbackAnswer> loopback_request(std::string_view method, std::uint16_t port, std::string_view path,
                                        std::chrono::milliseconds timeout) {
  auto deadline = steady::now() + timeout;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd() < 0) return fail(os_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return failf("error trying to connect: {}", os_text(errno));
    if (auto ready = wait_for(s.fd(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return failf("error trying to connect: {}", os_text(err));
  }

  std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: localhost:{}\r\nAccept: */*\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", method,
      path, port);
  std::string_view left = request;
  while (!left.empty()) {
    ssize_t n = ::send(s.fd(), left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = wait_for(s.fd(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    if (n < 0) return fail(os_text(errno));
    left.remove_prefix(static_cast<std::size_t>(n));
  }

  // Reads more into `data`; answers false at the end of the stream.
  std::string data;
  auto read_more = [&]() -> Result<bool> {
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
      if (n > 0) {
        data.append(buf, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_text(errno));
      if (auto ready = wait_for(s.fd(), POLLIN, deadline); !ready) return std::unexpected(ready.error());
    }
  };

  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return fail("the answer's head is too large");
    auto more = CORVANTA_TRY(read_more());
    if (!more) return fail(data.empty() ? "connection closed before message completed" : "the answer ended in its head");
  }
  std::string_view head(data.data(), head_end);
  auto status_line = head.substr(0, head.find("\r\n"));
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) return fail("invalid HTTP status line");
  LoopbackAnswer answer;
  auto [end, ec] = std::from_chars(status_line.data() + 9, status_line.data() + 12, answer.status);
  if (ec != std::errc() || answer.status < 100 || answer.status > 999) return fail("invalid HTTP status line");

  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::string content_type;
  std::string_view rest = head.substr(status_line.size());
  while (!rest.empty()) {
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    auto line = rest.substr(0, rest.find("\r\n"));
    rest.remove_prefix(line.size());
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = lower(trim(line.substr(0, colon)));
    auto value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      std::size_t n = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc()) content_length = n;
    } else if (name == "transfer-encoding") {
      chunked = lower(value).find("chunked") != std::string::npos;
    } else if (name == "content-type") {
      content_type = std::string(value);
    }
  }

  // The body: a read failure or an over-long body leaves it empty or cut, never an error.
  data.erase(0, head_end + 4);
  std::string body;
  bool body_ok = true;
  for (;;) {
    if (chunked) {
      bool complete = false;
      auto decoded = dechunk(data, complete);
      if (!decoded) {
        body_ok = false;
        break;
      }
      if (complete) {
        body = std::move(*decoded);
        break;
      }
    } else if (content_length && data.size() >= *content_length) {
      data.resize(*content_length);
      body = std::move(data);
      break;
    } else if (answer.status == 204 || answer.status == 304 || (answer.status >= 100 && answer.status < 200)) {
      break;
    }
    if (data.size() > kMaxBody) {
      body_ok = false;
      break;
    }
    auto more = read_more();
    if (!more) {
      body_ok = false;
      break;
    }
    if (!*more) {
      if (!chunked && !content_length) body = std::move(data);
      else body_ok = false;
      break;
    }
  }
  answer.body = body_ok ? decode_body(body, content_type) : std::string();
  return answer;
}

StopRequestResult request_orchestrator_stop(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto answer = loopback_request("POST", port, "/stop", timeout);
  if (!answer) {
    log::info(kTarget, "Unable to communicate with previous orchestrator, likely it shutdown cleanly.");
    log::debug(kTarget, "Orchestrator shutdown error was: {}", answer.error().text());
    return StopRequestResult::unreachable;
  }
  if (answer->status >= 200 && answer->status <= 299) {
    log::info(kTarget, "Orchestrator shutdown command issued successfully.");
    return StopRequestResult::accepted;
  }
  if (log::enabled(log::Level::warn, kTarget))
    log::warn(kTarget, "Orchestrator shutdown command failed: {:03}: {}", answer->status, answer->body);
  return StopRequestResult::refused;
}

}  // namespace corvanta::orchestrator
