// What the cases that install against the update server share: the server over HTTPS, a signing
// key and the publisher for the case's road, a runtime, a virtual clock, an app handle on a
// temporary folder, the supervisor's doubles and a log capture, and the update settings that
// point the install road at that server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_install/publisher.hpp"
#include "orchestrator_update/update_settings.hpp"
#include "support/fake_supervisor_services.hpp"
#include "support/recording_app_handle.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::testing {

class InstallFixture : public ::testing::TestWithParam<orchestrator_update::TargetOs> {
 protected:
  orchestrator_update::TargetOs os() const { return GetParam(); }
  std::filesystem::path base() const { return app.paths().data; }
  // The installed-version record, "" when there is none.
  std::string record() const {
    auto path = base() / "current_orchestrator_metadata.json";
    return std::filesystem::exists(path) ? read_text(path) : "";
  }
  std::string record_of(const std::string& version, const std::string& source) const {
    return fmt::format(R"({{"build":"{}","version":"{}","source":"{}"}})", publisher.build().arch, version, source);
  }

  // The road's values for this server, this key and the case's road; the app is at 2.0.0.
  orchestrator_update::UpdateSettings update_settings() const {
    orchestrator_update::UpdateSettings settings;
    auto url = server.url();
    settings.server = {"https", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)))};
    settings.trusted_keys = {key.public_key()};
    settings.ca_file = server.ca_file();
    settings.os = os();
    settings.app_version = "2.0.0";
    return settings;
  }

  UpdateServer server;
  MinisignKey key = MinisignKey::generate();
  Publisher publisher{server, key, GetParam()};
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
  VirtualClock clock;
  TempDir dir;
  RecordingAppHandle app{dir.path(), clock, runtime};
  FakeSupervisorServices fakes{clock};
  log::Capture logs;
};

}  // namespace corvanta::testing
