// The one HTTP client of the program, a thin blocking wrapper over libcurl. Every request
// names its proxy explicitly (libcurl never looks at the environment), carries a connect and a
// total time-out, bypasses any proxy for loopback hosts unless asked otherwise, verifies TLS
// against the system store (or a given CA file), and streams bodies both ways when asked.
// Each `send` uses its own easy handle, so any thread may call it; call it from the blocking
// pool, never from an io thread. Proxy credentials never appear in an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvanta::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A parsed absolute URL (any scheme). Setters answer false when the URL refuses the change.
class Url {
 public:
  // Fails with the parser's reason ("Bad scheme", "No host part in the URL" ...).
  static Result<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  ~Url();

  std::string scheme() const;
  std::string host() const;  // IPv6 literals with their brackets
  std::optional<std::string> username() const;  // percent-decoded
  std::optional<std::string> password() const;  // percent-decoded

  bool set_scheme(std::string_view scheme);
  bool set_username(std::string_view username);  // percent-encodes
  bool set_password(std::string_view password);  // percent-encodes

  // The whole URL as text, credentials included ("http://u:p@host:3128/").
  std::string text() const;
  // The same with the credentials masked, fit for a log line.
  std::string masked() const;

 private:
  explicit Url(void* handle) : handle_(handle) {}
  void* handle_;  // CURLU
};

// A proxy for every scheme: its address (scheme `http` or `https`, host, port), the
// credentials for basic proxy authentication and the hosts that bypass it.
struct Proxy {
  std::string url;  // without credentials
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::vector<std::string> no_proxy;

  // Builds a proxy from an address that may carry credentials ("http://user:pw@host:3128");
  // they are taken out of the address (percent-decoded) into `username` and `password`.
  // The error text never contains the credentials.
  static Result<Proxy> from_url(std::string_view url);

  // Adds hosts to bypass from a comma-separated list ("localhost, 127.0.0.1").
  Proxy& exclude(std::string_view comma_separated);

  // The address with credentials masked, fit for a log line: "http://***:***@host:3128".
  std::string display() const;
};

// The address with any user name and password replaced by "***" (texts that are no URL come
// back with everything before the last "@" masked).
std::string mask_credentials(std::string_view url);

// The proxy that the process environment names for a URL's scheme (`HTTPS_PROXY` or
// `HTTP_PROXY`, the upper-case name first, then the lower-case one; `NO_PROXY` likewise), for
// clients that follow the environment. Nothing when none is set or it is empty.
std::optional<Proxy> proxy_from_environment(std::string_view url);

struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
};

// One part of a multipart/form-data body: a text field, or a file streamed from disk.
struct FormPart {
  std::string name;
  std::string value;                           // a field's text (unused for a file)
  std::optional<std::filesystem::path> file;   // streamed from this file when set
  std::optional<std::string> filename;         // the file name sent (defaults to the file's; "": none)
  std::optional<std::string> content_type;

  static FormPart field(std::string name, std::string value);
  static FormPart file_part(std::string name, std::filesystem::path path,
                            std::optional<std::string> content_type = std::nullopt,
                            std::optional<std::string> filename = std::nullopt);
};

// Fills `buffer` with the next bytes of an upload and answers how many it wrote (0: the end).
using UploadSource = std::function<std::size_t(std::span<char> buffer)>;
// Takes the next received chunk; answering false aborts the transfer.
using ChunkSink = std::function<bool(std::string_view chunk)>;

struct Response {
  long status = 0;
  std::string reason;  // the canonical phrase of `status`
  Headers headers;     // of the final answer
  std::string body;
  std::string url;     // the URL that answered (after redirects)
  // Where a redirect answer that was not followed points, made absolute; empty otherwise.
  std::string redirect_url;

  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // "204 No Content"
  std::string status_text() const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;

  // The body, one of: the text below, a streamed upload, or a multipart form.
  std::string body;
  UploadSource upload;
  std::optional<std::uint64_t> upload_size;  // sent as Content-Length when known
  std::vector<FormPart> form;

  // When set, received body bytes go here and `Response::body` stays empty.
  ChunkSink on_chunk;
  // When set, called once with the final answer's status, reason, headers and URL (no body)
  // before its first body byte, or when it is complete for an answer without one; answering
  // false aborts the transfer.
  std::function<bool(const Response& head)> on_head;
  // When set, polled while the transfer runs (at least about once a second, also while nothing
  // arrives); answering true aborts it with ErrorKind::aborted.
  std::function<bool()> cancelled;

  std::optional<Proxy> proxy;   // none: a direct connection
  bool proxy_loopback = false;  // also send loopback hosts through the proxy
  Timeouts timeouts;
  bool follow_redirects = false;
  long max_redirects = 10;
  // Trust this CA bundle (PEM) instead of the system store, for servers and HTTPS proxies.
  std::optional<std::filesystem::path> ca_file;
};


enum class ErrorKind {
  invalid_request,  // bad URL, bad option
  resolve,          // host name (or proxy name) not found
  connect,          // could not connect
  proxy,            // the proxy refused or failed the tunnel
  tls,              // handshake or certificate failure
  timeout,
  aborted,          // a body callback stopped the transfer
  transfer,         // anything else on the way
};

// A failed transfer: the project's Error (its message() never holds a proxy password) with the
// kind of failure, for callers that tell them apart.
struct Error : corvanta::Error {
  ErrorKind kind = ErrorKind::transfer;
  // The status of the proxy's answer to a refused tunnel (CONNECT), when there was one.
  std::optional<long> status;

  Error() = default;
  Error(ErrorKind kind, std::string message, std::optional<long> status = std::nullopt)
      : corvanta::Error(std::move(message)), kind(kind), status(status) {}
};

// Sends one request and waits for its whole answer (or the first failure).
Result<Response, Error> send(const Request& request);

// Trusts the certificates of a PEM file besides the system store, for every later request of
// the process that names no `ca_file` of its own (servers and HTTPS proxies). Set once at start,
// before requests run. Fails, trusting nothing new, when the file cannot be read or holds no
// certificate.
Status trust_extra_certificates(const std::filesystem::path& pem_file);

// The canonical reason phrase of a status code ("Not Found"); empty for unknown codes.
std::string_view reason_phrase(long status);

// Whether a host name stands for the loopback interface: "localhost" (and its sub-domains),
// 127.0.0.0/8, ::1.
bool is_loopback_host(std::string_view host);

}  // namespace corvanta::http
