// Drives the real program through WebKitWebDriver: a small WebDriver client over a loopback
// HTTP connection, and `ProgramSession`, which starts the driver, opens a session that launches
// the program with automation allowed, and offers what gui tests ask of the window.
//
//   auto session = ProgramSession::start();           // inside tests/gui/launcher
//   ASSERT_TRUE(session) << session.error().message();
//   session->wait_for_title("Corvanta");
//   auto reply = session->invoke("get_gpu_data");     // {"ok": ...} or {"err": ...}
//
// Every call is bounded in time; the destructor ends the session, then the driver, and exactly
// the processes it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvanta::testing {

struct HttpReply {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:port (connection closed after the reply).
Result<HttpReply> http_call(std::uint16_t port, std::string_view method, std::string_view path,
                            std::string_view body, std::chrono::milliseconds timeout);

// Ends a child process: SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it.
void end_child(pid_t pid, std::chrono::milliseconds grace);

// A loopback port that was free a moment ago.
std::uint16_t free_loopback_port();

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free port with the environment plus `overlay`; waits until it
  // answers its status.
  static Result<std::unique_ptr<WebDriver>> start(const std::map<std::string, std::string>& overlay = {});
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // A session whose browser is `binary` with `args`.
  Status new_session(const std::string& binary, const std::vector<std::string>& args = {});
  Status delete_session();
  bool has_session() const { return !session_.empty(); }

  // A command of the session: `path` below /session/<id>. Answers the reply's "value"; a
  // WebDriver error becomes the failure text "<error>: <message>".
  Result<nlohmann::json> command(std::string_view method, std::string_view path,
                                 const nlohmann::json& body = nlohmann::json::object());

  Status set_timeouts(std::chrono::milliseconds script, std::chrono::milliseconds implicit,
                      std::chrono::milliseconds page_load);
  Result<std::string> url();
  Status navigate(const std::string& url);
  Result<std::string> title();
  Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  Result<nlohmann::json> execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // The text of the first element matching a CSS selector (waits the implicit wait).
  Result<std::string> element_text(const std::string& css);
  // Clicks the first element matching a CSS selector as the user would.
  Status click(const std::string& css);
  Result<std::string> current_window();
  Result<std::vector<std::string>> windows();
  Result<std::string> new_window();
  Status switch_to_window(const std::string& handle);

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  WebDriver() = default;
  Result<nlohmann::json> request(std::string_view method, const std::string& path, const nlohmann::json& body,
                                 std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string session_;
};

struct ProgramOptions {
  std::string program;                          // default: the built `corvanta`
  std::map<std::string, std::string> environment;  // added to the driver's (and so the program's)
  std::vector<std::string> arguments;               // the program's command-line arguments
};

class ProgramSession {
 public:
  // Starts the driver and a session launching the program with CORVANTA_AUTOMATION=1.
  static Result<std::unique_ptr<ProgramSession>> start(ProgramOptions options = {});
  ~ProgramSession();

  WebDriver& driver() { return *driver_; }

  // Waits (bounded) until the page title is `title`.
  Status wait_for_title(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Calls a native command from the page as the web interface's binding does; answers the reply
  // envelope: {"ok": value} or {"err": rejection}.
  Result<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Makes the current page keep the payloads of the program's event `event` (until it navigates),
  // as a listener of the web interface would receive them.
  Status record_events(const std::string& event);
  // The payloads kept so far, oldest first.
  Result<std::vector<nlohmann::json>> recorded_events(const std::string& event);

 private:
  ProgramSession() = default;
  std::unique_ptr<WebDriver> driver_;
};

// The program built beside the tests.
std::string built_program();

}  // namespace corvanta::testing
