#include "support/webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/process_env.hpp"

namespace corvanta::testing {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void set_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string dechunk(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    auto eol = body.find("\r\n");
    if (eol == std::string_view::npos) break;
    std::size_t size = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
    if (size == 0) break;
    out.append(body.substr(eol + 2, size));
    body.remove_prefix(std::min(body.size(), eol + 2 + size + 2));
  }
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Result<HttpReply> http_call(std::uint16_t port, std::string_view method, std::string_view path, std::string_view body,
                            std::chrono::milliseconds timeout) {
  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return failf("socket: {}", std::strerror(errno));
  set_timeout(sock.fd, timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return failf("connect to port {}: {}", port, std::strerror(errno));
  std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      method, path, port, body.size(), body);
  for (std::size_t sent = 0; sent < request.size();) {
    auto n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return failf("send: {}", std::strerror(errno));
    sent += std::size_t(n);
  }
  std::string raw;
  char buf[16384];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("no complete answer to {} {} within {} ms ({})", method, path, timeout.count(), std::strerror(errno));
    }
    raw.append(buf, std::size_t(n));
    // Stop at the end of a body whose length is known.
    auto head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto head = lower(raw.substr(0, head_end));
      auto cl = head.find("content-length:");
      if (cl != std::string::npos && raw.size() >= head_end + 4 + std::stoul(head.substr(cl + 15))) break;
    }
    if (std::chrono::steady_clock::now() > deadline) return failf("answer to {} {} took too long", method, path);
  }
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return failf("malformed answer to {} {}", method, path);
  HttpReply reply;
  reply.status = std::atoi(raw.c_str() + 9);
  auto head = lower(raw.substr(0, head_end));
  reply.body = raw.substr(head_end + 4);
  if (head.find("transfer-encoding: chunked") != std::string::npos) reply.body = dechunk(reply.body);
  else if (auto cl = head.find("content-length:"); cl != std::string::npos)
    reply.body.resize(std::min(reply.body.size(), std::size_t(std::stoul(head.substr(cl + 15)))));
  return reply;
}

void end_child(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

std::uint16_t free_loopback_port() {
  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// ---- WebDriver ----------------------------------------------------------------------------------

Result<std::unique_ptr<WebDriver>> WebDriver::start(const std::map<std::string, std::string>& overlay) {
  std::unique_ptr<WebDriver> driver(new WebDriver());
  driver->port_ = free_loopback_port();
  std::vector<std::string> args = {"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(driver->port_)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = process_env::block_with(overlay);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (int rc = ::posix_spawnp(&driver->pid_, "WebKitWebDriver", nullptr, nullptr, argv.data(), envp.data()); rc != 0)
    return failf("cannot start WebKitWebDriver: {}", std::strerror(rc));
  for (int i = 0; i < 200; ++i) {
    if (auto status = http_call(driver->port_, "GET", "/status", "", 1s); status && status->status == 200)
      return driver;
    std::this_thread::sleep_for(25ms);
  }
  return fail("WebKitWebDriver did not answer its status within 5 s");
}

WebDriver::~WebDriver() {
  if (has_session()) (void)delete_session();
  if (pid_ > 0) end_child(pid_, 2s);
}

Result<json> WebDriver::request(std::string_view method, const std::string& path, const json& body,
                                std::chrono::milliseconds timeout) {
  auto reply = CORVANTA_TRY(http_call(port_, method, path, method == "GET" || method == "DELETE" ? "" : body.dump(), timeout));
  json parsed = json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return failf("{} {}: answer is no JSON: {}", method, path, reply.body);
  const auto& value = parsed["value"];
  if (reply.status != 200) {
    if (value.is_object() && value.contains("error"))
      return failf("{}: {}", value["error"].get<std::string>(), value.value("message", ""));
    return failf("{} {}: status {}", method, path, reply.status);
  }
  return value;
}

Status WebDriver::new_session(const std::string& binary, const std::vector<std::string>& args) {
  json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto value = CORVANTA_TRY(request("POST", "/session", caps, 60s));
  if (!value.contains("sessionId")) return failf("no session id in {}", value.dump());
  session_ = value["sessionId"].get<std::string>();
  return {};
}

Status WebDriver::delete_session() {
  if (session_.empty()) return {};
  auto id = std::exchange(session_, {});
  CORVANTA_TRY(request("DELETE", "/session/" + id, json::object(), 30s));
  return {};
}

Result<json> WebDriver::command(std::string_view method, std::string_view path, const json& body) {
  if (session_.empty()) return fail("no session");
  return request(method, "/session/" + session_ + std::string(path), body, 60s);
}

Status WebDriver::set_timeouts(std::chrono::milliseconds script, std::chrono::milliseconds implicit,
                               std::chrono::milliseconds page_load) {
  CORVANTA_TRY(command("POST", "/timeouts",
                       {{"script", script.count()}, {"implicit", implicit.count()}, {"pageLoad", page_load.count()}}));
  return {};
}

Result<std::string> WebDriver::url() {
  auto v = CORVANTA_TRY(command("GET", "/url"));
  return v.get<std::string>();
}

Status WebDriver::navigate(const std::string& url) {
  CORVANTA_TRY(command("POST", "/url", {{"url", url}}));
  return {};
}

Result<std::string> WebDriver::title() {
  auto v = CORVANTA_TRY(command("GET", "/title"));
  return v.get<std::string>();
}

Result<json> WebDriver::execute(const std::string& script, const json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<json> WebDriver::execute_async(const std::string& script, const json& args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

Result<std::string> WebDriver::element_text(const std::string& css) {
  auto found = CORVANTA_TRY(command("POST", "/element", {{"using", "css selector"}, {"value", css}}));
  if (!found.is_object() || found.empty()) return failf("no element id for {}", css);
  auto id = found.begin().value().get<std::string>();
  auto text = CORVANTA_TRY(command("GET", "/element/" + id + "/text"));
  return text.get<std::string>();
}

Status WebDriver::click(const std::string& css) {
  auto found = CORVANTA_TRY(command("POST", "/element", {{"using", "css selector"}, {"value", css}}));
  if (!found.is_object() || found.empty()) return failf("no element id for {}", css);
  CORVANTA_TRY_VOID(command("POST", "/element/" + found.begin().value().get<std::string>() + "/click"));
  return {};
}

Result<std::string> WebDriver::current_window() {
  auto v = CORVANTA_TRY(command("GET", "/window"));
  return v.get<std::string>();
}

Result<std::vector<std::string>> WebDriver::windows() {
  auto v = CORVANTA_TRY(command("GET", "/window/handles"));
  return v.get<std::vector<std::string>>();
}

Result<std::string> WebDriver::new_window() {
  auto v = CORVANTA_TRY(command("POST", "/window/new", {{"type", "window"}}));
  return v.at("handle").get<std::string>();
}

Status WebDriver::switch_to_window(const std::string& handle) {
  CORVANTA_TRY(command("POST", "/window", {{"handle", handle}}));
  return {};
}

// ---- the program --------------------------------------------------------------------------------

std::string built_program() { return std::string(CORVANTA_BINARY_DIR) + "/src/shell/corvanta"; }

Result<std::unique_ptr<ProgramSession>> ProgramSession::start(ProgramOptions options) {
  std::unique_ptr<ProgramSession> session(new ProgramSession());
  auto environment = options.environment;
  environment.emplace("CORVANTA_AUTOMATION", "1");
  session->driver_ = CORVANTA_TRY(WebDriver::start(environment));
  CORVANTA_TRY_VOID(session->driver_->new_session(options.program.empty() ? built_program() : options.program, options.arguments));
  // React renders after the load event: elements are waited for.
  CORVANTA_TRY_VOID(session->driver_->set_timeouts(20s, 10s, 30s));
  return session;
}

ProgramSession::~ProgramSession() = default;

Status ProgramSession::wait_for_title(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto t = driver_->title(); t) {
      if (*t == title) return {};
      last = *t;
    }
    std::this_thread::sleep_for(50ms);
  }
  return failf("the title stayed \"{}\", not \"{}\"", last, title);
}

Result<json> ProgramSession::invoke(const std::string& command, const json& args) {
  // The web interface's binding: a request event on `document`, the reply event with its id.
  static const std::string script = R"JS(
    const [cmd, args, done] = arguments;
    const id = 1 + Math.floor(Math.random() * 1e9);
    const onReply = (event) => {
      const reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      document.removeEventListener('corvanta:reply', onReply);
      done(reply.result);
    };
    document.addEventListener('corvanta:reply', onReply);
    document.dispatchEvent(new CustomEvent('corvanta:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  )JS";
  return driver_->execute_async(script, json::array({command, args}));
}

Status ProgramSession::record_events(const std::string& event) {
  CORVANTA_TRY(driver_->execute(R"JS(
    const [name] = arguments;
    const kept = (window.__corvantaRecorded ??= {});
    if (kept[name]) return;
    kept[name] = [];
    document.addEventListener('corvanta:event', (event) => {
      const message = JSON.parse(event.detail);
      if (message.event === name) kept[name].push(message.payload);
    });
  )JS",
                                json::array({event})));
  return {};
}

Result<std::vector<json>> ProgramSession::recorded_events(const std::string& event) {
  auto kept = CORVANTA_TRY(driver_->execute("return (window.__corvantaRecorded ?? {})[arguments[0]] ?? null",
                                            json::array({event})));
  if (!kept.is_array()) return failf("the page records no {} events", event);
  return kept.get<std::vector<json>>();
}

}  // namespace corvanta::testing
