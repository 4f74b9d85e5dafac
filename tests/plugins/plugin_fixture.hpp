// What the plugin tests share: a plugin host over the application's own grant (or a test's own
// grant document) whose folders lie in a temporary root, a real runtime, and calls made as the
// main window's own page makes them, their answers awaited.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "shell/grants/access_control.hpp"
#include "shell/grants/grant_table.hpp"
#include "shell/plugins/plugin_host.hpp"
#include "support/command_calls.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::shell::plugins::testing {

inline constexpr const char* kOwnPage = "corvanta://localhost/";

using TestWindow = ::corvanta::shell::testing::FakeWindow;
using AnswerBox = ::corvanta::shell::testing::Answers;

// A pending call: its answer is awaited with `get`.
class PendingCall {
 public:
  PendingCall(std::shared_ptr<AnswerBox> box) : box_(std::move(box)) {}
  Answer get(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto answer = box_->wait(1, timeout);
    if (!answer) return std::unexpected(std::string("(no answer in time)"));
    return *answer;
  }
  bool answered() { return box_->count() > 0; }

 private:
  std::shared_ptr<AnswerBox> box_;
};

class PluginTest : public ::testing::Test {
 protected:
  PluginTest()
      : runtime_(std::make_shared<Runtime>(2, 4)), app_(root_ / "app", clock_, runtime_), home_(root_ / "home") {
    std::filesystem::create_directories(home_);
  }
  ~PluginTest() override {
    host_.reset();
    runtime_->shutdown();
  }

  // The host over the application's grant, or over a grant document of the test's own.
  PluginHost& host(const std::vector<Plugin>& plugins, std::optional<grants::GrantTable> table = std::nullopt) {
    if (!table) {
      auto built = grants::build_grant_table();
      if (!built) throw std::runtime_error(built.error().message());
      table = std::move(*built);
    }
    auto access = std::make_shared<const grants::AccessControl>(
        std::move(*table), grants::PathVariables::from(app_.paths(), home_), std::vector<std::string>{"corvanta://localhost"});
    host_ = std::make_unique<PluginHost>(std::move(access), app_);
    for (const auto& p : plugins) host_->add(p);
    return *host_;
  }

  // A grant of one window "main" and local pages, with these permissions, over the real manifests.
  static grants::GrantTable test_grant(const nlohmann::json& permissions);

  PendingCall start(std::string command, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
                    std::string page = kOwnPage) {
    auto box = std::make_shared<AnswerBox>();
    Invocation c;
    c.command = std::move(command);
    c.args = nlohmann::json::parse(args.dump());  // as the bridge reads the page's message
    c.window = std::make_shared<TestWindow>(std::move(window));
    c.page = std::move(page);
    c.respond = box->responder();
    host_->dispatch(std::move(c));
    return PendingCall(box);
  }
  Answer call(std::string command, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
              std::string page = kOwnPage) {
    return start(std::move(command), std::move(args), std::move(window), std::move(page)).get();
  }
  // The answer's value; fails the test on a rejection.
  nlohmann::json value(std::string command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error().message();
    return answer ? nlohmann::json(*answer) : nlohmann::json();
  }
  std::string refusal(std::string command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_FALSE(answer.has_value()) << command << " answered " << answer->dump();
    return answer ? std::string() : answer.error().message();
  }

  const AppPaths& paths() const { return app_.paths(); }

  corvanta::testing::TempDir root_;
  corvanta::testing::VirtualClock clock_;
  std::shared_ptr<Runtime> runtime_;
  corvanta::testing::RecordingAppHandle app_;
  std::filesystem::path home_;
  std::unique_ptr<PluginHost> host_;
};

}  // namespace corvanta::shell::plugins::testing
