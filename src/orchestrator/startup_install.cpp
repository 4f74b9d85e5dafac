#include "orchestrator/startup_install.hpp"

namespace corvanta::orchestrator {
namespace {

class UnavailableStartupInstall final : public StartupInstall {
 public:
  asio::awaitable<ChildResult> download_and_launch(SettingsMap) override {
    co_return fail(std::string(install_unavailable_text));
  }
  asio::awaitable<std::optional<ChildResult>> apply_pending_update(SettingsMap) override { co_return std::nullopt; }
};

}  // namespace

std::shared_ptr<StartupInstall> unavailable_startup_install() { return std::make_shared<UnavailableStartupInstall>(); }

}  // namespace corvanta::orchestrator
