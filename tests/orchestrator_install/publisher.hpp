// Publishes stand-in orchestrator versions on the test update server as the download server
// lays them out for one road: the signed manifest, its objects and the full archive, each
// version's stand-in carrying its own options file; and the road's signed release feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "orchestrator_update/feed.hpp"

#include "orchestrator_install/published_fake.hpp"
#include "orchestrator_update/install_target.hpp"
#include "orchestrator_update/manifest.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "support/update_server.hpp"

namespace corvanta::testing {

class Publisher {
 public:
  Publisher(UpdateServer& server, const MinisignKey& key, orchestrator_update::TargetOs os)
      : server_(server), key_(key), os_(os), build_(orchestrator_update::OrchestratorBuildInfo::create(os)) {}

  const orchestrator_update::OrchestratorBuildInfo& build() const { return build_; }
  std::string executable_name() const {
    return os_ == orchestrator_update::TargetOs::Windows ? "corvanta_orchestrator.exe" : "corvanta_orchestrator";
  }
  std::string base(const std::string& version) const { return fmt::format("/{}/orchestrator/{}/{}", build_.os, version, build_.arch); }
  std::string manifest_path(const std::string& version) const { return base(version) + "/manifest.json.zst"; }
  std::string archive_path(const std::string& version) const { return base(version) + "/corvanta_orchestrator.zip"; }

  // The production feed at `sequence`, offering `versions` for this build, signed.
  void offer(std::uint64_t sequence, const std::vector<std::string>& versions) {
    nlohmann::json releases = nlohmann::json::array();
    for (const auto& v : versions)
      releases.push_back({{"version", v}, {"minDesktop", "0.0.1"}, {"builds", {build_.arch}},
                          {"promotedAt", "2026-12-01T00:00:00Z"}});
    auto text = nlohmann::json({{"sequence", sequence}, {"releases", releases}}).dump();
    auto path = "/" + orchestrator_update::feed_path(os_, orchestrator_update::FeedChannel::production());
    server_.put(path, text);
    server_.put(path + ".minisig", key_.sign(text, fmt::format("corvanta-orchestrator-feed {}", sequence)));
  }

  // The stand-in with `conf` beside it and `extra` files; answers the fixture.
  UpdateFixture publish(const std::string& version, const std::string& conf,
                        const std::map<std::string, std::string>& extra = {{"lib/shared.txt", "same in every version"}}) {
    auto folder = dir_.path() / version;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fake_orchestrator(), folder / executable_name(),
                               std::filesystem::copy_options::overwrite_existing);
    write_text(folder / "fake_orchestrator.conf", conf);
    write_tree(folder, extra);
    auto fixture = build_update_fixture(folder, {.version = version, .build = build_.arch, .executable = executable_name()});
    for (const auto& [key, bytes] : fixture.objects)
      server_.put(fmt::format("/{}/orchestrator/objects/{}.zst", build_.os, key), bytes);
    auto compressed = fixture.compressed_manifest();
    server_.put(manifest_path(version), compressed);
    server_.put(manifest_path(version) + ".minisig",
                key_.sign(compressed, orchestrator_update::manifest_signature_comment(version, build_.arch)));
    server_.put(archive_path(version), fixture.archive);
    return fixture;
  }

 private:
  UpdateServer& server_;
  const MinisignKey& key_;
  orchestrator_update::TargetOs os_;
  orchestrator_update::OrchestratorBuildInfo build_;
  TempDir dir_;
};

// The version the orchestrator on the fixed port reports, asking until it answers 200 or
// `patience` (real time) has passed; "" when none did.
inline std::string reported_version(std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
  http::Request request;
  request.url = "http://127.0.0.1:29207/health";
  request.timeouts = {std::chrono::seconds(1), std::chrono::seconds(2)};
  for (auto end = std::chrono::steady_clock::now() + patience;;) {
    auto answer = http::send(request);
    if (answer && answer->status == 200) {
      auto body = nlohmann::json::parse(answer->body, nullptr, false);
      return body.is_object() ? body.value("orchestrator_version", "") : "";
    }
    if (std::chrono::steady_clock::now() >= end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvanta::testing
