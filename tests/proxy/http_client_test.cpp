#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "base/http_client.hpp"
#include "base/process_env.hpp"
#include "support/forward_proxy.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::ForwardProxy;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

HttpResponse echo(const HttpRequest& r) {
  auto response = HttpResponse::text(200, r.method + " " + r.target + " " + r.body);
  response.headers.emplace_back("X-Seen-Type", r.header("Content-Type").value_or("none"));
  return response;
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  r.timeouts = {2s, 5s};
  return r;
}

// Restores a process variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)), old_(process_env::get(name_)) {}
  ~EnvGuard() {
    if (old_) process_env::set(name_, *old_);
    else process_env::unset(name_);
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, SendsMethodsAndBodiesAndReadsTheAnswer) {
  HttpServer server([](const HttpRequest& r) {
    if (r.path() == "/missing") return HttpResponse::text(404, "nope");
    return echo(r);
  });

  auto plain = send(get(server.url("/a?x=1")));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->status_text(), "200 OK");
  EXPECT_EQ(plain->body, "GET /a?x=1 ");
  EXPECT_EQ(plain->header("content-type"), "text/plain");
  EXPECT_EQ(plain->url, server.url("/a?x=1"));

  Request post = get(server.url("/hold"));
  post.method = "POST";
  post.body = R"({"max_wait_seconds":43200})";
  post.headers = {{"Content-Type", "application/json"}};
  auto posted = send(post);
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(posted->body, R"(POST /hold {"max_wait_seconds":43200})");
  EXPECT_EQ(posted->header("X-Seen-Type"), "application/json");

  // An empty POST carries no made-up content type; DELETE carries no body.
  Request stop = get(server.url("/stop"));
  stop.method = "POST";
  auto stopped = send(stop);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->header("X-Seen-Type"), "none");
  Request del = get(server.url("/update/hold"));
  del.method = "DELETE";
  auto deleted = send(del);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->body, "DELETE /update/hold ");

  // Any HTTP answer is an answer, whatever its status.
  auto missing = send(get(server.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status_text(), "404 Not Found");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].header("Content-Length"), "0");
  EXPECT_FALSE(seen[3].header("Content-Length"));
}

TEST(HttpClient, StreamsReceivedChunksAndStopsWhenTheReceiverRefuses) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  HttpServer server([&](const HttpRequest&) { return HttpResponse::text(200, big); });

  std::string received;
  int chunks = 0;
  Request r = get(server.url("/object"));
  r.on_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    ++chunks;
    return true;
  };
  auto whole = send(r);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_TRUE(whole->body.empty());
  EXPECT_EQ(received, big);
  EXPECT_GT(chunks, 1);

  r.on_chunk = [](std::string_view) { return false; };
  auto refused = send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::aborted);

  r.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
  auto thrown = send(r);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, ErrorKind::aborted);
  EXPECT_NE(thrown.error().message().find("disk full"), std::string::npos);
}

TEST(HttpClient, StreamsUploadsWithAndWithoutAKnownSize) {
  HttpServer server(echo);
  std::string payload(200'000, 'p');
  for (bool known_size : {true, false}) {
    std::size_t offset = 0;
    Request r = get(server.url("/upload"));
    r.method = "PUT";
    r.upload = [&](std::span<char> buffer) {
      std::size_t n = std::min(buffer.size(), payload.size() - offset);
      std::copy_n(payload.data() + offset, n, buffer.data());
      offset += n;
      return n;
    };
    if (known_size) r.upload_size = payload.size();
    auto answer = send(r);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, "PUT /upload " + payload) << "known size: " << known_size;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(payload.size()));
  EXPECT_EQ(seen[1].header("Transfer-Encoding"), "chunked");
}

TEST(HttpClient, SendsMultipartFormsWithFilesStreamedFromDisk) {
  testing::TempDir dir;
  testing::write_text(dir / "for-upload.log", "line one\nline two\n");
  HttpServer server(echo);

  Request r = get(server.url("/logs"));
  r.method = "POST";
  r.form = {FormPart::field("key", "uploads/abc"), FormPart::field("policy", "p0l1cy"),
            FormPart::file_part("file", dir / "for-upload.log", "text/plain")};
  auto answer = send(r);
  ASSERT_TRUE(answer) << answer.error().message();

  auto seen = server.requests().at(0);
  auto type = seen.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string& body = seen.body;
  auto key_at = body.find("name=\"key\"\r\n\r\nuploads/abc\r\n");
  auto policy_at = body.find("name=\"policy\"\r\n\r\np0l1cy\r\n");
  auto file_at = body.find("name=\"file\"; filename=\"for-upload.log\"\r\nContent-Type: text/plain\r\n\r\nline one\nline two\n\r\n");
  EXPECT_NE(key_at, std::string::npos) << body;
  EXPECT_NE(policy_at, std::string::npos) << body;
  EXPECT_NE(file_at, std::string::npos) << body;
  EXPECT_LT(key_at, policy_at);
  EXPECT_LT(policy_at, file_at);

  r.form = {FormPart::file_part("file", dir / "absent.log")};
  auto absent = send(r);
  ASSERT_FALSE(absent);
}

TEST(HttpClient, EveryRequestEndsWithinItsTimeOut) {
  HttpServer silent([](const HttpRequest&) { return HttpResponse::hang(); });
  Request r = get(silent.url("/health"));
  r.timeouts = {200ms, 300ms};
  auto started = std::chrono::steady_clock::now();
  auto answer = send(r);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::timeout);
  EXPECT_LT(took, 5s);

  // A request without time-outs is refused before anything is sent.
  r.timeouts = {0ms, 300ms};
  auto refused = send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid_request);
  r.timeouts = {200ms, 0ms};
  EXPECT_FALSE(send(r));
  EXPECT_EQ(silent.request_count(), 1u);
}

TEST(HttpClient, ReportsConnectionFailuresAndBadUrls) {
  std::uint16_t closed_port;
  {
    HttpServer gone([](const HttpRequest&) { return HttpResponse::text(200, ""); });
    closed_port = gone.port();
  }
  auto refused = send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::connect);

  for (const char* bad : {"not a url", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    auto answer = send(get(bad));
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error().kind, ErrorKind::invalid_request) << bad;
  }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  HttpServer server([](const HttpRequest& r) {
    if (r.path() == "/old") {
      auto moved = HttpResponse::text(302, "");
      moved.headers.emplace_back("Location", "/new");
      return moved;
    }
    return HttpResponse::text(200, "arrived");
  });
  auto stays = send(get(server.url("/old")));
  ASSERT_TRUE(stays);
  EXPECT_EQ(stays->status, 302);
  EXPECT_EQ(stays->header("Location"), "/new");

  Request follow = get(server.url("/old"));
  follow.follow_redirects = true;
  auto moved = send(follow);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "arrived");
  EXPECT_EQ(moved->url, server.url("/new"));
  EXPECT_EQ(moved->header("Location"), std::nullopt);  // headers of the final answer only
}

TEST(HttpClient, VerifiesTlsAgainstTheGivenAuthority) {
  testing::TempDir dir;
  testing::TestCertificateAuthority ca;
  ca.write_cert(dir / "ca.pem");
  HttpServer server([](const HttpRequest&) { return HttpResponse::text(200, "secure"); },
                    {.tls = ca.issue({"localhost", "127.0.0.1"})});

  Request r = get(server.url("/"));
  r.ca_file = dir / "ca.pem";
  auto trusted = send(r);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "secure");

  // The system store does not know the test authority.
  auto untrusted = send(get(server.url("/")));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::tls);

  // A certificate for other names is refused even from a trusted authority.
  HttpServer wrong_name([](const HttpRequest&) { return HttpResponse::text(200, ""); },
                        {.tls = ca.issue({"elsewhere.test"})});
  Request mismatch = get(wrong_name.url("/"));
  mismatch.ca_file = dir / "ca.pem";
  auto refused = send(mismatch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::tls);
}

TEST(HttpClient, ExtraCertificatesAreTrustedBesideTheSystemStore) {
  testing::TempDir dir;
  testing::TestCertificateAuthority ca;
  ca.write_cert(dir / "ca.pem");
  HttpServer server([](const HttpRequest&) { return HttpResponse::text(200, "secure"); },
                    {.tls = ca.issue({"127.0.0.1"})});
  std::ofstream(dir / "empty.pem") << "not a certificate\n";
  EXPECT_FALSE(trust_extra_certificates(dir / "empty.pem"));
  EXPECT_FALSE(trust_extra_certificates(dir / "missing.pem"));
  ASSERT_FALSE(send(get(server.url("/")))) << "a refused file trusts nothing";

  ASSERT_TRUE(trust_extra_certificates(dir / "ca.pem"));
  auto trusted = send(get(server.url("/")));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->body, "secure");

  // A request naming its own authority trusts only that one.
  testing::TestCertificateAuthority other;
  other.write_cert(dir / "other.pem");
  Request own = get(server.url("/"));
  own.ca_file = dir / "other.pem";
  auto refused = send(own);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::tls);
}

TEST(HttpClient, ForwardsThroughAnExplicitProxyAndBypassesItForLoopback) {
  HttpServer hub(echo);
  ForwardProxy proxy({.hosts = {{"hub.test", "127.0.0.1"}}});
  auto via = Proxy::from_url(proxy.url());
  ASSERT_TRUE(via);
  std::string hub_url = "http://hub.test:" + std::to_string(hub.port()) + "/api/health";

  Request r = get(hub_url);
  r.proxy = *via;
  auto answer = send(r);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->body, "GET /api/health ");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, hub_url);

  // Loopback hosts go direct unless the caller asks otherwise.
  Request local = get(hub.url("/health"));
  local.proxy = *via;
  ASSERT_TRUE(send(local));
  EXPECT_EQ(proxy.seen().size(), 1u);
  local.proxy_loopback = true;
  ASSERT_TRUE(send(local));
  ASSERT_EQ(proxy.seen().size(), 2u);
  EXPECT_EQ(proxy.seen()[1].target, hub.url("/health"));

  // Hosts on the proxy's exclusion list go direct too (here: the name cannot be resolved).
  Request excluded = get(hub_url);
  excluded.proxy = *via;
  excluded.proxy->exclude("localhost, hub.test");
  auto direct = send(excluded);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, ErrorKind::resolve);
  EXPECT_EQ(proxy.seen().size(), 2u);
}

TEST(HttpClient, NeverTakesItsProxyFromTheEnvironmentByItself) {
  ForwardProxy proxy({.hosts = {{"hub.test", "127.0.0.1"}}});
  HttpServer hub(echo);
  EnvGuard http_guard("http_proxy"), upper_guard("HTTP_PROXY"), all_guard("ALL_PROXY"), no_guard("NO_PROXY");
  process_env::set("http_proxy", proxy.url());
  process_env::set("HTTP_PROXY", proxy.url());
  process_env::set("ALL_PROXY", proxy.url());
  process_env::unset("NO_PROXY");

  std::string hub_url = "http://hub.test:" + std::to_string(hub.port()) + "/";
  auto direct = send(get(hub_url));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, ErrorKind::resolve);
  EXPECT_TRUE(proxy.seen().empty());

  // A caller that wants the environment's proxy asks for it.
  Request r = get(hub_url);
  r.proxy = proxy_from_environment(hub_url);
  ASSERT_TRUE(r.proxy);
  auto through = send(r);
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_EQ(proxy.seen().size(), 1u);

  process_env::set("NO_PROXY", "localhost, hub.test");
  auto env_proxy = proxy_from_environment(hub_url);
  ASSERT_TRUE(env_proxy);
  EXPECT_EQ(env_proxy->no_proxy, (std::vector<std::string>{"localhost", "hub.test"}));
  process_env::set("HTTP_PROXY", "");
  process_env::set("http_proxy", "");
  EXPECT_FALSE(proxy_from_environment(hub_url));
}

TEST(HttpClient, SendsProxyCredentialsAndKeepsThemOutOfErrors) {
  HttpServer hub(echo);
  testing::TempDir dir;
  testing::TestCertificateAuthority ca;
  ca.write_cert(dir / "ca.pem");
  HttpServer secure_hub([](const HttpRequest&) { return HttpResponse::text(200, "tunnelled"); },
                        {.tls = ca.issue({"hub.test"})});
  ForwardProxy proxy({.allow_connect = true,
                      .credentials = std::make_pair(std::string("ann"), std::string("s3cr%t:pw")),
                      .hosts = {{"hub.test", "127.0.0.1"}}});
  std::string hub_url = "http://hub.test:" + std::to_string(hub.port()) + "/";
  std::string secure_url = "https://hub.test:" + std::to_string(secure_hub.port()) + "/";

  // Credentials in the address are taken out of it, decoded, and sent as Basic authentication.
  auto with_auth = Proxy::from_url("http://ann:s3cr%25t%3Apw@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(with_auth);
  EXPECT_EQ(with_auth->url, proxy.url());
  EXPECT_EQ(with_auth->password, "s3cr%t:pw");
  Request r = get(hub_url);
  r.proxy = *with_auth;
  auto plain = send(r);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->status, 200);
  Request tunnel = get(secure_url);
  tunnel.proxy = *with_auth;
  tunnel.ca_file = dir / "ca.pem";
  auto tunnelled = send(tunnel);
  ASSERT_TRUE(tunnelled) << tunnelled.error().message();
  EXPECT_EQ(tunnelled->body, "tunnelled");
  ASSERT_EQ(proxy.seen().size(), 2u);
  EXPECT_EQ(proxy.seen()[0].proxy_authorization, testing::basic_credentials("ann", "s3cr%t:pw"));
  EXPECT_EQ(proxy.seen()[1].method, "CONNECT");
  EXPECT_TRUE(proxy.seen()[1].forwarded);

  // Wrong credentials: a plain request gets the proxy's 407; a refused tunnel is an error that
  // carries the status but not the password.
  Proxy wrong = *with_auth;
  wrong.password = "wrong-password-123";
  r.proxy = wrong;
  auto denied = send(r);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 407);
  tunnel.proxy = wrong;
  auto refused = send(tunnel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::proxy);
  EXPECT_EQ(refused.error().status, 407);
  EXPECT_EQ(refused.error().message().find("wrong-password-123"), std::string::npos) << refused.error().message();

  // A proxy that cannot be reached: the error names no credential either.
  std::uint16_t closed_port;
  {
    ForwardProxy gone;
    closed_port = gone.port();
  }
  auto unreachable_proxy = Proxy::from_url("http://ann:topsecret@127.0.0.1:" + std::to_string(closed_port));
  ASSERT_TRUE(unreachable_proxy);
  r.proxy = *unreachable_proxy;
  auto unreachable = send(r);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message().find("topsecret"), std::string::npos) << unreachable.error().message();
}

TEST(HttpProxy, BuildsFromAddressesAndMasksCredentials) {
  struct Case {
    const char* text;
    bool ok;
    const char* url;
    std::optional<std::string> user;
    std::optional<std::string> password;
    const char* display;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", true, "http://proxy.example:3128", {}, {}, "http://proxy.example:3128"},
      {"https://proxy.example", true, "https://proxy.example:443", {}, {}, "https://proxy.example:443"},
      {"http://u%40corp:p%3Aw@10.0.0.1:8080/", true, "http://10.0.0.1:8080", "u@corp", "p:w",
       "http://***:***@10.0.0.1:8080"},
      {"http://[::1]:3128", true, "http://[::1]:3128", {}, {}, "http://[::1]:3128"},
      {"socks5://proxy.example:1080", false, "", {}, {}, ""},
      {"1.2.3.4:8080", false, "", {}, {}, ""},
      {"http://", false, "", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto proxy = Proxy::from_url(c.text);
    ASSERT_EQ(proxy.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(proxy->url, c.url) << c.text;
    EXPECT_EQ(proxy->username, c.user) << c.text;
    EXPECT_EQ(proxy->password, c.password) << c.text;
    EXPECT_EQ(proxy->display(), c.display) << c.text;
  }
  auto refused = Proxy::from_url("socks5://ann:hunter2@proxy.example:1080");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("hunter2"), std::string::npos) << refused.error().message();

  const std::pair<const char*, const char*> masks[] = {
      {"http://ann:hunter2@proxy:3128/", "http://***:***@proxy:3128/"},
      {"http://ann@proxy:3128", "http://***@proxy:3128/"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"ann:hunter2@proxy:3128", "***@proxy:3128"},
      {"weird://a b:c@d", "weird://***@d"},
  };
  for (const auto& [text, masked] : masks) EXPECT_EQ(mask_credentials(text), masked) << text;
}

TEST(HttpUrl, ParsesChangesAndWritesOut) {
  auto url = Url::parse("http://proxy.example:3128");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->text(), "http://proxy.example:3128/");
  ASSERT_TRUE(url->set_username("ann@corp"));
  ASSERT_TRUE(url->set_password("p:w/x"));
  EXPECT_EQ(url->text(), "http://ann%40corp:p%3aw%2fx@proxy.example:3128/");
  EXPECT_EQ(url->username(), "ann@corp");
  EXPECT_EQ(url->password(), "p:w/x");
  EXPECT_EQ(url->masked(), "http://***:***@proxy.example:3128/");
  Url copy = *url;
  ASSERT_TRUE(copy.set_scheme("https"));
  EXPECT_EQ(copy.text(), "https://ann%40corp:p%3aw%2fx@proxy.example:3128/");
  EXPECT_EQ(url->scheme(), "http");

  EXPECT_FALSE(Url::parse("1.2.3.4:8080"));
  EXPECT_FALSE(Url::parse("http://"));
  auto socks = Url::parse("socks5://proxy:1080");
  ASSERT_TRUE(socks);
  EXPECT_EQ(socks->scheme(), "socks5");
}

TEST(HttpClient, KnowsLoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},      {"LOCALHOST", true},  {"api.localhost", true}, {"127.0.0.1", true},
      {"127.1.2.3", true},      {"[::1]", true},      {"::1", true},           {"::ffff:127.0.0.1", true},
      {"localhost.", true},     {"128.0.0.1", false}, {"10.0.0.1", false},     {"notlocalhost", false},
      {"hub.corvanta.test", false}, {"::2", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

}  // namespace
}  // namespace corvanta::http
