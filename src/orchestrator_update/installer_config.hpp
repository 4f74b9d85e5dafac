// The installer's settings: `corvanta.ini` in the application's resource folder, which the
// installer may leave to tune how the client updates itself and its orchestrator. A missing or
// broken file is never an error: every question then gets its default answer. Nothing is
// cached; every question reads the file again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator_update {

inline constexpr std::string_view installer_config_log_target = "desktop::orchestrator_update::installer_config";
inline constexpr std::string_view installer_config_file = "corvanta.ini";

// The four values the file may give, each read from the top-level key of the same name (case
// included); other keys are ignored, and one of these four given twice makes the file unparsable.
struct InstallerConfig {
  std::optional<std::string> disable_auto_updates;         // DisableAutoUpdates
  std::optional<std::string> enable_orchestrator_updates;  // EnableOrchestratorUpdates
  std::optional<std::string> orchestrator_feed;            // OrchestratorFeed
  std::optional<std::string> custom_orchestrator_path;     // CustomOrchestratorPath

  bool operator==(const InstallerConfig&) const = default;
};

// Parses the file's text (plain key = value lines; sections and comments as the INI reader
// takes them, keys inside a section ignored). The error names the problem.
Result<InstallerConfig> parse_installer_config(std::string_view text);

// Reads <resources>/corvanta.ini; every value absent when the resource folder is unknown or the
// file is missing, unreadable, not UTF-8 or unparsable (each logged).
InstallerConfig read_installer_config(const AppHandle& app);

// A flag is set when its value is present and, with white space trimmed, is neither empty, nor
// "0", nor "false" in any letter case.
bool is_flag_set(const std::optional<std::string>& value);

// Body of the native command is_auto_update_disabled_command: DisableAutoUpdates by the flag
// rule. Never fails.
bool is_auto_update_disabled_command(const AppHandle& app);

// Whether the start-up install may read the release feed and install feed versions:
// EnableOrchestratorUpdates by the flag rule.
bool is_orchestrator_update_enabled(const AppHandle& app);

// The channel of the release feed.
struct FeedChannel {
  enum class Value { Production, Candidate };
  Value value = Value::Production;

  static constexpr FeedChannel production() { return {Value::Production}; }
  static constexpr FeedChannel candidate() { return {Value::Candidate}; }

  // OrchestratorFeed, white space trimmed: "production" or "candidate" in any ASCII letter case;
  // a missing or blank value is production, and so is any other value, with a warning.
  static FeedChannel from_ini(const std::optional<std::string>& value);

  std::string_view name() const;  // "production", "candidate"
  bool operator==(const FeedChannel&) const = default;
};

// The channel OrchestratorFeed names; logs "Reading the <name> orchestrator feed".
FeedChannel orchestrator_feed_channel(const AppHandle& app);

}  // namespace corvanta::orchestrator_update
