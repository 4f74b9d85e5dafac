#include "support/orchestrator_stand_in.hpp"

#include "support/webdriver.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path orchestrator_stand_in_script() {
  return fs::path(CORVANTA_SOURCE_DIR) / "tests/fixtures/orchestrator-stand-in/server.mjs";
}

Result<std::unique_ptr<OrchestratorStandIn>> OrchestratorStandIn::start(const fs::path& dir) {
  std::unique_ptr<OrchestratorStandIn> stand_in(new OrchestratorStandIn());
  // The object owns the process from here on, so a failure below stops it through the destructor.
  stand_in->process_ = CORVANTA_TRY(start_node_fixture(orchestrator_stand_in_script(), {}, dir, "orchestrator-stand-in"));
  const auto& ready = stand_in->process_.ready;
  if (!ready["http"].is_string()) return failf("the orchestrator stand-in printed no address line: {}", ready.dump());
  stand_in->origin_ = ready["http"].get<std::string>();
  stand_in->port_ = static_cast<std::uint16_t>(std::stoi(stand_in->origin_.substr(stand_in->origin_.rfind(':') + 1)));
  return stand_in;
}

OrchestratorStandIn::~OrchestratorStandIn() { stop_node_fixture(process_); }

std::string OrchestratorStandIn::upstream() const { return "127.0.0.1:" + std::to_string(port_); }

std::map<std::string, std::string> OrchestratorStandIn::fake_orchestrator_environment() const {
  return {{"FAKE_ORCH_UPSTREAM", upstream()}, {"FAKE_ORCH_PORTS", "29207"}};
}

Result<json> OrchestratorStandIn::control(const std::string& method, const std::string& what, const json& body) const {
  // A GET is sent with an empty body, whatever `body` holds.
  auto reply = CORVANTA_TRY(http_call(port_, method, "/__control/" + what, method == "GET" ? "" : body.dump(), 10s));
  if (reply.status != 200) return failf("stand-in control {} {} answered {}: {}", method, what, reply.status, reply.body);
  // Parsing without exceptions turns a reply that is not JSON into an error result.
  auto parsed = json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded()) return failf("stand-in control {} {} answered no JSON: {}", method, what, reply.body);
  return parsed;
}

Result<json> OrchestratorStandIn::requests(const std::string& kind) const {
  // "event" asks for requests?kind=event; an empty kind leaves the query off and so gets the whole
  // log.
  return control("GET", kind.empty() ? "requests" : "requests?kind=" + kind);
}

}  // namespace corvanta::testing
