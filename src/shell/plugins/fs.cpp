/*
 * Carries out the page's file commands with POSIX descriptors. A command that names a path first
 * has it admitted by the PathGate and then reaches it through open_checked or a descriptor of its
 * folder. Commands that open or watch something store a handle in the host's resources and answer
 * its id, and later calls find the handle by that id. Failures travel through errno into
 * io_error_text, so errno has to survive from the failing call to the report. install registers
 * both groups of commands and, after a success, tells the host's write admissions which files were
 * written or removed.
 */
#include "shell/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "shell/plugins/bytes.hpp"
#include "shell/plugins/fs_watch.hpp"
#include "shell/plugins/path_gate.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxRead = 16 * 1024 * 1024;  // one `read` answers at most this much

// Reads errno at the moment of the call, so nothing that may change errno should come between the
// failing system call and this.
std::error_code last_error() { return {errno, std::system_category()}; }

// Whole milliseconds since the epoch, the rest cut off: 1 s and 500,900,000 ns give 1500. A time
// of exactly zero counts as not known and gives nothing.
std::optional<std::int64_t> millis(const struct timespec& t) {
  if (t.tv_sec == 0 && t.tv_nsec == 0) return std::nullopt;
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

json time_or_null(const struct timespec& t) {
  auto ms = millis(t);
  return ms ? json(*ms) : json(nullptr);
}

// Options of a call, an empty object when there are none.
json options_of(const json& args) {
  auto it = args.is_object() ? args.find("options") : args.end();
  return it != args.end() && it->is_object() ? *it : json::object();
}

// A value of another type counts as absent: {"append": 1} gives the fallback, not true.
bool flag(const json& options, const char* name, bool fallback = false) {
  auto it = options.find(name);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Keeps the permission, set-id and sticky bits and drops the file type: 33188 (octal 100644)
// becomes 0644. A negative or non-numeric mode is ignored, not refused.
std::optional<mode_t> mode_of(const json& options) {
  auto it = options.find("mode");
  if (it == options.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<mode_t>(it->get<std::uint64_t>() & 07777);
}

std::unexpected<Error> io_reject(std::string_view what, const fs::path& path) {
  return reject(io_error_text(what, path, last_error()));
}

// An open file of the page.
struct FileHandle {
  FileHandle(Fd descriptor, fs::path p) : fd(std::move(descriptor)), path(std::move(p)) {}
  Fd fd;
  fs::path path;
  // Held during a read, write, seek or resize, since calls on the same id share one file position.
  std::mutex mutex;
};

// A text file read line by line.
struct LineReader {
  Fd fd;
  fs::path path;
  std::string buffer;
  bool at_end = false;
  std::mutex mutex;

  // The next line without its line end; nothing at the end of the file.
  Result<std::optional<std::string>> next() {
    // Looks for a full line in the buffer before reading more. "a\nb" gives "a", then "b" once the
    // end is seen, then nothing; an empty line comes back as an empty text, which differs from
    // nothing.
    for (;;) {
      if (auto newline = buffer.find('\n'); newline != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        return line;
      }
      if (at_end) {
        if (buffer.empty()) return std::optional<std::string>();
        return std::exchange(buffer, {});
      }
      char chunk[65536];
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(io_error_text("read file", path, last_error()));
      if (n == 0) at_end = true;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

struct WatchHandle {
  std::unique_ptr<Watcher> watcher;
};

// What every command of the plugin works with.
struct FsPlugin {
  PluginHost* host;
  PathGate gate;

  template <typename T>
  Result<std::shared_ptr<T>> handle(Resources::Id rid) const {
    // The caller gets a share of the handle, so the descriptor stays open during the call even if
    // the id is removed meanwhile.
    auto found = host->resources().get<T>(rid);
    if (!found) return failf("no open file under the id {}", rid);
    return found;
  }
};

// ---- descriptors beneath checked folders ---------------------------------------------------

// The folder a checked path's last component lives in (the root folder for "/").
Fd folder_of(const CheckedPath& p) { return Fd(open_folder(p.name().empty() ? p.path : p.folder())); }
// Goes with folder_of: for "/a/b" the pair is the folder /a and "b"; for "/" it is the root folder
// and ".", so the calls relative to a folder still have a name to work on.
std::string leaf_of(const CheckedPath& p) { return p.name().empty() ? std::string(".") : p.name(); }

// ENOTDIR counts too: below a plain file nothing can exist, as in /a.txt/b.
bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// Turns the page's options into open flags. Reading is the default only while nothing asks for
// writing: {} gives O_RDONLY, append alone gives O_WRONLY with O_APPEND, read and append give
// O_RDWR with O_APPEND. createNew implies create, because O_EXCL has its meaning only together
// with O_CREAT.
int open_flags(const json& options) {
  bool append = flag(options, "append");
  bool write = flag(options, "write") || append;
  bool read = flag(options, "read", !write);
  bool create_new = flag(options, "createNew");
  bool create = flag(options, "create") || create_new;
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (flag(options, "truncate")) flags |= O_TRUNC;
  if (create) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  return flags;
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  // write may take fewer bytes than offered; the rest is offered again until none is left. Being
  // interrupted by a signal is no failure.
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text("write file", path, last_error()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_all(int fd, const fs::path& path) {
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_text("read file", path, last_error()));
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// The names in an open folder (without "." and ".."). Takes the descriptor.
Result<std::vector<std::string>> names_in(Fd folder, const fs::path& path, std::string_view what) {
  DIR* dir = ::fdopendir(folder.get());
  if (!dir) return fail(io_error_text(what, path, last_error()));
  // The stream owns the descriptor from here and closedir closes it, so the Fd has to let go;
  // after a failed fdopendir the Fd still closes it.
  folder.release();
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // be zero before the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return fail(io_error_text(what, path, last_error()));
  }
  return names;
}

// Removes `name` in `parent` and, for a folder, everything below it; links are removed, never
// followed. -1 with errno set on failure.
int remove_tree(int parent, const std::string& name) {
  struct ::stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0);
  // Stays open as the parent for the children. They are reached through it and not by a path, so a
  // folder renamed meanwhile does not redirect the walk.
  Fd folder(open_beneath(parent, name, O_RDONLY | O_DIRECTORY));
  if (!folder) return -1;
  // names_in uses up the descriptor it gets, so it is given a duplicate.
  Fd walk(::dup(folder.get()));
  auto names = names_in(std::move(walk), name, "remove");
  if (!names) return -1;
  // The names were all collected before the first removal, so the listing is not disturbed. A
  // folder can be removed only when empty, hence the children first; the first failure stops the
  // walk, and what was removed by then stays removed.
  for (const auto& child : *names)
    if (remove_tree(folder.get(), child) != 0) return -1;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The bytes of the regular files in an open folder and below it; links are not followed.
Result<std::uint64_t> size_below(Fd folder, const fs::path& path) {
  Fd walk(::dup(folder.get()));
  auto names = CORVANTA_TRY(names_in(std::move(walk), path, "get the size of"));
  std::uint64_t total = 0;
  for (const auto& name : names) {
    struct ::stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(io_error_text("get the size of", path / name, last_error()));
    // Folders and links add nothing themselves: a folder with a 10-byte file, a link and a
    // subfolder holding 5 bytes gives 15.
    if (S_ISREG(st.st_mode)) total += std::uint64_t(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    Fd child(open_beneath(folder.get(), name, O_RDONLY | O_DIRECTORY));
    if (!child) return fail(io_error_text("get the size of", path / name, last_error()));
    total += CORVANTA_TRY(size_below(std::move(child), path / name));
  }
  return total;
}

// write_file and write_text_file.
Status write_whole(const CheckedPath& p, std::string_view bytes, const json& options) {
  // There are two ways to write: append and createNew go straight to the name, anything else
  // through a temporary file. create is on unless the page turns it off, so by default a missing
  // file is made.
  const bool append = flag(options, "append");
  const bool create_new = flag(options, "createNew");
  const bool create = flag(options, "create", true) || create_new;
  const auto mode = mode_of(options);
  // The error text takes its cause from errno, so the code is put there first; that also lets the
  // checks below report a reason of their own, such as EEXIST.
  const auto failure = [&](int error) {
    errno = error;
    return fail(io_error_text("write file", p.named, last_error()));
  };
  if (p.name().empty()) return failure(EISDIR);
  Fd folder = folder_of(p);
  if (!folder) return failure(errno);
  const std::string name = p.name();
  struct ::stat st {};
  const bool exists = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return failure(errno);
  if (!exists && !create) return failure(ENOENT);
  if (exists && create_new) return failure(EEXIST);
  // Appending has to keep what is there. createNew relies on O_EXCL, which fails if the name has
  // appeared since the check above.
  if (append || create_new) {
    int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0) | (create_new ? O_EXCL : 0);
    Fd file(open_beneath(folder.get(), name, flags, mode.value_or(0666)));
    if (!file) return failure(errno);
    return write_all(file.get(), bytes, p.named);
  }
  // A whole file goes to a temporary name beside it and is renamed into place: readers see the
  // old file or the new one, never a part. It keeps the old file's permissions unless `mode`
  // is given.
  static std::atomic<unsigned> counter{0};
  const mode_t bits = mode ? *mode : exists ? (st.st_mode & 07777) : 0644;
  // Lies in the same folder because a rename works only within one file system. For a.txt in
  // process 42 the first name is .a.txt.tmp-42-0; the counter keeps parallel calls apart, and
  // O_EXCL refuses a leftover of the same name.
  const std::string temporary = fmt::format(".{}.tmp-{}-{}", name, ::getpid(), counter++);
  Fd file(open_beneath(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, bits));
  if (!file) return failure(errno);
  auto written = write_all(file.get(), bytes, p.named);
  int error = 0;
  // The steps run in order, each one only if those before it went well. fchmod is needed because
  // the umask cuts the bits passed at opening. fsync comes before the rename, so the name does not
  // point at content that has not reached the disk. close is checked because some file systems
  // report a failed write only then.
  if (written && ::fchmod(file.get(), bits) != 0) error = errno;
  if (written && !error && ::fsync(file.get()) != 0) error = errno;
  if (written && !error && ::close(file.release()) != 0) error = errno;
  if (written && !error && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) error = errno;
  // error already holds the cause, as removing the temporary file may change errno.
  if (!written || error) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    if (!written) return written;
    return failure(error);
  }
  return {};
}

// ---- the commands that name a path ---------------------------------------------------------

using PathCommand = Answer (*)(const FsPlugin&, std::string_view key, const json& args, const Caller&);

// Admits the path in the given field and binds it to var, or leaves the enclosing function with
// the rejection. It expects fsp, args, key and caller in scope, and var refers into var_admitted,
// which lives to the end of the block. Commands about the name itself, such as remove and rename,
// pass LastLink::keep; commands about the content behind it pass LastLink::follow.
#define CORVANTA_ADMIT(var, field, last)                                   \
  auto var##_admitted = fsp.gate.admit(args, field, key, caller, last);   \
  if (!var##_admitted) return reject(var##_admitted.error().message());     \
  const CheckedPath& var = *var##_admitted

Answer exists(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::keep);
  Fd folder = folder_of(p);
  struct ::stat st {};
  if (folder && ::fstatat(folder.get(), leaf_of(p).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return ok(true);
  // errno comes from whichever call failed, so a missing parent folder also answers false. Other
  // causes, such as no permission, are reported, since they leave the question open.
  if (is_absent(errno)) return ok(false);
  return io_reject("check the existence of", p.named);
}

Answer stat(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  // O_PATH gives a descriptor for looking only, so the file itself need not be readable.
  Fd file(open_checked(p, O_PATH));
  struct ::stat st {};
  if (!file || ::fstat(file.get(), &st) != 0) return io_reject("get the status of", p.named);
  return ok(file_info(st));
}

Answer lstat(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::keep);
  Fd folder = folder_of(p);
  struct ::stat st {};
  if (!folder || ::fstatat(folder.get(), leaf_of(p).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return io_reject("get the status of", p.named);
  return ok(file_info(st));
}

Answer size(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::keep);
  Fd folder = folder_of(p);
  struct ::stat st {};
  if (!folder || ::fstatat(folder.get(), leaf_of(p).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return io_reject("get the size of", p.named);
  // A single file answers its length; links, devices and the like answer 0.
  if (!S_ISDIR(st.st_mode)) return ok(S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0);
  Fd dir(open_beneath(folder.get(), leaf_of(p), O_RDONLY | O_DIRECTORY));
  if (!dir) return io_reject("get the size of", p.named);
  auto total = size_below(std::move(dir), p.named);
  return total ? ok(*total) : reject(total.error().message());
}

Answer read_file_bytes(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller, bool text) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  Fd file(open_checked(p, O_RDONLY));
  if (!file) return io_reject("read file", p.named);
  auto bytes = read_all(file.get(), p.named);
  if (!bytes) return reject(bytes.error().message());
  // Text goes back as read, bytes as base64, because JSON has no type for raw bytes.
  return text ? ok(std::move(*bytes)) : ok(to_base64(*bytes));
}

Answer read_file(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  return read_file_bytes(fsp, key, args, caller, false);
}

Answer read_text_file(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  return read_file_bytes(fsp, key, args, caller, true);
}

Answer read_dir(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  Fd dir(open_checked(p, O_RDONLY | O_DIRECTORY));
  if (!dir) return io_reject("read the folder", p.named);
  Fd walk(::dup(dir.get()));
  auto names = names_in(std::move(walk), p.named, "read the folder");
  if (!names) return reject(names.error().message());
  json entries = json::array();
  for (const auto& name : *names) {
    // Links are reported as links; what they point at is not looked at.
    struct ::stat st {};
    // An entry that cannot be looked at, for example one removed since the listing, is left out
    // and the rest still answers.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({{"name", name},
                       {"isDirectory", S_ISDIR(st.st_mode)},
                       {"isFile", S_ISREG(st.st_mode)},
                       {"isSymlink", S_ISLNK(st.st_mode)}});
  }
  return ok(std::move(entries));
}

Answer write_file(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  auto data = args.find("data");
  if (data == args.end() || !data->is_string()) return reject(invalid_args_text("data", key, "expected base64 text"));
  // Bad data is turned down before the path is admitted, so nothing on disk is touched.
  auto bytes = from_base64(data->get<std::string>());
  if (!bytes) return reject(invalid_args_text("data", key, "the text is no base64"));
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  auto written = write_whole(p, *bytes, options_of(args));
  return written ? ok() : reject(written.error().message());
}

Answer write_text_file(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  auto data = args.find("data");
  if (data == args.end() || !data->is_string()) return reject(invalid_args_text("data", key, "expected a text"));
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  auto written = write_whole(p, data->get_ref<const std::string&>(), options_of(args));
  return written ? ok() : reject(written.error().message());
}

// Gives a folder that was just made the page's mode; a failure is the command's failure.
Status set_mode(int parent, const std::string& name, std::optional<mode_t> mode, const fs::path& path) {
  if (!mode) return {};
  // Opened for reading because fchmod does not work on an O_PATH descriptor. Unlike the mode
  // passed to mkdirat, the one given to fchmod is not cut by the umask.
  Fd made(open_beneath(parent, name, O_RDONLY | O_DIRECTORY));
  if (!made || ::fchmod(made.get(), *mode) != 0) return fail(io_error_text("set the mode of", path, last_error()));
  return {};
}

// Creates every missing folder of a checked path, walking down from the root without following
// a link; `mode` goes to the folders made here, never to one that already existed.
Status make_folders(const CheckedPath& p, std::optional<mode_t> mode) {
  // at is the folder reached so far. For /a/b/c with /a present, a is opened, then b and c are
  // made and opened in turn, and only those two get the mode.
  Fd at(open_folder("/"));
  if (!at) return fail(io_error_text("create the folder", p.named, last_error()));
  fs::path reached = "/";
  for (const auto& part : p.path.relative_path()) {
    const std::string name = part.string();
    if (name.empty()) continue;
    reached /= name;
    Fd next(open_beneath(at.get(), name, O_PATH | O_DIRECTORY));
    if (!next && errno == ENOENT) {
      // EEXIST means someone else made the folder since the open above; it is used as it stands,
      // without the mode.
      if (::mkdirat(at.get(), name.c_str(), 0777) == 0) CORVANTA_TRY_VOID(set_mode(at.get(), name, mode, reached));
      else if (errno != EEXIST) return fail(io_error_text("create the folder", p.named, last_error()));
      next = Fd(open_beneath(at.get(), name, O_PATH | O_DIRECTORY));
    }
    if (!next) return fail(io_error_text("create the folder", p.named, last_error()));
    at = std::move(next);
  }
  return {};
}

Answer mkdir(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  const json options = options_of(args);
  const auto mode = mode_of(options);
  if (flag(options, "recursive")) {
    CORVANTA_ADMIT(p, "path", LastLink::follow);
    auto made = make_folders(p, mode);
    return made ? ok() : reject(made.error().message());
  }
  // Without recursive an existing name is a failure, while make_folders accepts a folder that is
  // already there.
  CORVANTA_ADMIT(p, "path", LastLink::keep);
  Fd folder = folder_of(p);
  if (!folder || ::mkdirat(folder.get(), leaf_of(p).c_str(), 0777) != 0) return io_reject("create the folder", p.named);
  auto moded = set_mode(folder.get(), leaf_of(p), mode, p.named);
  return moded ? ok() : reject(moded.error().message());
}

Answer remove(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::keep);
  Fd folder = folder_of(p);
  if (!folder) return io_reject("remove", p.named);
  const std::string name = leaf_of(p);
  if (flag(options_of(args), "recursive")) {
    if (remove_tree(folder.get(), name) != 0) return io_reject("remove", p.named);
    return ok();
  }
  struct ::stat st {};
  // A link to a folder is no folder here, so the link goes and its target stays. A real folder
  // needs AT_REMOVEDIR and must be empty.
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::unlinkat(folder.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return io_reject("remove", p.named);
  return ok();
}

Answer rename(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(from, "oldPath", LastLink::keep);
  CORVANTA_ADMIT(to, "newPath", LastLink::keep);
  Fd from_folder = folder_of(from);
  Fd to_folder = folder_of(to);
  // Both names are handled as they stand, so a link is renamed and not its target. An existing
  // file under the new name is replaced, and a move to another file system fails.
  if (!from_folder || !to_folder ||
      ::renameat(from_folder.get(), leaf_of(from).c_str(), to_folder.get(), leaf_of(to).c_str()) != 0)
    return io_reject("rename", from.named);
  return ok();
}

Answer copy_file(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(from, "fromPath", LastLink::follow);
  CORVANTA_ADMIT(to, "toPath", LastLink::follow);
  Fd source(open_checked(from, O_RDONLY));
  struct ::stat st {};
  if (!source || ::fstat(source.get(), &st) != 0) return io_reject("copy", from.named);
  if (!S_ISREG(st.st_mode)) {
    // No system call failed here, so errno is set by hand to give the rejection a cause.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return io_reject("copy", from.named);
  }
  // Opened without O_TRUNC: until the check below it is not known whether this is the source under
  // another name.
  Fd target(open_checked(to, O_WRONLY | O_CREAT, st.st_mode & 07777));
  struct ::stat target_st {};
  if (!target || ::fstat(target.get(), &target_st) != 0) return io_reject("copy", from.named);
  // Device and inode together identify a file, so this also catches hard links, which a comparison
  // of paths would miss.
  if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino) {
    errno = EEXIST;  // the same file: emptying the target would lose it
    return io_reject("copy", from.named);
  }
  if (::ftruncate(target.get(), 0) != 0) return io_reject("copy", from.named);
  for (;;) {
    char chunk[65536];
    ssize_t n = ::read(source.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_reject("copy", from.named);
    if (n == 0) break;
    if (auto s = write_all(target.get(), std::string_view(chunk, static_cast<std::size_t>(n)), to.named); !s)
      return reject(s.error().message());
  }
  // The mode given at opening counts only for a new file and is cut by the umask; this gives the
  // source's bits to an existing target too.
  if (::fchmod(target.get(), st.st_mode & 07777) != 0) return io_reject("copy", from.named);
  return ok();
}

Answer truncate(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  // A missing len empties the file. A len beyond the present size extends it with zero bytes.
  auto len = args.value("len", json(std::uint64_t(0)));
  if (!len.is_number_unsigned()) return reject(invalid_args_text("len", key, "expected a size"));
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  Fd file(open_checked(p, O_WRONLY));
  if (!file || ::ftruncate(file.get(), static_cast<off_t>(len.get<std::uint64_t>())) != 0)
    return io_reject("truncate", p.named);
  return ok();
}

// The answer is the id under which the later commands find the handle. mode matters only when the
// flags create the file, and the umask still applies to it.
Answer open_stream(const FsPlugin& fsp, const CheckedPath& p, int flags, mode_t mode) {
  Fd file(open_checked(p, flags, mode));
  if (!file) return io_reject("open file", p.named);
  return ok(fsp.host->resources().add(std::make_shared<FileHandle>(std::move(file), p.named)));
}

Answer open(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  const json options = options_of(args);
  return open_stream(fsp, p, open_flags(options), mode_of(options).value_or(0666));
}

Answer create(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  return open_stream(fsp, p, O_RDWR | O_CREAT | O_TRUNC, mode_of(options_of(args)).value_or(0666));
}

Answer read_text_file_lines(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  CORVANTA_ADMIT(p, "path", LastLink::follow);
  auto reader = std::make_shared<LineReader>();
  reader->fd = Fd(open_checked(p, O_RDONLY));
  if (!reader->fd) return io_reject("open file", p.named);
  reader->path = p.named;
  return ok(fsp.host->resources().add(std::move(reader)));
}

// Events go to the calling window.
Answer watch(const FsPlugin& fsp, std::string_view key, const json& args, const Caller& caller) {
  auto list = args.find("paths");
  if (list == args.end() || !list->is_array() || list->empty())
    return reject(invalid_args_text("paths", key, "expected a list of paths"));
  auto base = base_dir_of(args, fsp.host->access().variables());
  if (!base) return reject(base.error().message());
  std::vector<fs::path> paths;
  // One refused path rejects the whole call before any watching starts.
  for (const auto& item : *list) {
    if (!item.is_string()) return reject(invalid_args_text("paths", key, "expected a list of paths"));
    const auto& text = item.get_ref<const std::string&>();
    if (has_control_character(text)) return reject(invalid_args_text("paths", key, control_character_problem));
    // A relative text is put under the base folder: /home/u and notes give /home/u/notes. An
    // absolute text replaces the base, as the path operator does.
    auto checked = fsp.gate.admit_path(base->empty() ? fs::path(text) : *base / text, key, caller, LastLink::follow);
    if (!checked) return reject(checked.error().message());
    paths.push_back(checked->path);
  }
  json options = options_of(args);
  auto delay = options.value("delayMs", json(0));
  // The id first, so the first event already names it.
  auto handle = std::make_shared<WatchHandle>();
  const auto rid = fsp.host->resources().add(handle);
  // A plain pointer goes into the callback, so the app handle must outlive the watcher. The window
  // is copied, as the caller's data ends with this call.
  AppHandle* app = &fsp.host->app();
  auto watcher = Watcher::start(
      paths, flag(options, "recursive"),
      std::chrono::milliseconds(delay.is_number_unsigned() ? delay.get<std::uint64_t>() : 0),
      [app, rid, window = caller.window](const WatchEvent& event) {
        json paths = json::array();
        for (const auto& p : event.paths) paths.push_back(p.string());
        app->emit_to(window, "fs://watch", {{"rid", rid}, {"kind", event.kind}, {"paths", paths}});
      });
  if (!watcher) {
    // Takes back the id handed out above, or an empty handle would stay in the table.
    fsp.host->resources().remove<WatchHandle>(rid);
    return reject(watcher.error().message());
  }
  handle->watcher = std::move(*watcher);
  return ok(rid);
}

#undef CORVANTA_ADMIT

// install makes a command of each row. wrote_file and note_outcome compare against these names, so
// a renamed row needs the same change there.
constexpr std::pair<const char*, PathCommand> kPathCommands[] = {
    {"exists", exists},
    {"stat", stat},
    {"lstat", lstat},
    {"size", size},
    {"read_file", read_file},
    {"read_text_file", read_text_file},
    {"read_dir", read_dir},
    {"write_file", write_file},
    {"write_text_file", write_text_file},
    {"mkdir", mkdir},
    {"remove", remove},
    {"rename", rename},
    {"copy_file", copy_file},
    {"truncate", truncate},
    {"open", open},
    {"create", create},
    {"read_text_file_lines", read_text_file_lines},
    {"watch", watch},
};

// ---- the commands on open handles ------------------------------------------------------------

Answer read(const FsPlugin& fsp, Resources::Id rid, std::uint64_t len) {
  auto file = fsp.handle<FileHandle>(rid);
  if (!file) return reject(file.error().message());
  // One successful read makes the answer, so fewer bytes than asked may come back: a len of 20 MiB
  // gets at most 16 MiB, and the page has to ask again. An empty answer to a len above 0 means the
  // end of the file.
  std::string buffer(std::min<std::uint64_t>(len, kMaxRead), '\0');
  std::lock_guard g((*file)->mutex);
  ssize_t n;
  do n = ::read((*file)->fd.get(), buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return io_reject("read file", (*file)->path);
  buffer.resize(static_cast<std::size_t>(n));
  return ok(to_base64(buffer));
}

Answer write(const FsPlugin& fsp, Resources::Id rid, const std::string& data) {
  auto file = fsp.handle<FileHandle>(rid);
  if (!file) return reject(file.error().message());
  auto bytes = from_base64(data);
  if (!bytes) return reject(invalid_args_text("data", "plugin:fs|write", "the text is no base64"));
  std::lock_guard g((*file)->mutex);
  if (auto s = write_all((*file)->fd.get(), *bytes, (*file)->path); !s) return reject(s.error().message());
  // write_all has written everything by now, so the count is that of the decoded bytes: "aGk="
  // answers 2.
  return ok(bytes->size());
}

Answer seek(const FsPlugin& fsp, Resources::Id rid, std::int64_t offset, std::uint64_t whence) {
  auto file = fsp.handle<FileHandle>(rid);
  if (!file) return reject(file.error().message());
  if (whence > 2) return reject(invalid_args_text("whence", "plugin:fs|seek", "expected 0, 1 or 2"));
  const int how[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  std::lock_guard g((*file)->mutex);
  // The offset may be negative: -10 with whence 2 lands 10 bytes before the end. A place before
  // the start of the file fails.
  off_t at = ::lseek((*file)->fd.get(), static_cast<off_t>(offset), how[whence]);
  if (at < 0) return io_reject("seek in", (*file)->path);
  return ok(std::uint64_t(at));
}

Answer fstat(const FsPlugin& fsp, Resources::Id rid) {
  auto file = fsp.handle<FileHandle>(rid);
  if (!file) return reject(file.error().message());
  struct ::stat st {};
  if (::fstat((*file)->fd.get(), &st) != 0) return io_reject("get the status of", (*file)->path);
  return ok(file_info(st));
}

Answer ftruncate(const FsPlugin& fsp, Resources::Id rid, std::optional<std::uint64_t> len) {
  auto file = fsp.handle<FileHandle>(rid);
  if (!file) return reject(file.error().message());
  std::lock_guard g((*file)->mutex);
  // The file position stays where it was, so after shrinking a file not opened for appending, a
  // write leaves a gap of zeros unless the page seeks first.
  if (::ftruncate((*file)->fd.get(), static_cast<off_t>(len.value_or(0))) != 0)
    return io_reject("truncate", (*file)->path);
  return ok();
}

Answer read_text_file_lines_next(const FsPlugin& fsp, Resources::Id rid) {
  auto reader = fsp.handle<LineReader>(rid);
  if (!reader) return reject(reader.error().message());
  std::lock_guard g((*reader)->mutex);
  auto line = (*reader)->next();
  if (!line) return reject(line.error().message());
  // At the end the reader is removed, so a further call fails with an unknown id. The local reader
  // still holds a share, which keeps the locked mutex alive until the guard is gone.
  if (!*line) {
    fsp.host->resources().remove<LineReader>(rid);
    return ok();
  }
  // For lines ending in \r\n, as next cuts only the \n.
  if ((*line)->ends_with('\r')) (*line)->pop_back();
  return ok(std::move(**line));
}

Answer unwatch(const FsPlugin& fsp, Resources::Id rid) {
  if (!fsp.host->resources().remove<WatchHandle>(rid)) return reject(fmt::format("no watcher under the id {}", rid));
  return ok();
}

// Whether a call that succeeded wrote (or created) the file its `path` names.
bool wrote_file(std::string_view name, const json& args) {
  if (name == "write_file" || name == "write_text_file" || name == "create") return true;
  // O_RDONLY is 0, so this holds when the flags ask for writing or creating: {"create": true}
  // alone counts, {} does not.
  return name == "open" && (open_flags(options_of(args)) & (O_ACCMODE | O_CREAT)) != O_RDONLY;
}

// Follows which files the page wrote and removed (the write admissions let it remove a file it
// wrote directly in a picked folder).
void note_outcome(const FsPlugin& fsp, std::string_view name, std::string_view key, const json& args) {
  const bool removal = name == "remove";
  if (!removal && !wrote_file(name, args)) return;
  // Resolved again from the same arguments, since the command hands back no path. If that fails
  // nothing is noted, and the command's answer stays a success.
  auto path = path_argument(args, "path", key, fsp.host->access().variables());
  if (!path) return;
  if (removal)
    fsp.host->write_admissions().removed(*path);
  else
    fsp.host->write_admissions().wrote(*path);
}

void install(PluginSetup& setup) {
  auto fsp = std::make_shared<const FsPlugin>(FsPlugin{&setup.host(), PathGate(setup.host())});
  // The handlers may keep a view of the name after the loop because the names are literals in a
  // constant table.
  for (const auto& [name, body] : kPathCommands)
    setup.blocking_command(
        name,
        [fsp, name = std::string_view(name), key = setup.key(name), body](json args, Caller caller) {
          auto answer = body(*fsp, key, args, caller);
          if (answer) note_outcome(*fsp, name, key, args);
          return answer;
        },
        all_args(), caller());

  // The commands from here take an id, not a path. Admission happened when the file was opened, so
  // the gate is not asked again.
  setup.blocking_command(
      "read", [fsp](Resources::Id rid, std::uint64_t len) { return read(*fsp, rid, len); }, arg<Resources::Id>("rid"),
      arg<std::uint64_t>("len"));
  setup.blocking_command(
      "write", [fsp](Resources::Id rid, std::string data) { return write(*fsp, rid, data); }, arg<Resources::Id>("rid"),
      arg<std::string>("data"));
  setup.blocking_command(
      "seek", [fsp](Resources::Id rid, std::int64_t offset, std::uint64_t whence) { return seek(*fsp, rid, offset, whence); },
      arg<Resources::Id>("rid"), arg<std::int64_t>("offset"), arg<std::uint64_t>("whence"));
  setup.blocking_command("fstat", [fsp](Resources::Id rid) { return fstat(*fsp, rid); }, arg<Resources::Id>("rid"));
  setup.blocking_command(
      "ftruncate", [fsp](Resources::Id rid, std::optional<std::uint64_t> len) { return ftruncate(*fsp, rid, len); },
      arg<Resources::Id>("rid"), optional_arg<std::uint64_t>("len"));
  setup.blocking_command(
      "read_text_file_lines_next", [fsp](Resources::Id rid) { return read_text_file_lines_next(*fsp, rid); },
      arg<Resources::Id>("rid"));
  setup.blocking_command("unwatch", [fsp](Resources::Id rid) { return unwatch(*fsp, rid); }, arg<Resources::Id>("rid"));
}

}  // namespace

// readonly is about the bits alone: 0444 gives true and 0644 false, whoever runs the program. mode
// includes the file type, so a regular file with 0644 shows 33188. birthtime is null because
// struct stat has no such field on Linux.
json file_info(const struct ::stat& st) {
  return {
      {"isFile", S_ISREG(st.st_mode)},
      {"isDirectory", S_ISDIR(st.st_mode)},
      {"isSymlink", S_ISLNK(st.st_mode)},
      {"size", std::uint64_t(st.st_size)},
      {"mtime", time_or_null(st.st_mtim)},
      {"atime", time_or_null(st.st_atim)},
      {"birthtime", nullptr},
      {"readonly", (st.st_mode & 0222) == 0},
      {"mode", std::uint64_t(st.st_mode)},
      {"uid", std::uint64_t(st.st_uid)},
      {"gid", std::uint64_t(st.st_gid)},
      {"dev", std::uint64_t(st.st_dev)},
      {"ino", std::uint64_t(st.st_ino)},
      {"nlink", std::uint64_t(st.st_nlink)},
      {"blksize", std::uint64_t(st.st_blksize)},
      {"blocks", std::uint64_t(st.st_blocks)},
  };
}

// ENOENT while reading /a gives "failed to read file /a: No such file or directory (os error 2)".
std::string io_error_text(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("failed to {} {}: {} (os error {})", what, path.string(), ec.message(), ec.value());
}

Plugin fs_plugin() { return {"fs", install}; }

}  // namespace corvanta::shell::plugins
