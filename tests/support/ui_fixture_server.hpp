// The web interface's outside services on loopback (tests/fixtures/ui-fixture-server, a Node
// program) for the tests: started with HTTPS from a CA made for the run, scripted through its
// control API, and its request log read back.
//
//   auto server = UiFixtureServer::start(dir);
//   ProgramOptions options{.environment = server->program_environment()};
//   ... server->requests("hub") ...
//
// The destructor ends exactly the process it started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvanta::testing {

class UiFixtureServer {
 public:
  // Starts the server; its certificates are made in `dir`.
  static Result<std::unique_ptr<UiFixtureServer>> start(const std::filesystem::path& dir);
  ~UiFixtureServer();
  UiFixtureServer(const UiFixtureServer&) = delete;
  UiFixtureServer& operator=(const UiFixtureServer&) = delete;

  const std::string& http_origin() const { return http_; }
  const std::string& https_origin() const { return https_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The development build's variables that point the program at this server (HTTPS, with the
  // run's CA as the extra CA bundle).
  std::map<std::string, std::string> program_environment() const;
  // The identity client id and claim namespace the server expects by default.
  static constexpr const char* client_id = "e2e-client";

  // A control call: POST (or GET) /__control/<what> with a JSON body; answers the reply's JSON.
  Result<nlohmann::json> control(const std::string& method, const std::string& what,
                                 const nlohmann::json& body = nlohmann::json::object()) const;
  // The recorded requests of one service ("hub", "idp", "flags", "logs", "releases", ...; all
  // when empty), oldest first.
  Result<nlohmann::json> requests(const std::string& service = {}) const;

 private:
  UiFixtureServer() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t control_port_ = 0;
  std::string http_, https_;
  std::filesystem::path ca_file_;
};

// The fixture server's program.
std::filesystem::path ui_fixture_server_script();

}  // namespace corvanta::testing
