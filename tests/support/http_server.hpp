// A small HTTP/1.1 server on the loopback interface for tests: one thread per connection, a
// handler callback that answers each request, every request recorded. It stands in for the
// orchestrator, the update server and the hub. With a TLS identity (issued by
// `TestCertificateAuthority`) it speaks HTTPS.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvanta::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/path?q" or, to a proxy, "http://host/path"
  std::string version;
  HeaderList headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // any letter case
  std::string path() const;                                         // target without the query
};

struct HttpResponse {
  enum class Action { answer, hang, drop };

  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  HeaderList headers;
  std::string body;
  Action action = Action::answer;
  // Sends only this many bytes of the body (the head still announces all of it), then closes
  // the connection: a transfer broken off midway.
  std::optional<std::size_t> cut_after;
  // Sends no Content-Length: the body ends when the server closes the connection.
  bool close_delimited = false;

  static HttpResponse text(int status, std::string body, std::string content_type = "text/plain");
  // Holds the connection open without a word until the server stops.
  static HttpResponse hang();
  // Closes the connection without an answer.
  static HttpResponse drop();
};

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A certificate authority of the test's own: clients trust `write_cert`'s file.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  void write_cert(const std::filesystem::path& path) const;
  // A server identity for these names (host names, or IP addresses such as "127.0.0.1").
  TlsIdentity issue(const std::vector<std::string>& names) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string cert_pem_;
};

namespace net {

// One accepted connection, plain or TLS. Blocking reads and writes.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Performs the server side of a TLS handshake; false when it fails.
  bool accept_tls(void* ssl_ctx);
  // Up to `n` bytes; 0 at the end or on an error.
  std::size_t read(char* buffer, std::size_t n);
  bool write_all(std::string_view data);
  int fd() const { return fd_; }

 private:
  int fd_;
  void* ssl_ = nullptr;
};

// Reads one request head ("... \r\n\r\n") and its body (Content-Length or chunked) from a
// stream; `pending` keeps bytes read beyond the request. False at the end or on bad input.
bool read_request(Stream& stream, std::string& pending, HttpRequest& out);

// The text of an answer with Content-Length.
std::string format_response(const HttpResponse& response, bool close);

// Accepts connections on 127.0.0.1 (port 0: any free port) and serves each on its own thread.
// `stop` (and the destructor) closes the listener, shuts every open connection down and joins.
class Acceptor {
 public:
  using OnConnection = std::function<void(int fd)>;

  explicit Acceptor(OnConnection on_connection, std::uint16_t port = 0);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  std::uint16_t port() const { return port_; }
  void stop();
  bool stopping() const { return stopping_.load(); }
  // Blocks until `stop` is called (connections that should hang call this).
  void wait_until_stopped();

 private:
  void accept_loop();

  OnConnection on_connection_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::list<std::pair<int, std::thread>> connections_;
};

// Connects to host:port (IPv4 or IPv6 literal, or a name to resolve); -1 on failure.
int connect_to(const std::string& host, std::uint16_t port);

}  // namespace net

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  struct Options {
    std::uint16_t port = 0;
    std::optional<TlsIdentity> tls;
  };

  explicit HttpServer(Handler handler);
  HttpServer(Handler handler, Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return acceptor_->port(); }
  // "http://127.0.0.1:{port}{path}" ("https://" with TLS).
  std::string url(std::string_view path = "/") const;

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  // Blocks (real time, bounded) until `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  void stop();

 private:
  void serve(int fd);

  Handler handler_;
  Options options_;
  void* ssl_ctx_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  std::unique_ptr<net::Acceptor> acceptor_;
};

// Basic credentials as sent in an Authorization header: "Basic " + base64(user:password).
std::string basic_credentials(std::string_view user, std::string_view password);

}  // namespace corvanta::testing
