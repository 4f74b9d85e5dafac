/*
 * Serves HTTP/1.x on the loopback interface, plain or over TLS, and makes the certificates for the
 * TLS case. An Acceptor runs an accept thread and one thread per connection; a connection thread
 * of HttpServer wraps its descriptor in a Stream, then reads, records, handles and answers
 * requests until the connection should close. Bytes read past one request stay in a pending string
 * for the next. Stopping shuts down the open connections to wake blocked threads and joins them,
 * so it must precede freeing what they use and must not be called from a connection thread.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <csignal>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/http_client.hpp"

namespace corvanta::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  // Names match without regard to case, and the first of several equal headers wins.
  auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so it is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The context tells OpenSSL where values come from: "hash" is computed from the public key of
// cert, and "keyid" is copied from the issuer's key identifier. So cert must have its key, and the
// issuer its identifier, before such an extension is made.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Answers an unsigned certificate that the caller must free. The caller still sets the issuer and
// extensions and signs last, because the signature covers those fields.
X509* new_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until seven days ahead; the hour lets a peer with a slightly slow clock
  // accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

bool is_ip(const std::string& name) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

}  // namespace

// --- requests and answers ------------------------------------------------------------------

std::optional<std::string> HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

HttpResponse HttpResponse::hang() {
  HttpResponse r;
  r.action = Action::hang;
  return r;
}

HttpResponse HttpResponse::drop() {
  HttpResponse r;
  r.action = Action::drop;
  return r;
}

std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  // Base64 turns every 3 bytes, or a shorter rest, into 4 characters, and EVP_EncodeBlock adds a
  // NUL. For "a:b" that is 4 * 1 + 1 = 5 bytes; n is 4, and the resize below drops the NUL.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

// --- certificates --------------------------------------------------------------------------

struct TestCertificateAuthority::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // The CA's own certificate takes serial 1, so issued ones start at 2. It is mutable because
  // issue is const.
  mutable long next_serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!impl_->key) throw std::runtime_error("cannot make a CA key");
  impl_->cert = new_cert(impl_->key, "Corvanta Test CA", 1);
  // Issuer and subject are the same name, which makes this a self-signed root.
  X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
  add_extension(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  X509_sign(impl_->cert, impl_->key, EVP_sha256());
  cert_pem_ = pem_of(impl_->cert);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
}

void TestCertificateAuthority::write_cert(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << cert_pem_;
  // Checked after the write, so a file that could not be opened is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TlsIdentity TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
  if (names.empty()) throw std::invalid_argument("a certificate needs a name");
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = new_cert(key, names.front(), impl_->next_serial++);
  X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
  std::string san;
  for (const auto& name : names) san += (san.empty() ? "" : ",") + std::string(is_ip(name) ? "IP:" : "DNS:") + name;
  add_extension(cert, impl_->cert, NID_subject_alt_name, san);
  add_extension(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  // Copies the CA's subject key identifier, which the constructor added, so that a verifier can
  // match this certificate to its issuer.
  add_extension(cert, impl_->cert, NID_authority_key_identifier, "keyid");
  X509_sign(cert, impl_->key, EVP_sha256());
  TlsIdentity identity{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

namespace net {

// --- streams -------------------------------------------------------------------------------

Stream::~Stream() {
  if (ssl_) {
    // Tells the peer that the TLS stream ends. The descriptor stays open here; the Acceptor's
    // connection thread closes it after its callback has returned.
    SSL_shutdown(static_cast<SSL*>(ssl_));
    SSL_free(static_cast<SSL*>(ssl_));
  }
}

bool Stream::accept_tls(void* ssl_ctx) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx));
  SSL_set_fd(ssl, fd_);
  ssl_ = ssl;
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    // Back to null, so that the destructor does not shut down and free the same object again.
    ssl_ = nullptr;
    return false;
  }
  return true;
}

// Answers 0 both at the end of the stream and on an error, so callers treat the two alike. The
// OpenSSL error queue belongs to the thread and is emptied to leave no old entry for a later call.
std::size_t Stream::read(char* buffer, std::size_t n) {
  if (ssl_) {
    int got = SSL_read(static_cast<SSL*>(ssl_), buffer, static_cast<int>(n));
    if (got <= 0) ERR_clear_error();
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  for (;;) {
    ssize_t got = ::recv(fd_, buffer, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool Stream::write_all(std::string_view data) {
  while (!data.empty()) {
    if (ssl_) {
      int put = SSL_write(static_cast<SSL*>(ssl_), data.data(), static_cast<int>(data.size()));
      if (put <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(put));
    } else {
      ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  return true;
}

namespace {

// Reads until `pending` holds at least `n` bytes.
bool fill(Stream& stream, std::string& pending, std::size_t n) {
  char buffer[16384];
  while (pending.size() < n) {
    std::size_t got = stream.read(buffer, sizeof buffer);
    if (got == 0) return false;
    pending.append(buffer, got);
  }
  return true;
}

// Reads until `pending` holds `needle`; answers its position.
std::optional<std::size_t> fill_until(Stream& stream, std::string& pending, std::string_view needle,
                                      std::size_t limit) {
  char buffer[16384];
  for (;;) {
    // Searched before any read, so a needle that is already in pending is found without waiting on
    // the socket. The limit is tested between reads, so pending can pass it by up to one buffer.
    if (auto at = pending.find(needle); at != std::string::npos) return at;
    if (pending.size() > limit) return std::nullopt;
    std::size_t got = stream.read(buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    pending.append(buffer, got);
  }
}

}  // namespace

// Answers false when the connection ends early or the head is malformed. The caller passes the
// same pending string for each request of a connection, since it may hold the start of the next
// one. A length that is no number makes stoul throw; the Acceptor's connection thread catches that
// and closes the connection.
bool read_request(Stream& stream, std::string& pending, HttpRequest& out) {
  auto head_end = fill_until(stream, pending, "\r\n\r\n", 64 * 1024);
  if (!head_end) return false;
  std::string head = pending.substr(0, *head_end);
  pending.erase(0, *head_end + 4);

  out = HttpRequest{};
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = std::string_view(head).substr(0, line_end);
  auto sp1 = request_line.find(' ');
  // The target is what lies between the first and the last space. With a single space both
  // positions are equal and the line is refused.
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.version = request_line.substr(sp2 + 1);
  if (!out.version.starts_with("HTTP/1.")) return false;

  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string_view line = std::string_view(head).substr(at, end - at);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    out.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    at = end + 2;
  }

  // A client that sends this header may hold back its body until the interim answer arrives, so
  // this must come before the body is read.
  if (auto expect = out.header("Expect"); expect && lower(*expect) == "100-continue")
    stream.write_all("HTTP/1.1 100 Continue\r\n\r\n");

  if (auto te = out.header("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
    for (;;) {
      auto size_end = fill_until(stream, pending, "\r\n", 1024);
      if (!size_end) return false;
      // Chunk sizes are hexadecimal: "1a" means 26 bytes. stoul stops at the first other
      // character, so an extension after ";" is ignored.
      std::size_t size = std::stoul(pending.substr(0, *size_end), nullptr, 16);
      pending.erase(0, *size_end + 2);
      if (size == 0) {
        auto trailer_end = fill_until(stream, pending, "\r\n", 64 * 1024);
        if (!trailer_end) return false;
        pending.erase(0, *trailer_end + 2);
        return true;
      }
      // The extra 2 bytes are the CRLF after the chunk's data; they are awaited and removed but
      // not added to the body.
      if (!fill(stream, pending, size + 2)) return false;
      out.body.append(pending, 0, size);
      pending.erase(0, size + 2);
    }
  }
  if (auto length = out.header("Content-Length")) {
    std::size_t n = std::stoul(*length);
    if (!fill(stream, pending, n)) return false;
    out.body = pending.substr(0, n);
    pending.erase(0, n);
  }
  return true;
}

std::string format_response(const HttpResponse& response, bool close) {
  std::string reason = response.reason.empty() ? std::string(http::reason_phrase(response.status)) : response.reason;
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
  // A Content-Length set by the handler is kept as it is, even if it differs from the body size. A
  // close-delimited answer gets no computed length, since the end of the connection marks the end
  // of its body.
  bool has_length = find_header(response.headers, "Content-Length").has_value();
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  if (!has_length && !response.close_delimited)
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  text += response.body;
  return text;
}

// --- accepting -----------------------------------------------------------------------------

Acceptor::Acceptor(OnConnection on_connection, std::uint16_t port) : on_connection_(std::move(on_connection)) {
  // TLS writes to a peer that has gone must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back the one in use.
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

Acceptor::~Acceptor() { stop(); }

void Acceptor::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Checked right after accept4 returns, so a client that connects while stop is running is
    // closed and gets no thread.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // Reap connections that have ended.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // The connection thread sets -1 as its last act under the mutex. Seeing it here means that
      // thread has let go of the mutex, so join cannot deadlock and waits only for its return.
      if (it->first < 0) {
        it->second.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    auto& entry = connections_.emplace_back(fd, std::thread());
    // The mutex is still held, so the thread cannot mark its entry as ended before its handle is
    // stored there. It keeps a reference to the entry, so entries must stay in place while others
    // are added or erased.
    entry.second = std::thread([this, &entry, fd] {
      try {
        on_connection_(fd);
      } catch (...) {
      }
      // Closing and marking share one lock, so stop cannot shut down a descriptor number that is
      // already closed and perhaps reused.
      std::lock_guard done(mutex_);
      ::close(fd);
      entry.first = -1;
    });
  }
}

void Acceptor::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so wait_until_stopped cannot miss the notification between its test and
    // its sleep. Later calls return at once, which lets the destructor follow an explicit stop.
    if (stopping_.exchange(true)) return;
    stopped_.notify_all();
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above wakes accept4. Once this thread is joined no connection can be added, so
  // the loops below see the complete list.
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    for (auto& [fd, thread] : connections_)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  // The threads take the mutex when they end, so join without it.
  for (auto& [fd, thread] : connections_)
    if (thread.joinable()) thread.join();
  connections_.clear();
}

void Acceptor::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [&] { return stopping_.load(); });
}

int connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string bare = host;
  // getaddrinfo wants an IPv6 literal without brackets: "[::1]" becomes "::1".
  if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  if (::getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the addresses in the resolver's order and keeps the first that connects; the caller must
  // close it. The answer is -1 if none does.
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace net

// --- the server ----------------------------------------------------------------------------

HttpServer::HttpServer(Handler handler) : HttpServer(std::move(handler), Options{}) {}

HttpServer::HttpServer(Handler handler, Options options) : handler_(std::move(handler)), options_(std::move(options)) {
  if (options_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(options_.tls->cert_pem.data(), static_cast<int>(options_.tls->cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(options_.tls->key_pem.data(), static_cast<int>(options_.tls->key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context holds its own references to the certificate and key, so these are released on
    // success as well as on failure.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) {
      // The destructor does not run when the constructor throws, so the context is freed here.
      SSL_CTX_free(ctx);
      throw std::runtime_error("bad TLS identity");
    }
    ssl_ctx_ = ctx;
  }
  // Comes after the TLS setup, because connections may be served as soon as the acceptor runs and
  // they read ssl_ctx_.
  acceptor_ = std::make_unique<net::Acceptor>([this](int fd) { serve(fd); }, options_.port);
}

HttpServer::~HttpServer() {
  // Joins the connection threads first, as they create their SSL objects from ssl_ctx_.
  stop();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void HttpServer::stop() { acceptor_->stop(); }

std::string HttpServer::url(std::string_view path) const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpServer::serve(int fd) {
  net::Stream stream(fd);
  if (ssl_ctx_ && !stream.accept_tls(ssl_ctx_)) return;
  std::string pending;
  for (;;) {
    HttpRequest request;
    if (!net::read_request(stream, pending, request)) return;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so wait_for_requests can return while the answer is
      // still to come.
      requests_.push_back(request);
    }
    changed_.notify_all();
    HttpResponse response;
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = HttpResponse::text(500, e.what());
    }
    if (response.action == HttpResponse::Action::hang) {
      // Keeps the connection open and silent until stop, so the client sees neither an answer nor
      // an end.
      acceptor_->wait_until_stopped();
      return;
    }
    if (response.action == HttpResponse::Action::drop) return;
    auto connection = request.header("Connection");
    // A cut answer must close, or the client would go on waiting for the rest; a close-delimited
    // one must close to mark its end.
    bool close = request.version == "HTTP/1.0" || (connection && lower(*connection) == "close") ||
                 response.cut_after || response.close_delimited;
    auto text = net::format_response(response, close);
    // The body is the tail of text, so cutting there leaves the headers whole. With a 10-byte body
    // and cut_after 4, the last 6 bytes go while a computed Content-Length still says 10.
    if (response.cut_after && *response.cut_after < response.body.size())
      text.resize(text.size() - (response.body.size() - *response.cut_after));
    if (!stream.write_all(text) || close) return;
  }
}

}  // namespace corvanta::testing
