/*
 * Checks a path against the caller's scopes and later opens it without following symbolic links.
 * PathGate::admit reads the argument and passes it to admit_path, which resolves links and yields
 * a CheckedPath. open_checked takes that value, opens its folder and then opens the last component
 * beneath that descriptor. Both steps try openat2 first and share one process-wide flag; once the
 * kernel answers ENOSYS the flag is cleared and they use openat with O_NOFOLLOW.
 */
#include "shell/plugins/path_gate.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Off after the kernel answered that it has no openat2 (or a test turned it off).
std::atomic<bool> g_openat2{true};

int call_openat2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a non-zero mode when nothing is to be created, unlike openat,
  // which ignores it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

bool openat2_missing(int result) {
  // Only ENOSYS leads to the fallback. Other errors, such as ENOENT or ELOOP, are the kernel's
  // real answer and go back to the caller.
  if (result >= 0 || errno != ENOSYS) return false;
  g_openat2 = false;
  return true;
}

// openat without following a link as the last component. An O_PATH descriptor of a link is
// refused as openat2 refuses it.
int open_nofollow(int dirfd, const char* name, int flags, mode_t mode) {
  int fd = ::openat(dirfd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    // With O_DIRECTORY a link can be reported as ENOTDIR. Looking at the entry itself tells a link
    // from an ordinary file, so callers see ELOOP for links on both routes.
    if (errno == ENOTDIR || errno == ELOOP) {
      struct ::stat st {};
      if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    }
    return -1;
  }
  // O_PATH together with O_NOFOLLOW succeeds on a link and opens the link itself, so the type must
  // be checked afterwards.
  if (flags & O_PATH) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
      ::close(fd);
      // Set after close, which may itself change errno.
      errno = ELOOP;
      return -1;
    }
  }
  return fd;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void use_openat2(bool enabled) { g_openat2 = enabled; }

int open_folder(const fs::path& folder) {
  if (!folder.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  if (g_openat2) {
    int fd = call_openat2(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    if (!openat2_missing(fd)) return fd;
  }
  // One component at a time from the root, none of them a link.
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return -1;
  for (const auto& part : folder.relative_path()) {
    const auto& name = part.native();
    if (name.empty() || name == ".") continue;
    // Paths from resolve_path are already normal and hold no ".."; the walk refuses one instead of
    // climbing back up.
    if (name == "..") {
      errno = EINVAL;
      return -1;
    }
    Fd next(open_nofollow(at.get(), name.c_str(), O_PATH | O_DIRECTORY, 0));
    if (!next) return -1;
    // The assignment closes the parent's descriptor, so the walk holds at most two at a time.
    at = std::move(next);
  }
  // Ownership passes to the caller; without release the destructor would close the descriptor on
  // return.
  return at.release();
}

int open_beneath(int folder, std::string_view name, int flags, mode_t mode) {
  const std::string component = name.empty() ? std::string(".") : std::string(name);
  // Checked before either route, so both accept just one component and the name cannot lead out of
  // the folder.
  if (component == ".." || component.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  if (g_openat2) {
    int fd = call_openat2(folder, component.c_str(), flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (!openat2_missing(fd)) return fd;
  }
  return open_nofollow(folder, component.c_str(), flags, mode);
}

int open_checked(const CheckedPath& path, int flags, mode_t mode) {
  // The root has an empty name, so it is opened as the folder and then reopened as "." with the
  // caller's flags, since the first descriptor is O_PATH only.
  Fd folder(open_folder(path.name().empty() ? path.path : path.folder()));
  if (!folder) return -1;
  return open_beneath(folder.get(), path.name(), flags, mode);
}

Result<fs::path> resolve_path(const fs::path& path, LastLink last) {
  if (!path.is_absolute()) return failf("{} is no absolute path", path.string());
  std::error_code ec;
  const auto name = path.filename();
  fs::path resolved;
  // Only the parent is resolved and the name is put back unread, so a link /a/l stays /a/l. An
  // empty name, "." or ".." cannot be kept this way, so the whole path is resolved.
  if (last == LastLink::keep && !name.empty() && name != "." && name != "..") {
    resolved = fs::weakly_canonical(path.parent_path(), ec) / name;
  } else {
    resolved = fs::weakly_canonical(path, ec);
  }
  if (ec) return failf("failed to resolve {}: {} (os error {})", path.string(), ec.message(), ec.value());
  resolved = resolved.lexically_normal();
  // parent_path of "/a/new/" is "/a/new". Left in place, the slash would make CheckedPath::name()
  // empty, as if the path were the root.
  if (resolved.native().size() > 1 && resolved.native().back() == '/') resolved = resolved.parent_path();
  return resolved;
}

Result<CheckedPath> PathGate::admit(const json& args, std::string_view field, std::string_view command,
                                    const Caller& caller, LastLink last) const {
  auto named = CORVANTA_TRY(path_argument(args, field, command, host_->access().variables()));
  return admit_path(named, command, caller, last, args);
}

Result<CheckedPath> PathGate::admit_path(const fs::path& named, std::string_view command, const Caller& caller,
                                         LastLink last, const json& args) const {
  const auto forbidden = [&] { return failf("forbidden path: {}", named.string()); };
  if (has_control_character(named.native())) return forbidden();
  if (!named.is_absolute()) return forbidden();
  auto resolved = CORVANTA_TRY(resolve_path(named, last));
  const auto& access = host_->access();
  auto admission = CORVANTA_TRY(access.admit(command, grants::Caller{caller.window, caller.window, caller.page}));
  // Both the path as named and where it leads must lie in the scopes: a link inside a scope
  // carries nothing outside it.
  const bool in_scope = access.allows_path(admission, named) && access.allows_path(admission, resolved);
  // The user's picks are consulted only after the scopes have refused, so they can widen access
  // but not narrow it.
  if (!in_scope && !host_->write_admissions().admits_call(command, args, named, resolved)) return forbidden();
  return CheckedPath{std::move(resolved), named};
}

}  // namespace corvanta::shell::plugins
