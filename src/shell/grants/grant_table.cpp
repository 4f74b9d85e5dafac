/*
 * Turns the embedded grant and its permission manifests into the lookup table used for access
 * checks. build_grant_table() parses the documents and passes them to resolve_grant(), which runs
 * resolve() and turns JSON exceptions into failures. resolve() expands each granted item through
 * Resolver into leaves, then files their commands under "plugin:<plugin>|<command>" keys and their
 * scopes by number or by plugin. An unknown name or a bad label or page pattern fails the whole
 * build rather than being skipped.
 */
#include "shell/grants/grant_table.hpp"

#include <algorithm>

#include "shell/grants/capability_documents.hpp"

namespace corvanta::shell::grants {
using nlohmann::json;

namespace {

constexpr std::string_view kCorePrefix = "core:";

// One permission reached by expanding a grant item.
struct Leaf {
  std::string plugin;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  Scope scope;
};

// A missing key gives an empty list. An element that is no text makes get() throw, which
// resolve_grant() catches.
std::vector<std::string> texts(const json& doc, std::string_view key) {
  std::vector<std::string> out;
  if (doc.is_object() && doc.contains(key))
    for (const auto& v : doc.at(key)) out.push_back(v.get<std::string>());
  return out;
}

// Copies the values unread; their shape is not checked here.
std::vector<json> values(const json& doc, std::string_view key) {
  std::vector<json> out;
  if (doc.is_object() && doc.contains(key))
    for (const auto& v : doc.at(key)) out.push_back(v);
  return out;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Expands names depth first. stack_ holds the sets now being expanded, so a set may appear twice
// side by side but not inside itself. A failure returns before pop_back(), so a Resolver is
// finished after its first failure.
class Resolver {
 public:
  explicit Resolver(const std::map<std::string, json>& manifests) : manifests_(manifests) {}

  Status expand(std::string_view name, std::string_view within, std::vector<Leaf>& out) {
    // Splits at the last colon, since manifest names may hold one: "core:window:allow-close" is
    // "allow-close" in "core:window". A name without a colon belongs to the manifest whose set
    // lists it.
    auto colon = name.rfind(':');
    std::string manifest_name(colon == std::string_view::npos ? within : name.substr(0, colon));
    std::string id(colon == std::string_view::npos ? name : name.substr(colon + 1));
    auto m = manifests_.find(manifest_name);
    if (m == manifests_.end()) return failf("unknown permission manifest `{}` (in `{}`)", manifest_name, name);
    const json& manifest = m->second;
    std::string full = manifest_name + ":" + id;
    if (std::ranges::find(stack_, full) != stack_.end()) return failf("permission set `{}` contains itself", full);

    std::vector<std::string> members;
    // The lookup order is the default list, then the sets, then single permissions. A manifest
    // without a default list adds nothing and does not fail.
    if (id == "default") {
      members = texts(manifest, "default");
    } else if (manifest.contains("sets") && manifest.at("sets").contains(id)) {
      for (const auto& v : manifest.at("sets").at(id)) members.push_back(v.get<std::string>());
    } else {
      return leaf(manifest_name, manifest, id, out);
    }
    stack_.push_back(full);
    for (const auto& member : members) CORVANTA_TRY_VOID(expand(member, manifest_name, out));
    stack_.pop_back();
    return {};
  }

 private:
  static Status leaf(const std::string& manifest_name, const json& manifest, const std::string& id,
                     std::vector<Leaf>& out) {
    Leaf leaf;
    // The prefix is dropped because command keys do not carry it: "core:window" becomes "window",
    // as in "plugin:window|close".
    leaf.plugin = manifest_name.starts_with(kCorePrefix) ? manifest_name.substr(kCorePrefix.size()) : manifest_name;
    // A permission written out in the manifest comes before the generated names, so it can
    // redefine an `allow-` or `deny-` identifier.
    if (manifest.contains("permissions") && manifest.at("permissions").contains(id)) {
      const json& p = manifest.at("permissions").at(id);
      if (p.contains("commands")) {
        leaf.allow = texts(p.at("commands"), "allow");
        leaf.deny = texts(p.at("commands"), "deny");
      }
      if (p.contains("scope")) {
        leaf.scope.allow = values(p.at("scope"), "allow");
        leaf.scope.deny = values(p.at("scope"), "deny");
      }
      out.push_back(std::move(leaf));
      return {};
    }
    // Every command has `allow-<command>` and `deny-<command>`, written with dashes.
    for (std::string_view prefix : {"allow-", "deny-"}) {
      if (!id.starts_with(prefix)) continue;
      std::string command = id.substr(prefix.size());
      // "allow-read-text-file" becomes "read_text_file". The result must be in the manifest's
      // command list; otherwise the loop ends and the name is reported as unknown.
      std::ranges::replace(command, '-', '_');
      auto commands = texts(manifest, "commands");
      if (std::ranges::find(commands, command) == commands.end()) break;
      (prefix == "allow-" ? leaf.allow : leaf.deny).push_back(command);
      out.push_back(std::move(leaf));
      return {};
    }
    return failf("unknown permission `{}:{}`", manifest_name, id);
  }

  const std::map<std::string, json>& manifests_;
  std::vector<std::string> stack_;
};

Result<std::vector<Glob>> label_patterns(const json& grant, std::string_view key) {
  std::vector<Glob> out;
  for (const auto& text : texts(grant, key)) {
    auto glob = Glob::compile(text);
    if (!glob) return failf("invalid {} label pattern: {}", key == "windows" ? "window" : "web view", glob.error().message());
    out.push_back(std::move(*glob));
  }
  return out;
}

Result<GrantTable> resolve(const json& grant, const std::map<std::string, json>& manifests) {
  GrantEntry base;
  base.windows = CORVANTA_TRY(label_patterns(grant, "windows"));
  base.webviews = CORVANTA_TRY(label_patterns(grant, "webviews"));
  // One context per kind of page: local pages unless switched off, plus one for each remote
  // pattern. All share the same label patterns.
  std::vector<GrantEntry> contexts;
  if (grant.value("local", true)) contexts.push_back(base);
  for (const auto& url : texts(grant, "remote")) {
    auto pattern = UrlPattern::compile(url);
    if (!pattern) return failf("invalid remote page pattern: {}", pattern.error().message());
    contexts.push_back(base);
    contexts.back().remote = std::move(*pattern);
  }

  GrantTable table;
  std::uint64_t next_scope = 1;
  Resolver resolver(manifests);
  for (const auto& item : grant.at("permissions")) {
    std::string identifier = item.is_string() ? item.get<std::string>() : item.at("identifier").get<std::string>();
    // An item may be a plain text; values() then finds no object and gives empty lists.
    Scope extra{values(item, "allow"), values(item, "deny")};
    std::vector<Leaf> leaves;
    CORVANTA_TRY_VOID(resolver.expand(identifier, {}, leaves));
    for (auto& leaf : leaves) {
      // The item's own scope values go to each leaf it expands to, so values set beside a set's
      // name reach all members of that set.
      Scope scope = extra;
      append(scope.allow, leaf.scope.allow);
      append(scope.deny, leaf.scope.deny);
      bool scoped = !scope.allow.empty() || !scope.deny.empty();
      // A leaf without commands has no entry to carry a number, so its values join the plugin's
      // global scope, including those taken from the item.
      if (leaf.allow.empty() && leaf.deny.empty()) {
        if (!scoped) continue;
        auto& global = table.global_scopes[leaf.plugin];
        append(global.allow, scope.allow);
        append(global.deny, scope.deny);
        continue;
      }
      std::optional<std::uint64_t> number;
      // `scoped` was worked out earlier because the scope is moved away here. Without a number the
      // entries bring no command scope of their own.
      if (scoped) {
        number = next_scope++;
        table.command_scopes[*number] = std::move(scope);
      }
      // Adds one entry per command and context, all with the leaf's scope number. Two commands in
      // three contexts give six entries under two keys.
      auto add = [&](CommandEntries& to, const std::vector<std::string>& commands) {
        for (const auto& command : commands)
          for (const auto& context : contexts) {
            auto& entries = to[fmt::format("plugin:{}|{}", leaf.plugin, command)];
            entries.push_back(context);
            entries.back().scope = number;
          }
      };
      add(table.allowed, leaf.allow);
      add(table.denied, leaf.deny);
    }
  }
  return table;
}

}  // namespace

// Counts entries, not commands: a command granted in three contexts counts three times.
std::size_t GrantTable::allowed_entry_count() const {
  std::size_t n = 0;
  for (const auto& [key, entries] : allowed) n += entries.size();
  return n;
}

// "plugin:fs|read_file" gives "fs"; a bare name or a key without '|' gives empty text. The view
// points into the argument, which must outlive it.
std::string_view plugin_of(std::string_view command_key) {
  if (!command_key.starts_with("plugin:")) return {};
  command_key.remove_prefix(7);
  auto bar = command_key.find('|');
  return bar == std::string_view::npos ? std::string_view() : command_key.substr(0, bar);
}

Result<GrantTable> resolve_grant(const json& grant, const std::map<std::string, json>& manifests) {
  try {
    return resolve(grant, manifests);
  } catch (const json::exception& e) {
    return failf("malformed access-control grant: {}", e.what());
  }
}

Result<GrantTable> build_grant_table() {
  std::optional<json> grant;
  std::map<std::string, json> manifests;
  for (const auto& doc : capability_documents()) {
    // Parsing happens outside the try block of resolve_grant(), so errors come back as a discarded
    // value instead of an exception.
    json parsed = json::parse(doc.text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return failf("capability document {} is no JSON object", doc.name);
    if (doc.name == "default.json") {
      grant = std::move(parsed);
    } else if (doc.name.starts_with("permissions/")) {
      if (!parsed.contains("name") || !parsed["name"].is_string())
        return failf("permission manifest {} has no name", doc.name);
      // The name is copied out first because `parsed` is moved into the map on the next line.
      // Manifests are keyed by this name, not by their file path.
      std::string name = parsed["name"].get<std::string>();
      if (!manifests.emplace(name, std::move(parsed)).second)
        return failf("permission manifest `{}` is defined twice", name);
    }
  }
  if (!grant) return fail("the access-control grant default.json is missing");
  return resolve_grant(*grant, manifests);
}

}  // namespace corvanta::shell::grants
