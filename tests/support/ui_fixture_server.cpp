/*
 * Starts the Node fixture server as a child process, learns its addresses from the JSON it reports
 * when ready, and ends it on destruction. The program under test is pointed at the HTTPS origin
 * through environment variables, while the test scripts the server and reads its log over the port
 * of the HTTP origin. A separate function registers a script as the session's browser, tied to the
 * same server.
 */
#include "support/ui_fixture_server.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "base/process_env.hpp"
#include "support/node_fixture.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path ui_fixture_server_script() {
  return fs::path(CORVANTA_SOURCE_DIR) / "tests/fixtures/ui-fixture-server/server.mjs";
}

Result<std::unique_ptr<UiFixtureServer>> UiFixtureServer::start(const fs::path& dir) {
  // Owned from the start: once the pid is stored below, a failed return destroys this object and
  // so ends the process too.
  std::unique_ptr<UiFixtureServer> server(new UiFixtureServer());
  auto started = CORVANTA_TRY(start_node_fixture(ui_fixture_server_script(), {"--tls-dir", dir.string()}, dir, "fixture-server"));
  server->pid_ = started.pid;
  server->stdin_fd_ = started.stdin_fd;
  const auto& ready = started.ready;
  if (!ready["http"].is_string() || !ready["https"].is_string() || !ready["caFile"].is_string())
    return failf("the fixture server printed no address line: {}", ready.dump());
  server->http_ = ready["http"].get<std::string>();
  server->https_ = ready["https"].get<std::string>();
  server->ca_file_ = ready["caFile"].get<std::string>();
  // The origin must end in its port: for one ending in ":8080", rfind finds that last colon and
  // stoi gives 8080.
  server->control_port_ = static_cast<std::uint16_t>(std::stoi(server->http_.substr(server->http_.rfind(':') + 1)));
  return server;
}

UiFixtureServer::~UiFixtureServer() {
  // Both members are -1 until start has filled them in, so an object whose launch failed closes
  // and ends nothing.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) end_child(pid_, 3s);
}

std::map<std::string, std::string> UiFixtureServer::program_environment() const {
  // Each service is a path below the HTTPS origin, so the program can reach them only if it also
  // accepts the CA file passed last.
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
      {"CORVANTA_HUGGINGFACE_URL", o + "/huggingface"},
      {"CORVANTA_EXTRA_CA_FILE", ca_file_.string()},
  };
}

Result<json> UiFixtureServer::control(const std::string& method, const std::string& what, const json& body) const {
  auto reply = CORVANTA_TRY(http_call(control_port_, method, "/__control/" + what, method == "GET" ? "" : body.dump(), 10s));
  if (reply.status != 200) return failf("control {} {} answered {}: {}", method, what, reply.status, reply.body);
  // The false turns parse exceptions off; bad JSON comes back as a discarded value and becomes an
  // error result below.
  auto parsed = json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded()) return failf("control {} {} answered no JSON: {}", method, what, reply.body);
  return parsed;
}

Result<json> UiFixtureServer::requests(const std::string& service) const {
  return control("GET", service.empty() ? "requests" : "requests?service=" + service);
}

// The desktop entry fixes this server's origin at the time of the call, so a server started later
// needs another install. Unlike the class's calls this one throws when the XDG folders are unset.
// The record path is handed to the script and returned unchanged; the file is not created here.
fs::path install_system_browser(const UiFixtureServer& server, const fs::path& record) {
  const fs::path data = process_env::get("XDG_DATA_HOME").value_or("");
  const fs::path config = process_env::get("XDG_CONFIG_HOME").value_or("");
  if (data.empty() || config.empty()) throw std::runtime_error("the session sets no XDG folders");
  const fs::path script = fs::path(CORVANTA_SOURCE_DIR) / "tests/ui_e2e/system-browser.mjs";
  fs::create_directories(data / "applications");
  // The stream is a temporary, so the entry is flushed and closed by the end of the statement.
  std::ofstream(data / "applications/system-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=System browser stand-in\nExec=node " << script.string() << " "
      << server.http_origin() << " " << built_program() << " " << record.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=system-browser.desktop\n"
                                             "x-scheme-handler/http=system-browser.desktop\n";
  return record;
}

}  // namespace corvanta::testing
