// The resolved access-control grant of the web interface: which shell and plugin commands may
// be called, from which windows and pages, and with which scopes (allowed paths and URLs).
// Built once, when the application context is built, from the documents in
// app-config/capabilities; never changed afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/grants/glob.hpp"
#include "shell/grants/url_pattern.hpp"

namespace corvanta::shell::grants {

// Allow and deny values; this grant uses {"path": pattern} and {"url": pattern}.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantEntry {
  std::optional<UrlPattern> remote;  // none: local pages only; else remote pages matching this
  std::vector<Glob> windows;         // matched against the calling window's label
  std::vector<Glob> webviews;        // matched against the calling web view's label
  std::optional<std::uint64_t> scope;  // a key of the command scopes
};

using CommandEntries = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct GrantTable {
  CommandEntries allowed;   // by command key, "plugin:<name>|<command>"
  CommandEntries denied;
  std::map<std::uint64_t, Scope> command_scopes;           // numbered from 1
  std::map<std::string, Scope, std::less<>> global_scopes;  // by plugin name

  std::size_t allowed_entry_count() const;
};

// Resolves a grant document against the permission manifests (keyed by manifest name):
// sets are expanded depth first in member order; a permission without commands adds its
// scope to its plugin's global scope; one with a scope takes the next command scope number;
// each allowed (denied) command gets one entry per context of the grant. Fails on an unknown
// or cyclic name, a malformed document, or a window or web-view pattern that is no valid glob.
Result<GrantTable> resolve_grant(const nlohmann::json& grant, const std::map<std::string, nlohmann::json>& manifests);

// The application's own grant, from the embedded documents.
Result<GrantTable> build_grant_table();

// "plugin:fs|read_file" -> "fs"; empty when the key is no plugin command key.
std::string_view plugin_of(std::string_view command_key);

}  // namespace corvanta::shell::grants
