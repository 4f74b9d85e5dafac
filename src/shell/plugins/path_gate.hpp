// The one gate every path of a file-system command passes before the command touches it. The
// gate reads the path argument (refusing control characters), joins it to the base folder,
// resolves the symbolic links of its existing part and checks both the path as named and the
// resolved path against the call's scopes; the command body gets only the resolved path.
//
// The body then opens what it works on beneath the resolved folder (`openat2` with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has it, a walk of the folder's
// components with O_NOFOLLOW where it has not), so a component swapped for a link between the
// check and the use is refused instead of followed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether a link that is the path's last component is followed (read, write, stat) or taken as
// itself (lstat, exists, remove, rename).
enum class LastLink { follow, keep };

// A path the gate admitted: absolute and lexically normal, with no link in its folder part, and
// none as its last component when that is followed. `named` is the path as the page named it
// (joined to its base folder), for error texts.
struct CheckedPath {
  std::filesystem::path path;
  std::filesystem::path named;

  std::filesystem::path folder() const { return path.parent_path(); }
  // The last component; empty for the root folder.
  std::string name() const { return path.filename().string(); }
};

class PathGate {
 public:
  explicit PathGate(PluginHost& host) : host_(&host) {}

  // The text argument `field` of a call of `command` (joined to `options.baseDir`), resolved
  // and checked. Fails with the command table's argument texts, or "forbidden path: <path>".
  Result<CheckedPath> admit(const nlohmann::json& args, std::string_view field, std::string_view command,
                            const Caller& caller, LastLink last) const;
  // The same for a path already joined to its base folder (`args`: the call's, for its options).
  Result<CheckedPath> admit_path(const std::filesystem::path& named, std::string_view command, const Caller& caller,
                                 LastLink last, const nlohmann::json& args = nlohmann::json::object()) const;

 private:
  PluginHost* host_;
};

// Resolves the links of the existing part of an absolute path; a link as the last component
// only when `last` is follow. Fails for a relative path.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path, LastLink last);

// The descriptors below answer -1 with errno set on failure.
// The folder, opened (O_PATH) without following any link on the way.
int open_folder(const std::filesystem::path& folder);
// `name` (one component, or empty for the folder itself) opened beneath the folder descriptor
// without following a link. `mode` counts only with O_CREAT.
int open_beneath(int folder, std::string_view name, int flags, mode_t mode = 0);
// Both steps for a checked path.
int open_checked(const CheckedPath& path, int flags, mode_t mode = 0);

// Tests: turn the use of openat2 off (and on again) to exercise the walk that replaces it.
void use_openat2(bool enabled);

}  // namespace corvanta::shell::plugins
