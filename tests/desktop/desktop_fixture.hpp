// Shared by the desktop hook tests: a recording window, recording neighbour steps, and a
// desktop wired to a recording application handle and a recording tray. Recording steps write
// a line under the target `test` so that one log capture holds the steps and the hooks' own
// lines in the order they happened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "desktop/services.hpp"
#include "support/recording_app_handle.hpp"
#include "support/recording_tray.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::testing {

inline constexpr std::string_view step_target = "test";

class RecordingWindow final : public desktop::Window {
 public:
  Status show() override { return call("show"); }
  Status set_focus() override { return call("set_focus"); }
  Status request_user_attention() override { return call("request_user_attention"); }
  Status hide_application() override { return call("hide_application"); }

  // The named call fails with this text from now on.
  void fail(const std::string& call_name, const std::string& text) { failures_.emplace_back(call_name, text); }
  // Runs at each call, before it answers (to look at what happened before it).
  std::function<void(const std::string& call_name)> on_call;

  std::vector<std::string> calls;

 private:
  Status call(const std::string& name) {
    calls.push_back(name);
    log::info(step_target, "window.{}", name);
    if (on_call) on_call(name);
    for (const auto& [n, text] : failures_)
      if (n == name) return corvanta::fail(text);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> failures_;
};

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : app_(root_.path(), clock_), desktop_{app_, recording_services(), {}, tray_} {
    desktop_.find_window = [this](std::string_view label) -> std::shared_ptr<desktop::Window> {
      return label == desktop::main_window_label ? window_ : nullptr;
    };
  }

  // Every step logs "<name>" (with its arguments) under `test`.
  desktop::Services recording_services() {
    desktop::Services s;
    s.app_version = [] { return std::string("15.44.25"); };
    s.os_version = [] { return std::string("TestOS 1 [64-bit]"); };
    s.remember_marker_dir = [this](AppHandle& app) { step("remember_marker_dir", &app); };
    s.load_settings_map = [this](AppHandle& app) {
      step("load_settings_map", &app);
      return settings_;
    };
    s.is_downloaded_binary_enabled = [this] {
      step("is_downloaded_binary_enabled");
      return managed_;
    };
    s.start_supervisor = [this](AppHandle& app, const desktop::SettingsMap& map) {
      step("start_supervisor", &app);
      supervisor_settings_ = map;
      supervisor_registered_ = true;
    };
    s.set_default_orchestrator_uuid = [this](AppHandle& app) { step("set_default_orchestrator_uuid", &app); };
    s.prepare_encryption_key = [this](AppHandle& app) { step("prepare_encryption_key", &app); };
    s.start_unmanaged_supervisor = [this](AppHandle& app) {
      step("start_unmanaged_supervisor", &app);
      supervisor_registered_ = true;
    };
    s.start_background_updates = [this](AppHandle& app) { step("start_background_updates", &app); };
    s.start_system_info_log = [this](AppHandle& app, bool managed) {
      step(std::string("start_system_info_log managed=") + (managed ? "true" : "false"), &app);
    };
    s.register_deep_links = [this]() -> Status {
      step("register_deep_links");
      if (deep_link_refusal_) return fail(*deep_link_refusal_);
      return {};
    };
    s.stop_supervisor = [this](AppHandle& app) {
      step("stop_supervisor", &app);
      return supervisor_registered_;
    };
    s.clear_pending_clipboard = [this] { step("clear_pending_clipboard"); };
    s.drop_credential_store = [this] { step("drop_credential_store"); };
    return s;
  }

  // Every line of the capture as "<target>: <message>".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) out.push_back(r.target + ": " + r.message);
    return out;
  }
  std::vector<std::string> lines_at(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : capture_.records())
      if (r.level == level) out.push_back(r.target + ": " + r.message);
    return out;
  }

  void step(const std::string& name, AppHandle* app = nullptr) {
    if (app != nullptr) {
      EXPECT_EQ(app, &app_) << name << " was given another application handle";
    }
    log::info(step_target, "{}", name);
  }

  log::Capture capture_;
  TempDir root_;
  VirtualClock clock_;
  RecordingAppHandle app_;
  std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>();
  desktop::Desktop desktop_;
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();

  bool managed_ = true;
  bool supervisor_registered_ = false;
  desktop::SettingsMap settings_ = {{"ORCHESTRATOR_PORT", "29207"}, {"IS_FRESH_INSTALL", "false"}};
  std::optional<desktop::SettingsMap> supervisor_settings_;
  std::optional<std::string> deep_link_refusal_;
};

}  // namespace corvanta::testing
