// The application's own updates, as the web interface drives them.
//
//   check -> null | {rid, currentVersion, version, date, body, rawJson}
//   download {rid, onEvent} -> null
//   install {rid} -> null
//   download_and_install {rid, onEvent} -> null
//
// `check` reads the update document at the configured address, through the user's proxy
// settings, and answers null unless it names a version newer than the running one:
//   {"version": "15.45.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../corvanta-15.45.0-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the minisign signature file>"}}}
// The signature is over the archive, with the trusted comment "corvanta-app <version>
// <platform>", so that a signed archive of one version can never pass for another.
//
// `download` streams the archive into the cache folder and emits, under the event name the page
// passes as `onEvent`, {"event": "Started", "data": {"contentLength"}}, then {"event":
// "Progress", "data": {"chunkLength"}} for each piece and {"event": "Finished"}; the archive is
// then checked against the configured public key, and one that fails is deleted.
//
// `install` takes only an archive verified in this run (checked once more as it is read): it
// unpacks it beside the install folder (the program and its `resources/` folder, as
// `cmake --install` lays them), renames the install folder to "<folder>.previous" (replacing an
// older one) and the unpacked folder into its place. The next restart runs the new program. A
// program run from a build tree refuses to install.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/mutexed.hpp"
#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

inline constexpr std::string_view updater_log_target = "desktop::shell::plugins::updater";
// The platform key of this build's archives in the update document.
inline constexpr std::string_view updater_platform = "linux-x86_64";

struct UpdaterSettings {
  std::string endpoint;                   // the update document's address
  std::vector<std::string> trusted_keys;  // minisign key lines
  std::string current_version;
  std::string platform = std::string(updater_platform);
  // The folder the program was installed into, and the program's file name there.
  std::filesystem::path install_dir;
  std::string program_name = "corvanta";
  // Why this program may not replace itself (it runs from a build tree); none when it may.
  std::optional<std::string> install_refusal;
  std::optional<std::filesystem::path> ca_file;  // none: the system store
};

// The configuration's "updater" section: {"endpoints": [address], "pubkey": base64 of a
// minisign public-key file}. The first endpoint is used.
Result<UpdaterSettings> parse_updater_config(const nlohmann::json& section);

// The variable a development build takes the endpoint from; the key comes from the one that
// replaces the orchestrator updates' trusted key (one key pair signs both).
inline constexpr std::string_view updater_endpoint_variable = "CORVANTA_UPDATER_ENDPOINT";

using UpdaterEnvironment = std::function<std::optional<std::string>(std::string_view name)>;

// The settings of this run: the configuration's section (its JSON text), the running version and
// program, and in a development build (`allowed`) the environment's endpoint and key (each
// replacement logged at warn). A section that cannot be used is logged; its check then fails.
UpdaterSettings updater_settings_of_run(std::string_view section, std::string current_version,
                                        const std::filesystem::path& executable, bool allowed,
                                        const UpdaterEnvironment& env);

// The folder of the running program and whether it may be replaced: a folder at or below a
// CMake build tree (a CMakeCache.txt in it or a folder above) may not.
void locate_installation(UpdaterSettings& settings, const std::filesystem::path& executable);

struct UpdateDocument {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the signature file's text
  std::string raw;        // the document as read
};

// Reads an update document for one platform. Errors name what is wrong.
Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view platform);

// The trusted comment an archive's signature must carry.
std::string update_signature_comment(std::string_view version, std::string_view platform);

// Managed state the shell reads when it restarts: the program to run instead of the running
// one (after an update, the new program in the install folder).
struct RestartProgram {
  Mutexed<std::optional<std::filesystem::path>> path;
};

Plugin updater_plugin(UpdaterSettings settings);

}  // namespace corvanta::shell::plugins
