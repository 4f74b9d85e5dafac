// The orchestrator stand-in (tests/fixtures/orchestrator-stand-in, a Node program with a
// Socket.IO server) for the tests: the orchestrator's HTTP endpoints and channel on a loopback
// port, scripted through its control API. The fake orchestrator relays to it when it is started
// with `fake_orchestrator_environment()`.
//
//   auto stand_in = OrchestratorStandIn::start(dir);
//   ... stand_in->control("POST", "identity", {{"uuid", "another"}}) ...
//   ... stand_in->requests("event") ...
//
// The destructor ends exactly the process it started.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "support/node_fixture.hpp"

namespace corvanta::testing {

class OrchestratorStandIn {
 public:
  static Result<std::unique_ptr<OrchestratorStandIn>> start(const std::filesystem::path& dir);
  ~OrchestratorStandIn();
  OrchestratorStandIn(const OrchestratorStandIn&) = delete;
  OrchestratorStandIn& operator=(const OrchestratorStandIn&) = delete;

  const std::string& origin() const { return origin_; }
  // "127.0.0.1:<port>", the fake orchestrator's FAKE_ORCH_UPSTREAM.
  std::string upstream() const;
  // The fake orchestrator's settings that relay to this stand-in from the product port.
  std::map<std::string, std::string> fake_orchestrator_environment() const;

  // A control call: POST (or GET) /__control/<what> with a JSON body; answers the reply's JSON.
  Result<nlohmann::json> control(const std::string& method, const std::string& what,
                                 const nlohmann::json& body = nlohmann::json::object()) const;
  // The log of one kind ("http", "event", "connection", "registration"; all when empty), oldest first.
  Result<nlohmann::json> requests(const std::string& kind = {}) const;

 private:
  OrchestratorStandIn() = default;
  NodeFixture process_;
  std::uint16_t port_ = 0;
  std::string origin_;
};

std::filesystem::path orchestrator_stand_in_script();

}  // namespace corvanta::testing
