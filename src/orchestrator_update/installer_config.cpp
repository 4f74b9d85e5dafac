/*
 * Reads a few settings from the installer's INI file in the resource folder and turns them into
 * yes/no answers and a feed channel. read_installer_config finds and loads the file,
 * parse_installer_config runs it through the INI reader with on_entry filling the fields, and the
 * query functions interpret one field each. Nothing is cached, so each query reads the file again.
 * A file that is missing or faulty gives an empty config, which reads as auto-update not disabled,
 * orchestrator update not enabled and the production feed.
 */
#include "orchestrator_update/installer_config.hpp"

#include <ini.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "orchestrator_update/update_path.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view T = installer_config_log_target;

struct Key {
  std::string_view name;
  std::optional<std::string> InstallerConfig::*field;
};
// Names are matched by exact spelling and case; an entry with another name is skipped without a
// warning. on_entry writes through the member pointer, so a new setting needs a field and a row
// here.
constexpr std::array<Key, 4> keys = {{
    {"DisableAutoUpdates", &InstallerConfig::disable_auto_updates},
    {"EnableOrchestratorUpdates", &InstallerConfig::enable_orchestrator_updates},
    {"OrchestratorFeed", &InstallerConfig::orchestrator_feed},
    {"CustomOrchestratorPath", &InstallerConfig::custom_orchestrator_path},
}};

struct Parsing {
  InstallerConfig config;
  std::optional<std::string> duplicate;
};

// Returning 0 marks an error to the INI reader, which may still go on with later lines; hence the
// test that keeps only the first duplicate.
int on_entry(void* user, const char* section, const char* name, const char* value) {
  auto& parsing = *static_cast<Parsing*>(user);
  if (section != nullptr && *section != '\0') return 1;  // only the top level is read
  if (name == nullptr) return 1;
  auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
  if (key == keys.end()) return 1;
  auto& slot = parsing.config.*(key->field);
  if (slot) {
    if (!parsing.duplicate) parsing.duplicate = std::string(name);
    return 0;
  }
  slot = value != nullptr ? value : "";
  return 1;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The size test keeps std::equal within `b`; the casts are needed because std::tolower is
// undefined for a negative char.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Result<InstallerConfig> parse_installer_config(std::string_view text) {
  // The reader takes a text that ends at its first NUL: one inside the file is no INI text.
  if (text.find('\0') != std::string_view::npos) return fail("the file holds a NUL character");
  Parsing parsing;
  const std::string owned(text);
  const int rc = ini_parse_string(owned.c_str(), &on_entry, &parsing);
  // Tested before `rc`: the 0 from on_entry also makes the reader return a line number, which
  // would otherwise be reported as a syntax error. Any error discards the settings read so far.
  if (parsing.duplicate) return failf("duplicate key `{}`", *parsing.duplicate);
  if (rc > 0) return failf("syntax error on line {}", rc);
  if (rc < 0) return failf("the INI reader failed ({})", rc);
  return parsing.config;
}

InstallerConfig read_installer_config(const AppHandle& app) {
  const auto& resources = app.paths().resources;
  if (resources.empty()) {
    log::warn(T, "Could not resolve resource_dir: {}", "no resource folder is known");
    return {};
  }
  const auto path = resources / installer_config_file;
  log::info(T, "Looking for installer config at: {}", path.string());
  auto text = fs_util::read_file(path);
  if (!text) {
    log::debug(T, "Could not read {}: {}", path.string(), text.error().message());
    return {};
  }
  if (!os::is_valid_utf8(*text)) {
    log::debug(T, "Could not read {}: {}", path.string(), "stream did not contain valid UTF-8");
    return {};
  }
  log::info(T, "Loaded installer config from: {}", path.string());
  auto config = parse_installer_config(*text);
  if (!config) {
    log::warn(T, "Could not parse installer config: {}", config.error().message());
    return {};
  }
  return std::move(*config);
}

// Whatever is not blank, "0" or "false" in any case counts as set: " TRUE " and "1" do, and so do
// "no" and "00".
bool is_flag_set(const std::optional<std::string>& value) {
  if (!value) return false;
  auto v = trim(*value);
  return !v.empty() && v != "0" && !equals_ignoring_case(v, "false");
}

bool is_auto_update_disabled_command(const AppHandle& app) {
  return is_flag_set(read_installer_config(app).disable_auto_updates);
}

bool is_orchestrator_update_enabled(const AppHandle& app) {
  return is_flag_set(read_installer_config(app).enable_orchestrator_updates);
}

// Trims and ignores case, so " Candidate " selects the candidate feed. An absent, blank or unknown
// value falls back to production, the last with a warning.
FeedChannel FeedChannel::from_ini(const std::optional<std::string>& value) {
  if (!value) return production();
  const auto name = trim(*value);
  if (name.empty() || equals_ignoring_case(name, "production")) return production();
  if (equals_ignoring_case(name, "candidate")) return candidate();
  log::warn(T, "Ignoring unknown OrchestratorFeed {}; reading the production orchestrator feed", quoted_text(name));
  return production();
}

std::string_view FeedChannel::name() const { return value == Value::Candidate ? "candidate" : "production"; }

FeedChannel orchestrator_feed_channel(const AppHandle& app) {
  const auto channel = FeedChannel::from_ini(read_installer_config(app).orchestrator_feed);
  log::info(T, "Reading the {} orchestrator feed", channel.name());
  return channel;
}

}  // namespace corvanta::orchestrator_update
