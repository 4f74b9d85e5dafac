/*
 * Builds desktop entries and makes a program the default handler of URL schemes by editing the
 * user's mimeapps.list. register_schemes drives the work: it escapes the command, writes the
 * entry, then reads the list, passes its text through updated_mimeapps_list and writes the result
 * back. The list is edited as groups of raw lines instead of being parsed into keys, which is how
 * comments and unrelated settings survive. Both files go through write_entry_file, which leaves a
 * file alone when its text would not change.
 */
#include "platform/xdg_desktop_entry.hpp"

#include <algorithm>
#include <system_error>

#include "base/fs_util.hpp"
#include "base/process_env.hpp"

namespace corvanta::platform::xdg {
namespace {

fs::path home() {
  if (auto h = process_env::get("HOME"); h && !h->empty()) return *h;
  return "/tmp";
}

fs::path xdg_base(const char* variable, const char* below_home) {
  if (auto v = process_env::get(variable); v && !v->empty() && fs::path(*v).is_absolute()) return *v;
  return home() / below_home;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// mimeapps.list as lines grouped under their "[Group]" headers; text before the first header
// sits in a group with an empty name.
struct Group {
  std::string name;
  std::vector<std::string> lines;  // the header line first (except for the preamble)
};

// Starts with one unnamed group, so groups.back() is valid even for empty input or text before a
// header. Lines are stored untrimmed, header included, so joining them again reproduces the text;
// only a missing final newline gets added.
std::vector<Group> parse_groups(std::string_view text) {
  std::vector<Group> groups{Group{}};
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto t = trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      groups.push_back(Group{std::string(t.substr(1, t.size() - 2)), {}});
    }
    groups.back().lines.emplace_back(line);
  }
  return groups;
}

// The value of `key=` on a line, if the line sets that key.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  // Splits at the first '=', so a value may contain more of them. A commented line such as "# a=b"
  // yields the key "# a" and does not match "a".
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  if (trim(line.substr(0, eq)) != key) return std::nullopt;
  return trim(line.substr(eq + 1));
}

// Empty items are dropped, so "a.desktop;;b.desktop;" gives two items and the usual trailing
// semicolon adds none.
std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    auto semi = value.find(';');
    auto item = trim(value.substr(0, semi));
    if (!item.empty()) out.emplace_back(item);
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return out;
}

// The returned reference points into the vector, so it holds only until another group is added.
// Fetch it again for each key, as updated_mimeapps_list does.
Group& group_named(std::vector<Group>& groups, std::string_view name) {
  for (auto& g : groups)
    if (g.name == name) return g;
  // A new group is set off from the one before it by a blank line.
  auto& last = groups.back().lines;
  // An empty preamble gets no blank line, so a list created from nothing starts directly with its
  // first header.
  if (!last.empty() && !trim(last.back()).empty()) last.emplace_back();
  groups.push_back(Group{std::string(name), {"[" + std::string(name) + "]"}});
  return groups.back();
}

// Sets `key` in the group to the value `make(old value)`; a new key goes after the group's
// last non-blank line.
template <typename F>
void set_key(Group& group, std::string_view key, F make) {
  for (auto& line : group.lines) {
    if (auto v = value_of(line, key)) {
      // The old value is a view into this same line, so it is copied and the new text completed
      // before the assignment overwrites it.
      line = std::string(key) + "=" + make(std::string(*v));
      return;
    }
  }
  // Steps back over trailing blank lines so the new key stays with its group and the gap before
  // the next header is kept. The header itself is not blank and stops the walk.
  auto at = group.lines.end();
  while (at != group.lines.begin() && trim(*(at - 1)).empty()) --at;
  group.lines.insert(at, std::string(key) + "=" + make(std::string()));
}

std::string io_failure(const fs::path& path, const std::error_code& ec) {
  return "could not write " + path.string() + ": " + ec.message();
}

}  // namespace

fs::path config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> current_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("could not find the program's executable: {}", ec.message());
  return exe;
}

// Applies two layers of escaping, quoting first and string escapes second. For example, /opt/a$b
// 100% becomes "/opt/a\$b 100%%" with its quotes, and then "/opt/a\\$b 100%%" in the file.
Result<std::string> exec_argument(std::string_view argument) {
  // An empty argument must be written as a pair of quotes, or it would vanish from the command
  // line.
  bool needs_quotes = argument.empty();
  std::string quoted;
  for (char c : argument) {
    // Where char is signed, UTF-8 bytes are negative and would pass for control characters without
    // this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("a launcher cannot carry an argument with control characters");
    switch (c) {
      case '"': case '`': case '$': case '\\':
        quoted += '\\';
        needs_quotes = true;
        break;
      case ' ': case '\'': case '>': case '<': case '~': case '|': case '&': case ';':
      case '*': case '?': case '#': case '(': case ')':
        needs_quotes = true;
        break;
      default:
        break;
    }
    // A literal percent sign is written twice, quoted or not.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted = "\"" + quoted + "\"";
  // The general string escapes apply on top of the quoting: every backslash is doubled again.
  return escape_value(quoted);
}

// Works in a single pass, so the backslashes it adds are not escaped again.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text = "[Desktop Entry]\n";
  for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
  return text;
}

Status write_entry_file(const fs::path& path, std::string_view text) {
  // A file that cannot be read counts as different, so the write is still tried and reports its
  // own error.
  if (auto current = fs_util::read_file(path); current && *current == text) return {};
  if (auto made = fs_util::create_dirs(path.parent_path()); !made) return fail(io_failure(path, made.error().code()));
  if (auto written = fs_util::write_atomic(path, text); !written) return fail(io_failure(path, written.error().code()));
  return {};
}

fs::path scheme_handler_entry_path(std::string_view identifier) {
  return data_home() / "applications" / (std::string(identifier) + ".desktop");
}

fs::path mimeapps_list_path() { return config_home() / "mimeapps.list"; }

std::string updated_mimeapps_list(std::string_view current, const std::vector<std::string>& mime_types,
                                  std::string_view desktop_file) {
  auto groups = parse_groups(current);
  const std::string ours(desktop_file);
  for (const auto& mime : mime_types) {
    set_key(group_named(groups, "Default Applications"), mime, [&](const std::string&) { return ours; });
    // Moves our entry to the front without duplicating it: with ours.desktop, an old value
    // "b.desktop;ours.desktop;" becomes "ours.desktop;b.desktop;". Running it again gives the same
    // text, so a repeated registration leaves the file untouched.
    set_key(group_named(groups, "Added Associations"), mime, [&](const std::string& old) {
      std::string list = ours + ";";
      for (const auto& item : split_list(old))
        if (item != ours) list += item + ";";
      return list;
    });
  }
  std::string out;
  for (const auto& g : groups)
    for (const auto& line : g.lines) out += line + "\n";
  return out;
}

Status register_schemes(const SchemeHandler& handler) {
  auto exe = exec_argument(handler.executable.string());
  if (!exe) return std::unexpected(exe.error());
  std::string mime_list;
  std::vector<std::string> mime_types;
  for (const auto& scheme : handler.schemes) {
    mime_types.push_back("x-scheme-handler/" + scheme);
    mime_list += mime_types.back() + ";";
  }
  const std::string file_name = handler.identifier + ".desktop";
  auto entry = desktop_entry_text({
      {"Type", "Application"},
      {"Version", "1.5"},
      {"Name", escape_value(handler.name)},
      {"Exec", *exe + " %u"},
      {"Terminal", "false"},
      {"MimeType", mime_list},
  });
  // The entry is written before the list, so a failure here leaves no new default that points at a
  // missing entry.
  CORVANTA_TRY_VOID(write_entry_file(scheme_handler_entry_path(handler.identifier), entry));

  auto list_path = mimeapps_list_path();
  // A symlinked mimeapps.list (kept with the user's dotfiles) is updated where it points.
  std::error_code ec;
  // Replacing the link's own path would put a plain file where the link was and leave its target
  // outdated.
  if (fs::is_symlink(list_path, ec)) {
    auto target = fs::canonical(list_path, ec);
    if (!ec) list_path = target;
  }
  std::string current;
  // A missing list is treated as empty. Any other read failure must stop here, because going on
  // would replace the user's associations with ours alone.
  if (auto read = fs_util::read_file(list_path)) current = std::move(*read);
  else if (read.error().code() != std::errc::no_such_file_or_directory)
    return failf("could not read {}: {}", list_path.string(), read.error().message());
  return write_entry_file(list_path, updated_mimeapps_list(current, mime_types, file_name));
}

}  // namespace corvanta::platform::xdg
