/*
 * Reads processes from /proc and keeps them as a list sorted by pid. A full refresh rebuilds and
 * sorts the list, while a refresh of one pid replaces, inserts or erases a single entry in place.
 * Lookups are binary searches, so they depend on both keeping that order. A process may exit
 * between listing and reading; it is then left out, not treated as an error.
 */
#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <string_view>

namespace corvanta::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before data arrives; the call is repeated so the text is not
    // cut short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<ProcessEntry> read_process(std::uint32_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  // "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses, so it ends at the
  // last closing parenthesis.
  auto stat = read_small_file(dir + "/stat");
  if (!stat) return std::nullopt;
  auto open_paren = stat->find('(');
  auto close_paren = stat->rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren) return std::nullopt;

  ProcessEntry e;
  e.pid = pid;
  std::string comm = stat->substr(open_paren + 1, close_paren - open_paren - 1);
  std::string_view rest(*stat);
  // Skips the parenthesis and the blank after it. In "7 (a b) S 1 7 0" the last parenthesis is at
  // 6, so rest starts at 8 with "S" and the three fields are S, 1 and 7. The min keeps a line that
  // ends early from running past its end.
  rest.remove_prefix(std::min(rest.size(), close_paren + 2));
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 3) {
    auto blank = rest.find(' ');
    fields.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  }
  if (fields.size() < 3 || fields[0].empty()) return std::nullopt;
  e.state = fields[0][0];
  // An unreadable parent id becomes 0, while an unreadable group stays empty.
  e.parent = parse_u32(fields[1]).value_or(0);
  e.group = parse_u32(fields[2]);

  std::error_code ec;
  auto exe = fs::read_symlink(dir + "/exe", ec);
  if (!ec) {
    std::string text = exe.native();
    // A running program whose file was replaced or removed keeps its old name plus this mark.
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    e.executable = text;
    e.name = file_name_of(text);
  } else if (auto cmdline = read_small_file(dir + "/cmdline"); cmdline && !cmdline->empty()) {
    // Arguments in cmdline are separated by NUL bytes, so the first word ends at the first one.
    std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
    e.name = file_name_of(argv0);
  }
  // Reached with an empty name when the link is unreadable and the command line is empty, as for a
  // kernel thread.
  if (e.name.empty()) e.name = comm;
  return e;
}

// Only tests that /proc can be opened. The table returned is empty until refresh() or
// refresh_pid() fills it.
Result<ProcessTable> ProcessTable::open() {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return failf("cannot read /proc: {}", std::strerror(errno));
  ::closedir(d);
  return ProcessTable();
}

void ProcessTable::refresh() {
  entries_.clear();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return;
  while (auto* ent = ::readdir(d)) {
    auto pid = parse_u32(ent->d_name);
    // Entries such as "self" or "meminfo" are not numbers and are skipped.
    if (!pid) continue;
    if (auto e = read_process(*pid)) entries_.push_back(std::move(*e));
  }
  ::closedir(d);
  // readdir promises no order, and find() and refresh_pid() search by halves.
  std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
}

bool ProcessTable::refresh_pid(std::uint32_t pid) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), pid, [](const auto& e, std::uint32_t p) { return e.pid < p; });
  bool present = it != entries_.end() && it->pid == pid;
  auto fresh = read_process(pid);
  // The position found above is also the insertion point: with pids 10 and 30, pid 20 lands before
  // 30 and the order holds.
  if (fresh && present) *it = std::move(*fresh);
  else if (fresh) entries_.insert(it, std::move(*fresh));
  else if (present) entries_.erase(it);
  return fresh.has_value();
}

// The pointer refers into entries_, so the next refresh() or refresh_pid() may invalidate it.
const ProcessEntry* ProcessTable::find(std::uint32_t pid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), pid, [](const auto& e, std::uint32_t p) { return e.pid < p; });
  return it != entries_.end() && it->pid == pid ? &*it : nullptr;
}

}  // namespace corvanta::platform
