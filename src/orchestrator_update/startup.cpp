/*
 * Works out at start-up which orchestrator version to install, from the record on disk and the
 * version chosen out of feed, baseline and failed list. record_installed writes the record that a
 * later read_installed parses and hands to startup_plan, so field and source names must stay the
 * same on both sides.
 */
#include "orchestrator_update/startup.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/strict_json.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view T = startup_log_target;

// A version that does not parse is no error here: version_out stays empty and the caller decides.
// A missing source keeps the default, Baseline, while an unknown or non-string one fails the whole
// record.
Result<InstalledOrchestrator> parse_record(const std::string& text, std::optional<SemVer>& version_out) {
  auto j = CORVANTA_TRY(parse_strict_json(text));
  if (!j.is_object()) return fail("invalid type: expected an object");
  for (const char* key : {"build", "version"}) {
    if (!j.contains(key)) return failf("missing field `{}`", key);
    if (!j.at(key).is_string()) return failf("invalid type for `{}`: expected a string", key);
  }
  InstalledOrchestrator out;
  out.build = j.at("build").get<std::string>();
  if (auto it = j.find("source"); it != j.end()) {
    auto source = it->is_string() ? source_named(it->get<std::string>()) : std::nullopt;
    if (!source) return fail("unknown variant for `source`, expected `baseline` or `feed`");
    out.source = *source;
  }
  auto version = SemVer::parse(j.at("version").get<std::string>());
  if (version) version_out = *version;
  return out;
}

}  // namespace

std::optional<InstalledOrchestrator> read_installed(const fs::path& record, const fs::path& executable) {
  std::error_code ec;
  if (!fs::exists(executable, ec)) return std::nullopt;
  auto text = fs_util::read_file(record);
  if (!text) return std::nullopt;
  std::optional<SemVer> version;
  auto parsed = parse_record(*text, version);
  if (!parsed) {
    log::warn(T, "Ignoring unreadable {}: {}", record.string(), parsed.error().message());
    return std::nullopt;
  }
  // Unlike malformed JSON, an unparsable version drops the record without a warning.
  if (!version) return std::nullopt;
  parsed->version = std::move(*version);
  return *parsed;
}

void record_installed(const StartupContext& context, const InstallTarget& target) {
  nlohmann::ordered_json j;
  j["build"] = context.build.arch;
  j["version"] = target.version;
  j["source"] = source_name(target.source);
  if (auto written = fs_util::write_atomic(context.installed_record(), j.dump()); !written)
    log::warn(T, "Could not store downloaded orchestrator binary metadata: {}", written.error().message());
  prune_installs(context.base_dir, context.file_ops);
}

// An install of the same build, not below the baseline, can stay in use, so an upgrade over it is
// not required. With baseline 1.4.0 and 1.5.0 installed, a choice of 1.6.0 gives an optional
// 1.6.0, and a choice of 1.5.0 gives nothing.
std::optional<PlannedTarget> startup_plan(const SemVer& app_version, std::string_view build, const SemVer& baseline,
                                          const std::vector<SemVer>& failed,
                                          const std::optional<InstalledOrchestrator>& installed, const Feed* feed) {
  auto choice = choose_version(feed, app_version, build, baseline, failed);
  if (!installed) return PlannedTarget{choice.version, choice.source, true};
  if (installed->build == build && !(installed->version < baseline)) {
    if (choice.version > installed->version) return PlannedTarget{choice.version, choice.source, false};
    return std::nullopt;
  }
  // Reached when the build differs or the install is below the baseline. With 1.7.0 of another
  // build installed and a choice of 1.6.0, 1.7.0 is planned for this build, not the lower version.
  if (installed->version > choice.version) {
    if (std::find(failed.begin(), failed.end(), installed->version) != failed.end()) return std::nullopt;
    return PlannedTarget{installed->version, installed->source, true};
  }
  return PlannedTarget{choice.version, choice.source, true};
}

}  // namespace corvanta::orchestrator_update
