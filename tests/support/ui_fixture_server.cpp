#include "support/ui_fixture_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/process_env.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path ui_fixture_server_script() {
  return fs::path(CORVANTA_SOURCE_DIR) / "tests/fixtures/ui-fixture-server/server.mjs";
}

Result<std::unique_ptr<UiFixtureServer>> UiFixtureServer::start(const fs::path& dir) {
  std::unique_ptr<UiFixtureServer> server(new UiFixtureServer());
  fs::create_directories(dir);
  const auto out = dir / "fixture-server.out";
  const auto err = dir / "fixture-server.err";

  // Its standard input is a pipe only this process holds: the server ends when the test does.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{"node", ui_fixture_server_script().string(), "--tls-dir", dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto block = process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = ::posix_spawnp(&server->pid_, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  server->stdin_fd_ = fds[1];
  if (rc != 0) {
    server->pid_ = -1;
    return failf("could not start node: {}", std::strerror(rc));
  }

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out);
    if (std::getline(in, line) && !in.eof()) break;
    line.clear();
    int status = 0;
    if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      server->pid_ = -1;
      std::ifstream e(err);
      std::stringstream text;
      text << e.rdbuf();
      return failf("the fixture server ended at start: {}", text.str());
    }
    std::this_thread::sleep_for(20ms);
  }
  auto ready = json::parse(line, nullptr, false);
  if (!ready.is_object() || !ready["http"].is_string() || !ready["https"].is_string() || !ready["caFile"].is_string())
    return failf("the fixture server printed no address line: {}", line);
  server->http_ = ready["http"].get<std::string>();
  server->https_ = ready["https"].get<std::string>();
  server->ca_file_ = ready["caFile"].get<std::string>();
  server->control_port_ = static_cast<std::uint16_t>(std::stoi(server->http_.substr(server->http_.rfind(':') + 1)));
  return server;
}

UiFixtureServer::~UiFixtureServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) end_child(pid_, 3s);
}

std::map<std::string, std::string> UiFixtureServer::program_environment() const {
  const auto& o = https_;
  return {
      {"CORVANTA_HUB_URL", o + "/hub"},
      {"CORVANTA_AM_URL", o + "/am"},
      {"CORVANTA_SMARTONFHIR_URL", o + "/smartonfhir"},
      {"CORVANTA_IDENTITY_ISSUER", o + "/idp"},
      {"CORVANTA_IDENTITY_CLIENT_ID", client_id},
      {"CORVANTA_IDENTITY_AUDIENCE", o + "/hub/api"},
      {"CORVANTA_IDENTITY_CLAIM_NAMESPACE", "https://corvanta.test/"},
      {"CORVANTA_FEATURE_FLAGS_URL", o + "/flags"},
      {"CORVANTA_LOG_INTAKE_URL", o + "/logs"},
      {"CORVANTA_RELEASE_LIST_URL", o + "/releases.json"},
      {"CORVANTA_ENVIRONMENT", "e2e"},
      {"CORVANTA_EXTRA_CA_FILE", ca_file_.string()},
  };
}

Result<json> UiFixtureServer::control(const std::string& method, const std::string& what, const json& body) const {
  auto reply = CORVANTA_TRY(http_call(control_port_, method, "/__control/" + what, method == "GET" ? "" : body.dump(), 10s));
  if (reply.status != 200) return failf("control {} {} answered {}: {}", method, what, reply.status, reply.body);
  auto parsed = json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded()) return failf("control {} {} answered no JSON: {}", method, what, reply.body);
  return parsed;
}

Result<json> UiFixtureServer::requests(const std::string& service) const {
  return control("GET", service.empty() ? "requests" : "requests?service=" + service);
}

}  // namespace corvanta::testing
