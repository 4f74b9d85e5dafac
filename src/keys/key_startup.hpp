// Key preparation: before every orchestrator launch (and once at start-up when the client does
// not manage the orchestrator), make sure the master key item exists and that its access list
// trusts the executable about to be launched, recording each step as a key event for the web
// interface. Also the three key commands of the interface and the launch paths they use.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "base/secret_buffer.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::keys {

inline constexpr const char* key_events_recorded_event = "encryption-key-events-recorded";

// The executable of the most recent preparation and the folder of the trust marker.
struct LaunchPaths {
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> marker_dir;
};

// A copy of the process-wide launch paths.
LaunchPaths launch_paths();
// Remembers the application data folder as the marker folder (the setup hook, first of all).
void remember_marker_dir(const AppHandle& app);
// Forgets both paths (tests).
void reset_launch_paths();

// Prepares the key for a launch of `executable` (none: the plain road through the default
// credential store). Never fails as a whole: each step's outcome becomes a key event in the
// managed KeyEvents, and the window is told with encryption-key-events-recorded.
void prepare_encryption_key(AppHandle& app, const std::optional<std::filesystem::path>& executable);

// Bodies of the asynchronous key commands; each holds KEY_LOCK for its whole run (blocking:
// run them on the blocking pool).
// The live key text, or none when there is no key item. Error: "unreadable: <reason>".
Result<std::optional<SecretText>> get_encryption_key();
// Creates the key when absent. Error: "failed: <reason>".
Status ensure_encryption_key();
// Replaces the key with a new random one. Error: "failed: <reason>".
Status reset_encryption_key();

}  // namespace corvanta::keys
