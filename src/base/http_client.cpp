/*
 * Carries out blocking HTTP and HTTPS requests through libcurl and holds the URL, proxy, form and
 * answer helpers they need. send() checks the request, sets up one easy handle, and runs
 * curl_easy_perform on the calling thread; the C callbacks fill a Transfer on its stack and pass
 * the head, body chunks, uploads and cancellation to the request's own functions. An HTTP status
 * such as 404 is an ordinary Response, while an Error means that the exchange itself failed or was
 * stopped. Requests share the set-up of libcurl and the extra certificate text, which is kept
 * behind a mutex.
 */
#include "base/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>

#include "base/process_env.hpp"

namespace corvanta::http {

namespace {

// The entry points that use libcurl call this before their first handle. call_once makes a second
// thread wait until the first has finished the set-up, so none goes on with a half-initialised
// library.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The extra certificates (PEM text) every request trusts besides the system store.
std::mutex extra_trust_mutex;
// Read and replaced under extra_trust_mutex. The text itself is const and is swapped as a whole,
// so a request that took a copy of the pointer keeps using the old text while a new one is
// installed.
std::shared_ptr<const std::string> extra_trust;

std::shared_ptr<const std::string> extra_certificates() {
  std::lock_guard lock(extra_trust_mutex);
  return extra_trust;
}

// Adds each certificate of a PEM text to a store; answers how many it added.
int add_certificates(X509_STORE* store, const std::string& pem) {
  // The BIO reads straight from the memory of pem without copying it, so pem has to live until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A null store turns this into a plain count of the readable certificates, which is how
    // trust_extra_certificates tests a file. The store takes its own reference, hence the free
    // that follows in both cases.
    if (!store || X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // OpenSSL keeps errors in a queue for each thread; an entry left there could be taken for a
  // failure of the next TLS call on this thread.
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return added;
}

// Called by libcurl once its SSL_CTX is set up, so the certificates join those already loaded and
// do not replace them. It reports success even if nothing could be added; the handshake then
// decides.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* pem) {
  add_certificates(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), *static_cast<const std::string*>(pem));
  return CURLE_OK;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// An owned CURLU handle and its parts.
class UrlHandle {
 public:
  UrlHandle() : handle_(curl_url()) {}
  ~UrlHandle() { curl_url_cleanup(handle_); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  CURLUcode parse(std::string_view text, unsigned flags = 0) {
    // A string_view need not end in a zero byte, which the C interface requires, hence the copy.
    std::string owned(text);
    return handle_ ? curl_url_set(handle_, CURLUPART_URL, owned.c_str(), flags) : CURLUE_OUT_OF_MEMORY;
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const { return get_part(handle_, part, flags); }
  bool set(CURLUPart part, const char* value, unsigned flags = 0) {
    return curl_url_set(handle_, part, value, flags) == CURLUE_OK;
  }
  // Gives up ownership: the destructor then cleans up a null pointer, which libcurl ignores.
  // Url::parse uses this to keep the handle beyond the local wrapper.
  CURLU* release() {
    CURLU* h = handle_;
    handle_ = nullptr;
    return h;
  }

  // Answers nothing for a null handle as well as for a part the URL lacks, so the getters of a
  // moved-from Url give empty results. The text is allocated by libcurl and has to go back through
  // curl_free.
  static std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags) {
    char* out = nullptr;
    if (!handle || curl_url_get(handle, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  }

 private:
  CURLU* handle_;
};

// libcurl reports an IPv6 host with its brackets, as in [::1], but inet_pton wants ::1. The size
// test keeps a lone bracket from matching as both ends.
std::string strip_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

void replace_all(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return;
  // The search goes on behind the inserted text. With needle * and replacement ***, a*b becomes
  // a***b and the search resumes at index 4; starting again at index 1 would match the new stars
  // without end.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size()))
    text.replace(at, needle.size(), with);
}

// Removes a secret from a text, in its plain and percent-encoded forms.
void redact(std::string& text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return;
  // Both passes are needed, since an error text can quote the secret as typed or as it stands in a
  // URL: p@ss is caught by the first, p%40ss by the second.
  replace_all(text, *secret, "***");
  char* encoded = curl_easy_escape(nullptr, secret->c_str(), static_cast<int>(secret->size()));
  if (encoded) {
    replace_all(text, encoded, "***");
    curl_free(encoded);
  }
}

// Sorts libcurl's codes into the kinds callers act on. Codes not listed, such as too many
// redirects or a broken read, become transfer. A stop by a callback also arrives here as an
// ordinary code; send() then overrides the kind with aborted.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
      return ErrorKind::invalid_request;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::resolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_PROXY:
      return ErrorKind::proxy;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls;
    default:
      return ErrorKind::transfer;
  }
}

// State of one send() call, reached by the callbacks through their user pointer. The callbacks run
// inside curl_easy_perform on the same thread, so it needs no lock. aborted tells a stop asked for
// by the caller from a failure of libcurl, and callback_failure holds the reason.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  std::string callback_failure;  // set when a body callback threw or refused
  bool aborted = false;
  bool head_sent = false;
};

// The status, reason and URL of the answer being received.
void fill_status(Transfer& t) {
  // Runs before the head is handed out and again after the transfer, so the final values win. The
  // URL pointers belong to the easy handle and are therefore copied into strings.
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.reason = std::string(reason_phrase(t.response.status));
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) t.response.url = effective;
  char* redirect = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) t.response.redirect_url = redirect;
}

// Hands the head to the request's callback once; false when the transfer is to stop.
bool send_head(Transfer& t) {
  if (!t.request->on_head || t.head_sent) return true;
  // Set before the callback runs, so a callback that refuses or throws is not called a second
  // time.
  t.head_sent = true;
  fill_status(t);
  // An exception must not pass through libcurl's C frames, so it is caught here, kept as text and
  // turned into a stop. The other callbacks that run the caller's functions do the same.
  try {
    if (t.request->on_head(t.response)) return true;
    t.callback_failure = "the receiver stopped the transfer";
  } catch (const std::exception& e) {
    t.callback_failure = e.what();
  } catch (...) {
    t.callback_failure = "the receiver failed";
  }
  t.aborted = true;
  return false;
}

// libcurl takes a returned count other than the one it passed in as a write error, so success has
// to answer exactly n. The first chunk also triggers on_head, which therefore sees the status and
// headers before the body.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!send_head(*t)) return CURL_WRITEFUNC_ERROR;
  // Without a chunk receiver the body is collected in memory; with one, response.body stays empty.
  if (!t->request->on_chunk) {
    t->response.body.append(data, n);
    return n;
  }
  try {
    if (t->request->on_chunk(std::string_view(data, n))) return n;
    t->callback_failure = "the receiver stopped the transfer";
  } catch (const std::exception& e) {
    t->callback_failure = e.what();
  } catch (...) {
    t->callback_failure = "the receiver failed";
  }
  t->aborted = true;
  return CURL_WRITEFUNC_ERROR;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    // The source fills at most size * count bytes and answers how many it wrote; 0 tells libcurl
    // that the body is complete.
    return t->request->upload(std::span<char>(buffer, size * count));
  } catch (const std::exception& e) {
    t->callback_failure = e.what();
  } catch (...) {
    t->callback_failure = "the upload source failed";
  }
  t->aborted = true;
  return CURL_READFUNC_ABORT;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new answer (after a redirect or an interim answer)
    return n;
  }
  auto colon = line.find(':');
  // This skips the empty line that ends a head. It must still answer n, or libcurl would stop the
  // transfer.
  if (colon == std::string_view::npos) return n;
  // Only the first colon splits, so a value may hold colons itself, and trim drops the line
  // ending. A repeated header, such as Set-Cookie, stays as separate entries in the order
  // received.
  t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

// libcurl calls this during the transfer, and about once a second while nothing moves, so a
// cancellation also takes effect on a stalled connection. A non-zero answer ends the transfer. A
// cancellation check that throws counts as a request to stop.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  bool stop = false;
  try {
    stop = t->request->cancelled();
  } catch (...) {
    stop = true;
  }
  if (!stop) return 0;
  t->callback_failure = "the request was cancelled";
  t->aborted = true;
  return 1;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Used for failures found before the transfer starts. The proxy password is taken out of the
// message here, so the callers need not do it.
Error make_error(ErrorKind kind, std::string message, const Request& request) {
  if (request.proxy) redact(message, request.proxy->password);
  return Error{kind, std::move(message), std::nullopt};
}

bool has_header(const Headers& headers, std::string_view name) {
  auto wanted = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

}  // namespace

// --- URLs ----------------------------------------------------------------------------------

namespace {
CURLU* cu(void* handle) { return static_cast<CURLU*>(handle); }
}  // namespace

Result<Url> Url::parse(std::string_view text) {
  global_init();
  UrlHandle handle;
  // The flag admits schemes that this libcurl cannot transfer. send() parses without it, so such a
  // Url can be read and edited here but is refused there.
  CURLUcode code = handle.parse(text, CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return Url(handle.release());
}

Url::Url(const Url& other) : handle_(curl_url_dup(cu(other.handle_))) {}
Url& Url::operator=(const Url& other) {
  // Without this test a self-assignment would free the handle and then duplicate the freed memory.
  if (this != &other) {
    curl_url_cleanup(cu(handle_));
    handle_ = curl_url_dup(cu(other.handle_));
  }
  return *this;
}
Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
Url& Url::operator=(Url&& other) noexcept {
  // After the swap the other object holds the old handle and frees it when it is destroyed, so
  // nothing leaks and a self-move changes nothing.
  std::swap(handle_, other.handle_);
  return *this;
}
Url::~Url() { curl_url_cleanup(cu(handle_)); }

std::string Url::scheme() const { return UrlHandle::get_part(cu(handle_), CURLUPART_SCHEME, 0).value_or(""); }
std::string Url::host() const { return UrlHandle::get_part(cu(handle_), CURLUPART_HOST, 0).value_or(""); }
// Decoded on reading and encoded on writing, so a name such as a@b survives the round trip
// although the URL holds a%40b.
std::optional<std::string> Url::username() const {
  return UrlHandle::get_part(cu(handle_), CURLUPART_USER, CURLU_URLDECODE);
}
std::optional<std::string> Url::password() const {
  return UrlHandle::get_part(cu(handle_), CURLUPART_PASSWORD, CURLU_URLDECODE);
}

bool Url::set_scheme(std::string_view scheme) {
  std::string owned(scheme);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_SCHEME, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}
bool Url::set_username(std::string_view username) {
  std::string owned(username);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_USER, owned.c_str(), CURLU_URLENCODE) == CURLUE_OK;
}
bool Url::set_password(std::string_view password) {
  std::string owned(password);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_PASSWORD, owned.c_str(), CURLU_URLENCODE) == CURLUE_OK;
}

std::string Url::text() const { return UrlHandle::get_part(cu(handle_), CURLUPART_URL, 0).value_or(""); }
std::string Url::masked() const { return mask_credentials(text()); }

// --- Proxy ---------------------------------------------------------------------------------

Result<Proxy> Proxy::from_url(std::string_view text) {
  global_init();
  UrlHandle url;
  if (url.parse(text, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return failf("invalid proxy address {}", mask_credentials(text));
  auto scheme = url.get(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https"))
    return failf("unsupported proxy scheme in {}", mask_credentials(text));
  auto host = url.get(CURLUPART_HOST);
  if (!host || host->empty()) return failf("proxy address without a host: {}", mask_credentials(text));
  // Fills in the scheme's own port when the text names none: 80 for http, 443 for https. The port
  // is written out because libcurl would otherwise assume 1080 for a proxy.
  auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);

  Proxy proxy;
  // The address is rebuilt without user and password, which go into their own decoded fields.
  // display() and send() both rely on url holding no credentials.
  proxy.url = *scheme + "://" + *host + (port ? ":" + *port : "");
  proxy.username = url.get(CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = url.get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  return proxy;
}

// Adds to the existing list and drops blank items: "a, b,,c" appends a, b and c. A last item
// without a comma behind it ends the loop.
Proxy& Proxy::exclude(std::string_view comma_separated) {
  while (!comma_separated.empty()) {
    auto comma = comma_separated.find(',');
    auto item = trim(comma_separated.substr(0, comma));
    if (!item.empty()) no_proxy.emplace_back(item);
    if (comma == std::string_view::npos) break;
    comma_separated.remove_prefix(comma + 1);
  }
  return *this;
}

std::string Proxy::display() const {
  if (!username && !password) return url;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "***@" + url;
  // The 3 steps over "://". Both halves are masked even if only one is set, so the text does not
  // show which one is missing.
  return url.substr(0, scheme_end + 3) + "***:***@" + url.substr(scheme_end + 3);
}

std::string mask_credentials(std::string_view text) {
  global_init();
  UrlHandle url;
  if (url.parse(text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    bool has_user = url.get(CURLUPART_USER).has_value();
    bool has_password = url.get(CURLUPART_PASSWORD).has_value();
    // A URL without credentials is returned as it was written, not in libcurl's normalised form.
    if (!has_user && !has_password) return std::string(text);
    if (has_user) url.set(CURLUPART_USER, "***");
    if (has_password) url.set(CURLUPART_PASSWORD, "***");
    // If libcurl cannot rebuild the URL, control falls through to the plain text masking below, so
    // the credentials are still not returned.
    if (auto out = url.get(CURLUPART_URL)) return *out;
  }
  // Not a URL: mask whatever stands between the scheme (if any) and the last "@".
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  auto scheme_end = text.find("://");
  // For user:pw@host there is no scheme, start stays 0 and the result is ***@host. With a scheme,
  // the text up to and including "://" is kept. The last @ counts because a password may contain
  // one.
  std::size_t start = (scheme_end != std::string_view::npos && scheme_end < at) ? scheme_end + 3 : 0;
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

std::optional<Proxy> proxy_from_environment(std::string_view url_text) {
  // Tries the upper-case name first and the lower-case one only if that is not set, so HTTPS_PROXY
  // wins over https_proxy.
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    auto upper = std::string(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (auto v = process_env::get(upper)) return v;
    return process_env::get(lower(name));
  };
  auto value = lookup(lower(url_text).starts_with("https:") ? "https_proxy" : "http_proxy");
  if (!value || trim(*value).empty()) return std::nullopt;
  auto proxy = Proxy::from_url(trim(*value));
  // An unusable proxy address counts as no proxy; the caller gets no error for it.
  if (!proxy) return std::nullopt;
  if (auto no = lookup("no_proxy")) proxy->exclude(*no);
  return std::move(*proxy);
}

// --- Forms and answers ---------------------------------------------------------------------

FormPart FormPart::field(std::string name, std::string value) {
  FormPart p;
  p.name = std::move(name);
  p.value = std::move(value);
  return p;
}

// Setting file is what makes send() read the content from disk instead of value. An empty filename
// sends the part without one; an absent filename leaves the name libcurl derives from the path.
FormPart FormPart::file_part(std::string name, std::filesystem::path path, std::optional<std::string> content_type,
                             std::optional<std::string> filename) {
  FormPart p;
  p.name = std::move(name);
  p.file = std::move(path);
  p.content_type = std::move(content_type);
  p.filename = std::move(filename);
  return p;
}

// Names compare without regard to case. With repeated headers the first one wins; the others can
// be read from headers directly.
std::optional<std::string> Response::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

std::string Response::status_text() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// Decides by the text alone and resolves no names. Trailing dots are dropped first, so
// "app.localhost." counts as loopback too.
bool is_loopback_host(std::string_view host_text) {
  std::string host = lower(strip_brackets(std::string(host_text)));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  // The whole 127 block is loopback, not one address: 0x7F050001 shifted right by 24 bits leaves
  // 0x7F, which is 127. ntohl is needed because inet_pton stores network byte order.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 address mapped into IPv6 keeps its four bytes at positions 12 to 15, so byte 12 is
    // the one to compare with 127.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// --- Sending -------------------------------------------------------------------------------

Result<Response, Error> send(const Request& request) {
  global_init();
  const auto invalid = [&](std::string text) {
    return std::unexpected(make_error(ErrorKind::invalid_request, std::move(text), request));
  };

  UrlHandle url;
  if (url.parse(request.url) != CURLUE_OK) return invalid("invalid URL: " + mask_credentials(request.url));
  auto host = url.get(CURLUPART_HOST);
  if (!host) return invalid("URL without a host: " + mask_credentials(request.url));
  // Zero is refused because libcurl reads it differently: no limit at all for the total time, and
  // its own long default for connecting.
  if (request.timeouts.connect.count() <= 0 || request.timeouts.total.count() <= 0)
    return invalid("every request needs a connect and a total time-out");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(make_error(ErrorKind::transfer, "could not create an HTTP handle", request));
  CURL* h = easy.get();

  Transfer transfer;
  transfer.request = &request;
  transfer.easy = h;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which would not work properly in a process
  // with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Set apart from the first protocol list, so a redirect cannot lead to another scheme such as
  // file.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // Keeps the proxy's answer to CONNECT out of the header callback; otherwise its headers would
  // reach on_header as if they came from the server.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  std::string ca_file;
  // Held until send() returns, because on_ssl_context reads the text through a raw pointer during
  // the transfer. A request with its own ca_file ignores the extra certificates.
  std::shared_ptr<const std::string> extra = request.ca_file ? nullptr : extra_certificates();
  if (request.ca_file) {
    ca_file = request.ca_file->string();
    // Replaces libcurl's default bundle, both for the server and for an https proxy.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file.c_str());
  } else if (extra) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, extra.get());
  }

  // The proxy is always named explicitly: the empty text turns libcurl's environment lookup off.
  bool use_proxy = request.proxy && (request.proxy_loopback || !is_loopback_host(*host));
  std::string no_proxy;
  if (use_proxy) {
    const Proxy& proxy = *request.proxy;
    for (const auto& item : proxy.no_proxy) no_proxy += (no_proxy.empty() ? "" : ",") + item;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
    // If only one of the two is set, the other is sent as an empty text.
    if (proxy.username || proxy.password) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.username ? proxy.username->c_str() : "");
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password ? proxy.password->c_str() : "");
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  // Set even when the list is empty: an empty text stops libcurl from reading no_proxy from the
  // environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

  // Method and body.
  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // In libcurl's header list "Name:" removes a header, while "Name;" sends it with an empty
    // value, so an empty value needs the semicolon.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  const std::string& method = request.method;
  bool has_body = !request.body.empty() || request.upload || !request.form.empty();
  // The order of the branches settles conflicts: HEAD sends no body whatever the request holds,
  // and a form goes before upload and body.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file) {
        // Fails if the file cannot be read, so a missing file is reported before any connection is
        // made.
        if (curl_mime_filedata(p, part.file->c_str()) != CURLE_OK)
          return invalid("cannot read the file of form part " + part.name);
        if (part.filename) curl_mime_filename(p, part.filename->empty() ? nullptr : part.filename->c_str());
      } else {
        curl_mime_data(p, part.value.data(), part.value.size());
      }
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (has_body || method == "POST" || method == "PUT" || method == "PATCH") {
    // Also used for PUT, PATCH and other methods that have a body: POST makes libcurl send one,
    // and CURLOPT_CUSTOMREQUEST below then changes just the method word.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (request.upload) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
      // A size of -1 means unknown; over HTTP/1.1 the body then goes out in chunks instead of with
      // a Content-Length.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.upload_size ? static_cast<curl_off_t>(*request.upload_size) : -1));
    } else {
      // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
      // request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // libcurl would label the body a form; send no type the caller did not choose.
    if (!has_header(request.headers, "Content-Type")) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  }
  if (method != "GET" && method != "HEAD" && method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Removes the "Expect: 100-continue" header that libcurl may add to larger bodies, which would
  // make it wait for an interim answer before sending.
  if (has_body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  // Takes ownership of the finished list. libcurl keeps only a pointer to it, so it has to live
  // through curl_easy_perform.
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  if (raw_headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw_headers);

  CURLcode code = curl_easy_perform(h);

  if (code != CURLE_OK) {
    ErrorKind kind = kind_of(code);
    std::string message;
    std::optional<long> status;
    // Checked first, because a refusing callback surfaces as a write, read or abort code that
    // would otherwise be reported as a transfer failure.
    if (transfer.aborted) {
      kind = ErrorKind::aborted;
      message = "transfer stopped: " + transfer.callback_failure;
    } else {
      // errbuf starts zeroed, so an empty first byte means that libcurl gave no detail and the
      // general text for the code is used.
      message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
      long connect_code = 0;
      curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      // 0 means that no CONNECT answer came. A refusal such as 407 gives 407 / 100 = 4, so the
      // error becomes a proxy error that carries status 407.
      if (connect_code != 0 && connect_code / 100 != 2) {
        kind = ErrorKind::proxy;
        status = connect_code;
      }
    }
    if (request.proxy) redact(message, request.proxy->password);
    Error error(kind, std::move(message), status);
    return std::unexpected(std::move(error));
  }

  fill_status(transfer);
  // An answer without a body, such as a 204, never reaches on_write, so on_head gets its call
  // here. If it has already run, this does nothing.
  if (!send_head(transfer)) {
    Error error{ErrorKind::aborted, "transfer stopped: " + transfer.callback_failure, std::nullopt};
    return std::unexpected(std::move(error));
  }
  return std::move(transfer.response);
}

// The phrase comes from the number and not from the server, since HTTP/2 sends none. An unlisted
// status gives an empty text, and status_text() then shows the number alone.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

Status trust_extra_certificates(const std::filesystem::path& pem_file) {
  std::ifstream in(pem_file, std::ios::binary);
  if (!in) return failf("cannot read the certificate file {}", pem_file.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto pem = std::make_shared<const std::string>(text.str());
  // The text is checked before it is published, so a file without certificates leaves the earlier
  // ones in force.
  if (add_certificates(nullptr, *pem) == 0) return failf("the file {} holds no PEM certificate", pem_file.string());
  std::lock_guard lock(extra_trust_mutex);
  // Replaces the earlier text and does not add to it. Requests that start later use the new one.
  extra_trust = std::move(pem);
  return {};
}

}  // namespace corvanta::http
