// The loopback sign-in listener against a raw TCP client on 127.0.0.1:29208 (each case runs in
// its own network namespace, see ./launcher).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "oauth-plugin/src/listener.hpp"
#include "oauth-plugin/src/oauth_commands.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::oauth_plugin {
namespace {

using namespace std::chrono_literals;
using testing::RecordingAppHandle;
using testing::TempDir;

// Port and address must be in network byte order, hence htons and htonl. Both the connecting
// client and the bind probe use this address.
sockaddr_in listener_address() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns -1 when nothing accepts on the port. Otherwise the caller owns the descriptor and hands
// it to read_to_end, which closes it.
int connect_to_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = listener_address();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};  // bounds a client that would otherwise wait for ever
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the listener sends until it closes the connection.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means that the listener closed in an orderly way. A negative result, which includes the
    // ten-second limit running out, is reported as a failure, and the bytes read so far are still
    // returned.
    if (n <= 0) {
      if (n < 0) ADD_FAILURE() << "no end of answer: " << std::strerror(errno);
      break;
    }
    // Appends by length, so zero bytes in an answer would be kept.
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Sends `request` on a fresh connection (closing the sending side when it is empty) and
// answers what comes back.
std::string exchange(std::string_view request) {
  int fd = connect_to_listener();
  if (fd < 0) {
    ADD_FAILURE() << "nothing listens on the port";
    return {};
  }
  // Closing the sending side gives the listener an end of input where there is nothing to send.
  // After a non-empty request it stays open, so a head that is cut short ends when the listener
  // gives up on it. MSG_NOSIGNAL turns a send to a closed connection into an error instead of a
  // SIGPIPE that would end the test process.
  if (request.empty()) ::shutdown(fd, SHUT_WR);
  else EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  return read_to_end(fd);
}

// Probes by binding, not by connecting, so a running listener sees no extra connection.
// SO_REUSEADDR lets the bind succeed while old connections are still in TIME_WAIT; on Linux it
// fails all the same while another socket listens on the port.
bool port_free() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = listener_address();
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// The listener closes its port as the last thing its thread does.
bool wait_port_free() {
  // 2000 tries with 5 ms between them give the listener about ten seconds. As the port closes
  // last, a true result also tells that the thread has finished its other work.
  for (int i = 0; i < 2000; ++i) {
    if (port_free()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Each header passed in must bring its own line end; the closing \r\n of the format then makes the
// blank line that ends the head. The default headers do not name Safari, so they lead to the plain
// redirect.
std::string request(std::string_view target, std::string_view headers = "User-Agent: Mozilla/5.0 Firefox/130.0\r\n") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:29208\r\n{}\r\n", target, headers);
}

// The answers are compared byte for byte, so the header order and the zero length are part of what
// is checked.
std::string redirect_to(std::string_view location) {
  return fmt::format("HTTP/1.1 307 Temporary Redirect\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n", location);
}

// `target` must already be escaped for a script string, since it goes into the page as it is. The
// length is taken after the insertion and counts bytes.
std::string script_page_to(std::string_view target) {
  std::string page = fmt::format(
      "<html><head><script>window.location.replace(\"{}\")</script></head><body>You're logged in. You can close "
      "this window and return to the Corvanta desktop application.</body></html>",
      target);
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", page.size(), page);
}

// Ends with a line break, so that further header lines can be appended directly.
constexpr auto kSafari =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15\r\n";

class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed hub address makes the expected answers independent of the one built into the
    // program.
    process_env::set("NEXT_PUBLIC_HUB_URL", "https://hub.test");
    // The port is fixed, so a listener left over from elsewhere would receive this case's
    // requests.
    ASSERT_TRUE(port_free());
  }
  // Some cases end with a listener still running. It is cancelled and waited for here, because the
  // members, among them the `app` that receives the events, are destroyed after TearDown returns.
  void TearDown() override {
    if (!port_free()) (void)cancel();
    EXPECT_TRUE(wait_port_free());
    process_env::unset("NEXT_PUBLIC_HUB_URL");
  }

  std::vector<nlohmann::json> redirects() const { return app.payloads(kRedirectEvent); }

  TempDir dir;
  RecordingAppHandle app{dir.path(), system_clock()};
  log::Capture capture;
};

TEST_F(Signin, AnotherBrowserIsRedirectedAndTheWholePathReachesEveryWindow) {
  auto port = start_local_oauth_server(app, std::nullopt);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  EXPECT_EQ(*port, 29208);

  EXPECT_EQ(exchange(request("/?code=abc&state=xyz")), redirect_to("https://hub.test/logged-in"));
  // The client may have its answer before the event is emitted on the listener's side, so the
  // event has to be waited for.
  ASSERT_TRUE(app.wait_for_events(kRedirectEvent, 1));
  EXPECT_EQ(app.events().at(0).window, "");  // every window
  EXPECT_EQ(redirects(), std::vector<nlohmann::json>{"/?code=abc&state=xyz"});
  EXPECT_TRUE(wait_port_free());  // the listener ends after one result
}

TEST_F(Signin, SafariGetsTheScriptPage) {
  struct Case {
    std::string headers;
    bool safari;
  };
  // The rows pin the rule: the exact spelling "Safari" in the value of a header, whichever header
  // it is. X-Requested-By therefore counts, while a lower-case "safari" does not.
  const std::vector<Case> cases = {
      {kSafari, true},
      // A browser whose user agent names Safari among others counts as Safari too.
      {"User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36\r\n", true},
      {"X-Requested-By: Safari\r\n", true},
      {"User-Agent: safari\r\n", false},
      {"User-Agent: Mozilla/5.0 Firefox/130.0\r\n", false},
      {"", false},
      // A value that is no UTF-8 text cannot name Safari; the browser is still answered.
      {"User-Agent: \xff\xfe Safari\r\n", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
    // The recorded events pile up over the loop, so each round waits for one more than it found.
    std::size_t before = redirects().size();
    auto answer = exchange(request("/?code=1&state=2", c.headers));
    EXPECT_EQ(answer, c.safari ? script_page_to("https://hub.test/logged-in") : redirect_to("https://hub.test/logged-in"))
        << c.headers;
    ASSERT_TRUE(app.wait_for_events(kRedirectEvent, before + 1)) << c.headers;
    EXPECT_EQ(redirects().back(), "/?code=1&state=2");
    // The next round starts a new listener on the same port, and that start would be refused while
    // this one still holds it.
    ASSERT_TRUE(wait_port_free());
  }
}

TEST_F(Signin, TargetIsTheHubAddressAndTheRedirectPath) {
  // The address expected whenever the environment gives no usable hub address.
  const std::string built_in = std::string(build::hub_web_address) + "/logged-in";
  struct Case {
    std::optional<std::string> hub;  // NEXT_PUBLIC_HUB_URL; none: unset
    std::optional<std::string> redirect_path;
    std::string location;
    std::string script_target;
  };
  const std::vector<Case> cases = {
      {"https://hub.test", std::nullopt, "https://hub.test/logged-in", "https://hub.test/logged-in"},
      {"https://hub.test", "logged-in-ehr", "https://hub.test/logged-in-ehr", "https://hub.test/logged-in-ehr"},
      {std::nullopt, std::nullopt, built_in, built_in},
      {"\xff\xfe", std::nullopt, built_in, built_in},  // not UTF-8: the built-in address
      {"http://localhost:3000/", std::nullopt, "http://localhost:3000//logged-in", "http://localhost:3000//logged-in"},
      // Characters a URL may not carry are percent-encoded; the script string escapes the rest.
      {"https://hub.test/a b\"<x>", std::nullopt, "https://hub.test/a%20b%22%3Cx%3E/logged-in",
       "https://hub.test/a%20b%22%3Cx%3E/logged-in"},
      {"https://hub.test", "\");alert('x');</script>", "https://hub.test/%22);alert('x');%3C/script%3E",
       "https://hub.test/%22);alert(\\u0027x\\u0027);%3C/script%3E"},
      {"https://hub.test", "p&q=\xc3\xa9", "https://hub.test/p&q=%C3%A9", "https://hub.test/p\\u0026q=%C3%A9"},
  };
  for (const auto& c : cases) {
    // Set before each start, because the listener that is about to start must pick up this row's
    // address.
    if (c.hub) process_env::set("NEXT_PUBLIC_HUB_URL", *c.hub);
    else process_env::unset("NEXT_PUBLIC_HUB_URL");
    for (bool safari : {false, true}) {
      ASSERT_TRUE(start_local_oauth_server(app, c.redirect_path).has_value());
      auto answer = exchange(request("/?code=1", safari ? kSafari : ""));
      EXPECT_EQ(answer, safari ? script_page_to(c.script_target) : redirect_to(c.location)) << c.location;
      ASSERT_TRUE(wait_port_free());
    }
  }
}

TEST_F(Signin, LineBreaksInTheTargetAreRefused) {
  // Sent as it is, the line break would end the Location header and turn the rest into a
  // Set-Cookie header of its own. The refusal comes from the start call, before any browser is
  // involved.
  EXPECT_EQ(start_local_oauth_server(app, "logged-in\r\nSet-Cookie: a=b").error().message(),
            "the sign-in redirect target holds a line break or another control character");
  // A line break in the hub address is an error too, unlike a value that is not UTF-8, which falls
  // back to the built-in address.
  process_env::set("NEXT_PUBLIC_HUB_URL", "https://hub.test\n");
  EXPECT_FALSE(start_local_oauth_server(app, std::nullopt).has_value());
  EXPECT_TRUE(port_free());  // nothing was started
}

TEST_F(Signin, StopCodeAndExitEndTheListenerWithoutAnswerOrEvent) {
  // Built from pointer and size because the code is raw bytes and not a zero-terminated text.
  const std::string stop(reinterpret_cast<const char*>(kStopCode.data()), kStopCode.size());
  struct Case {
    std::string bytes;
    std::string logged;
  };
  // The second row shows that the stop code is recognised at the front of the input, even when a
  // complete request follows it.
  for (const auto& c : std::vector<Case>{{stop, "Exit code received"},
                                         {stop + "GET / HTTP/1.1\r\n\r\n", "Exit code received"},
                                         {request("/exit"), "`/exit` called"}}) {
    // Without this, a line logged in an earlier round could satisfy the checks of this one.
    capture.clear();
    ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
    EXPECT_EQ(exchange(c.bytes), "");
    EXPECT_TRUE(wait_port_free()) << c.logged;
    EXPECT_TRUE(capture.contains(c.logged));
    EXPECT_TRUE(capture.contains("Empty URL - Shutting down"));
  }
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Signin, StopCommandEndsARunningListenerAndIsHarmlessWithoutOne) {
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
  stop_local_oauth_server();
  EXPECT_TRUE(wait_port_free());
  EXPECT_TRUE(capture.contains("Shutting down OAuth listener for user app login"));

  stop_local_oauth_server();  // nothing listens: still fine
  // cancel() reports that nobody listens, whereas the stop command above returns normally in the
  // same situation.
  EXPECT_EQ(cancel().error().message(), "Connection refused");
  EXPECT_TRUE(app.events().empty());
  // The port is free for the next sign-in at once, although the last connections linger.
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
}

TEST_F(Signin, ASecondStartIsRefusedWhileTheFirstKeepsListening) {
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
  auto second = start_local_oauth_server(app, "logged-in-ehr");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Address already in use");

  // The answer leads to "/logged-in" and not to "/logged-in-ehr", so the refused start has not
  // changed the running listener's target.
  EXPECT_EQ(exchange(request("/?code=1")), redirect_to("https://hub.test/logged-in"));
  ASSERT_TRUE(app.wait_for_events(kRedirectEvent, 1));
}

TEST_F(Signin, ConnectionsWithoutARequestGetNoAnswerAndLeaveItListening) {
  std::string seventeen_headers;
  // Together with the Host line that request() adds, this makes 18 headers.
  for (int i = 0; i < 17; ++i) seventeen_headers += fmt::format("X-H{}: v\r\n", i);
  // The row with a zero byte passes an explicit length, because a std::string made from the bare
  // literal would stop at the zero.
  const std::vector<std::string> cases = {
      "",                                                         // connects and closes
      "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1:29208\r\n",       // head cut short
      "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1",                 // cut inside a header
      "GET /?code=1",                                             // cut inside the request line
      "\x01\x02 not http",
      request("/?code=1", seventeen_headers),                     // more headers than it reads
      std::string("GET /?code=1 HTTP/1.1\r\nX: a\0b\r\n\r\n", 34),  // a zero inside the head
      "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n",                        // a target that is no ASCII text
      "GET / HTTP/2.0\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
  };
  // One listener serves all the rows, so a row that ended it would make the next connection fail.
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
  for (const auto& bytes : cases) EXPECT_EQ(exchange(bytes), "") << bytes;
  EXPECT_TRUE(app.events().empty());

  // A proper request afterwards is still answered, and its path is the single event recorded.
  EXPECT_EQ(exchange(request("/?code=ok")), redirect_to("https://hub.test/logged-in"));
  ASSERT_TRUE(app.wait_for_events(kRedirectEvent, 1));
  EXPECT_EQ(redirects(), std::vector<nlohmann::json>{"/?code=ok"});
}

TEST_F(Signin, AHeadThatFillsTheBufferIsUsedAsFarAsItWasRead) {
  std::string head = "GET /?code=long HTTP/1.1\r\nUser-Agent: Safari\r\nX-Pad: ";
  // The buffer is full before a blank line arrives, and the head is used all the same. The path
  // and the User-Agent stand before the padding, so both are complete and Safari gets its script
  // page.
  head.append(kRequestBufferSize - head.size(), 'a');  // exactly one buffer, no blank line
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
  EXPECT_EQ(exchange(head), script_page_to("https://hub.test/logged-in"));
  ASSERT_TRUE(app.wait_for_events(kRedirectEvent, 1));
  EXPECT_EQ(redirects(), std::vector<nlohmann::json>{"/?code=long"});
}

TEST_F(Signin, AnIdleConnectionDoesNotBlockTheNext) {
  // The callback runs on the listener's side while the test goes on, so the results are guarded.
  std::mutex m;
  std::vector<std::string> results;
  Settings settings;
  // Far below the client's own ten-second limit, so the idle connection is dropped by the listener
  // and read_to_end sees an orderly close.
  settings.read_timeout = 200ms;
  ASSERT_TRUE(start(settings, [&](std::string path) {
                std::lock_guard g(m);
                results.push_back(std::move(path));
              }).has_value());

  // Connected before the real request, so the listener has to deal with it while the other one
  // waits.
  int idle = connect_to_listener();  // a pre-connect that never sends
  ASSERT_GE(idle, 0);
  EXPECT_EQ(exchange(request("/?code=after")), redirect_to("https://hub.test/logged-in"));
  EXPECT_EQ(read_to_end(idle), "");  // dropped without an answer
  // Besides checking the port, this makes sure that the callback is done before `results` is read
  // without the lock and before the locals it refers to go away.
  ASSERT_TRUE(wait_port_free());
  EXPECT_EQ(results, std::vector<std::string>{"/?code=after"});
  EXPECT_TRUE(capture.contains("Error reading incoming connection: Resource temporarily unavailable"));
}

TEST_F(Signin, LogLinesCarryNoQueryAndNoHeaderValue) {
  ASSERT_TRUE(start_local_oauth_server(app, std::nullopt).has_value());
  std::string headers = std::string(kSafari) +
                        "Cookie: session=COOKIEVALUE\r\nAuthorization: Bearer TOKENVALUE\r\n"
                        "Referer: https://login.test/authorize?client=REFERERVALUE\r\n";
  exchange(request("/callback?code=SECRETCODE&state=SECRETSTATE", headers));
  ASSERT_TRUE(app.wait_for_events(kRedirectEvent, 1));
  // Waits for the end of the listener, so that its last log lines are in the capture before they
  // are searched.
  ASSERT_TRUE(wait_port_free());
  // The event must still carry the whole query; it is the log that has to leave it out.
  EXPECT_EQ(redirects(), std::vector<nlohmann::json>{"/callback?code=SECRETCODE&state=SECRETSTATE"});

  // Searches each captured line for the secrets, for the parameter name "code=" and for part of
  // the User-Agent, so that a logged header value is noticed even when it is no secret.
  for (const auto& r : capture.records())
    for (std::string_view secret : {"SECRETCODE", "SECRETSTATE", "code=", "COOKIEVALUE", "TOKENVALUE", "REFERERVALUE",
                                    "AppleWebKit"})
      EXPECT_EQ(r.line.find(secret), std::string::npos) << r.line;
  // Header names and the path without its query may be logged, and these lines must be there. They
  // also show that the search above had lines to look at.
  for (std::string_view line :
       {"Starting OAuth listener for user app login", "Started with port 29208",
        "OAuth login listener received connection", "Evaluating header: Cookie", "Evaluating header: Authorization",
        "User's browser may be Safari - Using JS Redirect to be safe",
        "Request path contained token details: /callback", "Forwarding URL to handler: /callback",
        "Emitting OAuth Redirect URL to frontend: /callback"})
    EXPECT_TRUE(capture.contains(line)) << line;
}

}  // namespace
}  // namespace corvanta::oauth_plugin
