// The access check the shell makes before it runs a shell-core or plugin command for the web
// interface, and the scope queries of the plugins that take scopes (file system, HTTP, opener).
// The table is read-only; checks from any thread need no lock. The application's own native
// commands (bare names, no "plugin:" prefix) are not subject to the grant.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/grants/glob.hpp"
#include "shell/grants/grant_table.hpp"
#include "shell/grants/url_pattern.hpp"

namespace corvanta::shell::grants {

// "Command <key> not allowed by ACL"
std::string refusal_text(std::string_view command_key);

struct Caller {
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling web view
  std::string_view page;     // URL of the calling page
};

// A call that passed the grant check, with its matching entries copied out of the table.
struct Admission {
  std::string command;
  std::vector<GrantEntry> entries;
};

class AccessControl {
 public:
  // `local_origins`: the origins ("scheme://host[:port]") of the pages the shell serves from
  // its embedded assets (and the development server in a development build). A page from any
  // other origin is remote.
  AccessControl(GrantTable table, PathVariables variables, std::vector<std::string> local_origins);
  AccessControl(AccessControl&&) noexcept;
  ~AccessControl();

  // The grant check alone: a denied entry matching the page's origin refuses; else the allowed
  // entries whose context matches the page and whose web-view or window pattern matches the
  // caller. Refuses with refusal_text(command) when none is left.
  Result<Admission> admit(std::string_view command, const Caller& caller) const;

  // What the bridge calls before a plugin command runs (the calling web view carries its
  // window's label): the grant check, then the scope check of the command's path and URL
  // arguments, so that a refused call never reaches the plugin. Arguments read:
  //   fs:      `path` (`fromPath`/`toPath` for copy_file, `oldPath`/`newPath` for rename,
  //            the list `paths` for watch), joined to `options.baseDir` when that names a
  //            folder variable ("$APPLOCALDATA", "$HOME", ...); handle commands take none
  //   http:    `url` of fetch
  //   opener:  `url` of open_url, `path` of open_path
  // A bare command name (the application's own commands) is admitted with no entries.
  Result<Admission> check(std::string_view command, std::string_view window, std::string_view page,
                          const nlohmann::json& args) const;

  // Scope queries for an admitted call: its command scopes together with its plugin's global
  // scope; a value passes when an allow pattern matches it and no deny pattern does. Paths must
  // be absolute and are matched in lexically normal form.
  bool allows_path(const Admission& call, const std::filesystem::path& path) const;
  bool allows_url(const Admission& call, std::string_view url) const;
  // The same, failing with "forbidden path: <path>" and
  // "url not allowed on the configured scope: <url>".
  Status check_path(const Admission& call, const std::filesystem::path& path) const;
  Status check_url(const Admission& call, std::string_view url) const;

  const GrantTable& table() const { return table_; }
  const PathVariables& variables() const { return variables_; }

 private:
  struct CompiledScope {
    std::vector<Glob> allow_paths, deny_paths;
    std::vector<UrlPattern> allow_urls, deny_urls;
    bool deny_everything = false;  // a deny value that could not be read
  };
  struct Slot {
    const Scope* scope = nullptr;
    std::once_flag once;
    CompiledScope compiled;
  };

  bool is_local(const Url& page) const;
  const CompiledScope& compiled(Slot& slot) const;
  std::vector<const CompiledScope*> scopes_of(const Admission& call) const;
  Status check_arguments(const Admission& call, const nlohmann::json& args) const;

  GrantTable table_;
  PathVariables variables_;
  std::optional<PathVariables> resolved_variables_;  // when resolving links changes a folder
  std::vector<Url> local_origins_;
  // One cache slot per command scope number and per plugin's global scope, filled on first use.
  std::map<std::uint64_t, std::unique_ptr<Slot>> command_slots_;
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> global_slots_;
};

}  // namespace corvanta::shell::grants
