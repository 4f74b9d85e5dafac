/*
 * Decides whether a plugin command may run for a calling page, and whether the paths and URLs it
 * names lie within the granted scopes. check() is the full route: admit() picks the table entries
 * that fit the caller, then check_arguments() reads the arguments and hands them to check_path()
 * or check_url(). Those use the patterns gathered by scopes_of(), which compiled() builds from a
 * scope's JSON values on first use. The cache slots point into table_, so its scopes must stay in
 * place while the slots live.
 */
#include "shell/grants/access_control.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"

namespace corvanta::shell::grants {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::grants";

// An empty pattern list matches nothing, so a grant entry with neither window nor web-view
// patterns admits no caller.
bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const Glob& g) { return g.matches(label); });
}

// One row per command. Single-path commands leave the second field empty, and check_arguments()
// skips empty fields.
struct PathArguments {
  std::string_view command;
  std::array<std::string_view, 2> fields;  // text arguments holding a path
  std::string_view list_field;             // a list of paths
};

// The file-system commands that name paths; the others work on open handles.
constexpr PathArguments kFsPathCommands[] = {
    {"copy_file", {"fromPath", "toPath"}, {}},
    {"create", {"path"}, {}},
    {"exists", {"path"}, {}},
    {"lstat", {"path"}, {}},
    {"mkdir", {"path"}, {}},
    {"open", {"path"}, {}},
    {"read_dir", {"path"}, {}},
    {"read_file", {"path"}, {}},
    {"read_text_file", {"path"}, {}},
    {"read_text_file_lines", {"path"}, {}},
    {"remove", {"path"}, {}},
    {"rename", {"oldPath", "newPath"}, {}},
    {"size", {"path"}, {}},
    {"stat", {"path"}, {}},
    {"truncate", {"path"}, {}},
    {"watch", {}, "paths"},
    {"write_file", {"path"}, {}},
    {"write_text_file", {"path"}, {}},
};

// Builds a failed Status. Functions that return a Result take its error() and wrap it in
// std::unexpected.
Status invalid_argument(std::string_view command, std::string_view field, std::string_view what) {
  return failf("invalid arguments for {}: `{}` {}", command, field, what);
}

Result<std::string> text_argument(const json& args, std::string_view command, std::string_view field) {
  // The order matters: at() throws on a missing key or a non-object, so both are ruled out before
  // it is reached.
  if (!args.is_object() || !args.contains(field) || !args.at(field).is_string())
    return std::unexpected(invalid_argument(command, field, "must be a text").error());
  return args.at(field).get<std::string>();
}

// A path argument: a text without control characters.
Result<std::string> path_text_argument(const json& args, std::string_view command, std::string_view field) {
  auto text = CORVANTA_TRY(text_argument(args, command, field));
  if (has_control_character(text))
    return std::unexpected(invalid_argument(command, field, "holds a control character").error());
  return text;
}

}  // namespace

std::string refusal_text(std::string_view command_key) {
  return fmt::format("Command {} not allowed by ACL", command_key);
}

AccessControl::AccessControl(GrantTable table, PathVariables variables, std::vector<std::string> local_origins)
    : table_(std::move(table)), variables_(std::move(variables)), resolved_variables_(variables_.resolved()) {
  // An origin that does not parse is logged and dropped. Its pages then count as remote, so
  // entries for local pages do not apply to them.
  for (const auto& origin : local_origins) {
    if (auto url = parse_url(origin)) local_origins_.push_back(std::move(*url));
    else log::error(log_target, "Ignoring local page origin {}: {}", origin, url.error().message());
  }
  // Slots live on the heap because a once_flag can be neither copied nor moved. The pointer also
  // keeps a slot's address fixed when the AccessControl itself is moved.
  for (auto& [number, scope] : table_.command_scopes) {
    command_slots_[number] = std::make_unique<Slot>();
    command_slots_[number]->scope = &scope;
  }
  for (auto& [plugin, scope] : table_.global_scopes) {
    auto& slot = global_slots_[plugin] = std::make_unique<Slot>();
    slot->scope = &scope;
  }
}

AccessControl::AccessControl(AccessControl&&) noexcept = default;
AccessControl::~AccessControl() = default;

// Compares the origin parts alone, so the path and the rest of the page's URL play no role. The
// port must be equal as parsed.
bool AccessControl::is_local(const Url& page) const {
  return std::ranges::any_of(local_origins_, [&](const Url& o) {
    return o.scheme == page.scheme && o.has_authority == page.has_authority && o.host == page.host &&
           o.port == page.port;
  });
}

// A page whose URL does not parse is neither local nor remote, so no entry matches it and the
// command is refused. Denied, unlisted and unmatched commands all give the same refusal text.
Result<Admission> AccessControl::admit(std::string_view command, const Caller& caller) const {
  auto page = parse_url(caller.page);
  bool local = page && is_local(*page);
  auto context_matches = [&](const GrantEntry& e) {
    if (!e.remote) return local;
    return page && !local && e.remote->matches(*page);
  };

  // Denials come first and look at the page alone: the window and web-view patterns of a denied
  // entry are not consulted.
  if (auto denied = table_.denied.find(command); denied != table_.denied.end())
    if (std::ranges::any_of(denied->second, context_matches)) return fail(refusal_text(command));

  auto allowed = table_.allowed.find(command);
  if (allowed == table_.allowed.end()) return fail(refusal_text(command));
  Admission admission{std::string(command), {}};
  // All matching entries are kept, not just the first, because each may carry its own scope and
  // the scope queries combine them.
  for (const auto& entry : allowed->second)
    if (context_matches(entry) && (any_matches(entry.webviews, caller.webview) || any_matches(entry.windows, caller.window)))
      admission.entries.push_back(entry);
  if (admission.entries.empty()) return fail(refusal_text(command));
  return admission;
}

Result<Admission> AccessControl::check(std::string_view command, std::string_view window, std::string_view page,
                                       const json& args) const {
  if (!command.starts_with("plugin:")) return Admission{std::string(command), {}};
  auto admission = CORVANTA_TRY(admit(command, Caller{window, window, page}));
  CORVANTA_TRY_VOID(check_arguments(admission, args));
  return admission;
}

Status AccessControl::check_arguments(const Admission& call, const json& args) const {
  std::string_view plugin = plugin_of(call.command);
  // For "plugin:fs|read_file" this leaves "read_file".
  std::string_view name = std::string_view(call.command).substr(call.command.find('|') + 1);

  if (plugin == "http" && name == "fetch") return check_url(call, CORVANTA_TRY(text_argument(args, call.command, "url")));
  if (plugin == "opener" && name == "open_url")
    return check_url(call, CORVANTA_TRY(text_argument(args, call.command, "url")));
  if (plugin == "opener" && name == "open_path")
    return check_path(call, CORVANTA_TRY(path_text_argument(args, call.command, "path")));
  if (plugin != "fs") return {};

  // A command without a row passes with no path check, so a new command that takes a path needs a
  // row in kFsPathCommands.
  auto spec = std::ranges::find(kFsPathCommands, name, &PathArguments::command);
  if (spec == std::end(kFsPathCommands)) return {};

  fs::path base;
  // Each key is tested before it is read, since operator[] on a const object requires the key to
  // exist. A missing or null baseDir leaves base empty, and a relative path is then refused by
  // normal_path().
  if (args.is_object() && args.contains("options") && args["options"].is_object() &&
      args["options"].contains("baseDir") && !args["options"]["baseDir"].is_null()) {
    const json& dir = args["options"]["baseDir"];
    const fs::path* folder = dir.is_string() && dir.get_ref<const std::string&>().starts_with('$')
                                 ? variables_.find(std::string_view(dir.get_ref<const std::string&>()).substr(1))
                                 : nullptr;
    if (!folder) return invalid_argument(call.command, "options.baseDir", "names no known folder");
    base = *folder;
  }
  // With "$HOME" as /home/u, "docs/a.txt" becomes /home/u/docs/a.txt. An absolute path replaces
  // the base under the `/` operator, so "/etc/hosts" is checked as /etc/hosts. A ".." is folded
  // away later, before matching.
  auto check_one = [&](const std::string& path) { return check_path(call, base.empty() ? fs::path(path) : base / path); };

  // Both paths of copy_file and rename must pass; the first refusal ends the check.
  for (auto field : spec->fields) {
    if (field.empty()) continue;
    CORVANTA_TRY_VOID(check_one(CORVANTA_TRY(path_text_argument(args, call.command, field))));
  }
  if (!spec->list_field.empty()) {
    auto field = spec->list_field;
    if (!args.is_object() || !args.contains(field) || !args.at(field).is_array())
      return invalid_argument(call.command, field, "must be a list of texts");
    // One bad element refuses the whole call. The elements are list items rather than named
    // fields, so the control-character test of path_text_argument() is repeated here.
    for (const auto& p : args.at(field)) {
      if (!p.is_string()) return invalid_argument(call.command, field, "must be a list of texts");
      if (has_control_character(p.get_ref<const std::string&>()))
        return invalid_argument(call.command, field, "holds a control character");
      CORVANTA_TRY_VOID(check_one(p.get<std::string>()));
    }
  }
  return {};
}

// Fills the slot once, even when several threads arrive together; the others wait in call_once.
// Afterwards the compiled scope is only read, which is why the reference can be shared without a
// lock.
const AccessControl::CompiledScope& AccessControl::compiled(Slot& slot) const {
  std::call_once(slot.once, [&] {
    auto& out = slot.compiled;
    auto add = [&](const json& value, bool deny) {
      if (!value.is_object() || value.size() != 1) return;
      auto [key, pattern] = *value.items().begin();
      if (!pattern.is_string()) return;
      const auto& text = pattern.get_ref<const std::string&>();
      Status ok;
      if (key == "path") {
        auto glob = Glob::compile_path(text, variables_);
        if (glob) (deny ? out.deny_paths : out.allow_paths).push_back(std::move(*glob));
        else ok = std::unexpected(glob.error());
        // The plugins also match paths whose links they resolved: a folder variable stands for
        // its resolved folder too.
        if (glob && resolved_variables_ && text.starts_with('$'))
          if (auto real = Glob::compile_path(text, *resolved_variables_))
            (deny ? out.deny_paths : out.allow_paths).push_back(std::move(*real));
      } else if (key == "url") {
        auto url = UrlPattern::compile(text);
        if (url) (deny ? out.deny_urls : out.allow_urls).push_back(std::move(*url));
        else ok = std::unexpected(url.error());
      }
      // A pattern that fails to compile errs towards refusal. An allow pattern such as "$NOPE/x"
      // with an unknown variable is just dropped, while the same text as a deny pattern makes the
      // scope refuse everything.
      if (!ok) {
        log::error(log_target, "Unusable scope value: {}", ok.error().message());
        if (deny) out.deny_everything = true;
      }
    };
    for (const auto& v : slot.scope->allow) add(v, false);
    for (const auto& v : slot.scope->deny) add(v, true);
  });
  return slot.compiled;
}

// Collects the command scopes of the admitted entries, then the plugin's global scope. A page that
// fits two remote patterns brings two entries with the same scope number, and `seen` keeps that
// scope from being listed twice. An entry without a number adds nothing, and an empty result means
// the queries refuse.
std::vector<const AccessControl::CompiledScope*> AccessControl::scopes_of(const Admission& call) const {
  std::vector<const CompiledScope*> out;
  std::vector<std::uint64_t> seen;
  for (const auto& entry : call.entries) {
    if (!entry.scope || std::ranges::find(seen, *entry.scope) != seen.end()) continue;
    seen.push_back(*entry.scope);
    if (auto it = command_slots_.find(*entry.scope); it != command_slots_.end()) out.push_back(&compiled(*it->second));
  }
  if (auto it = global_slots_.find(plugin_of(call.command)); it != global_slots_.end())
    out.push_back(&compiled(*it->second));
  return out;
}

bool AccessControl::allows_path(const Admission& call, const fs::path& path) const {
  std::string normal = normal_path(path);
  if (normal.empty()) return false;
  bool allowed = false;
  for (const auto* scope : scopes_of(call)) {
    if (scope->deny_everything || any_matches(scope->deny_paths, normal)) return false;
    allowed = allowed || any_matches(scope->allow_paths, normal);
  }
  return allowed;
}

// Same rule as allows_path(): a deny in any of the scopes wins, and with no allow match the answer
// is no. A URL that does not parse is refused before the scopes are read.
bool AccessControl::allows_url(const Admission& call, std::string_view url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  auto matches = [&](const std::vector<UrlPattern>& patterns) {
    return std::ranges::any_of(patterns, [&](const UrlPattern& p) { return p.matches(*parsed); });
  };
  bool allowed = false;
  for (const auto* scope : scopes_of(call)) {
    if (scope->deny_everything || matches(scope->deny_urls)) return false;
    allowed = allowed || matches(scope->allow_urls);
  }
  return allowed;
}

Status AccessControl::check_path(const Admission& call, const fs::path& path) const {
  if (allows_path(call, path)) return {};
  return failf("forbidden path: {}", path.string());
}

Status AccessControl::check_url(const Admission& call, std::string_view url) const {
  if (allows_url(call, url)) return {};
  return failf("url not allowed on the configured scope: {}", url);
}

}  // namespace corvanta::shell::grants
