#include "shell/plugins/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "base/fs_util.hpp"
#include "shell/plugins/bytes.hpp"
#include "shell/plugins/fs_watch.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxRead = 16 * 1024 * 1024;  // one `read` answers at most this much

std::error_code last_error() { return {errno, std::system_category()}; }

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

bool flag(const json& options, const char* name, bool fallback = false) {
  auto it = options.find(name);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<mode_t> mode_of(const json& options) {
  auto it = options.find("mode");
  if (it == options.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<mode_t>(it->get<std::uint64_t>() & 07777);
}

// An open file of the page.
struct FileHandle {
  explicit FileHandle(int descriptor, fs::path p) : fd(descriptor), path(std::move(p)) {}
  ~FileHandle() { ::close(fd); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd;
  fs::path path;
  std::mutex mutex;
};

// A text file read line by line.
struct LineReader {
  std::ifstream in;
  fs::path path;
  std::mutex mutex;
};

struct WatchHandle {
  std::unique_ptr<Watcher> watcher;
};

Result<std::shared_ptr<FileHandle>> open_file(const fs::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(io_error_text("open file", path, last_error()));
  return std::make_shared<FileHandle>(fd, path);
}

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

// write_file and write_text_file.
Status write_whole(const fs::path& path, std::string_view bytes, const json& options) {
  const bool append = flag(options, "append");
  const bool create_new = flag(options, "createNew");
  const bool create = flag(options, "create", true) || create_new;
  const auto mode = mode_of(options);
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!exists && !create) return fail(io_error_text("write file", path, std::make_error_code(std::errc::no_such_file_or_directory)));
  if (exists && create_new) return fail(io_error_text("write file", path, std::make_error_code(std::errc::file_exists)));
  if (append || create_new) {
    int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0) | (create_new ? O_EXCL : 0);
    auto file = CORVANTA_TRY(open_file(path, flags, mode.value_or(0666)));
    return write_all(file->fd, bytes, path);
  }
  // A whole file: readers see the old one or the new one, never a part.
  std::optional<fs::perms> perms;
  if (mode) perms = static_cast<fs::perms>(*mode);
  else if (exists) perms = fs::status(path, ec).permissions();
  if (auto written = fs_util::write_atomic(path, bytes, perms); !written)
    return fail(io_error_text("write file", path, written.error().code()));
  return {};
}

Result<std::string> read_whole(const fs::path& path) {
  auto bytes = fs_util::read_file(path);
  if (!bytes) return fail(io_error_text("read file", path, bytes.error().code()));
  return std::move(*bytes);
}

Result<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return fail(io_error_text("get the size of", path, ec));
  if (!fs::is_directory(status)) {
    auto n = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
    if (ec) return fail(io_error_text("get the size of", path, ec));
    return n;
  }
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  if (ec) return fail(io_error_text("get the size of", path, ec));
  return total;
}

Answer status_answer(const Status& s) { return s ? ok() : reject(s.error().message()); }

}  // namespace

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

std::string io_error_text(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("failed to {} {}: {} (os error {})", what, path.string(), ec.message(), ec.value());
}

Plugin fs_plugin() {
  return {"fs", [](PluginSetup& setup) {
            PluginHost* host = &setup.host();
            // Every path-taking command: the body gets the resolved path and the options.
            auto with_path = [host, &setup](std::string_view command, std::string_view field, auto body) {
              setup.blocking_command(
                  command,
                  [host, key = setup.key(command), field = std::string(field), body](json args) -> Answer {
                    auto path = path_argument(args, field, key, host->access().variables());
                    if (!path) return reject(path.error().message());
                    return body(*path, options_of(args), args);
                  },
                  all_args());
            };
            auto handle = [host]<typename T>(std::type_identity<T>, Resources::Id rid) -> Result<std::shared_ptr<T>> {
              auto found = host->resources().get<T>(rid);
              if (!found) return failf("no open file under the id {}", rid);
              return found;
            };

            with_path("exists", "path", [](const fs::path& p, const json&, const json&) -> Answer {
              std::error_code ec;
              return ok(fs::exists(fs::symlink_status(p, ec)));
            });
            for (const char* name : {"stat", "lstat"}) {
              bool follow = std::string_view(name) == "stat";
              with_path(name, "path", [follow](const fs::path& p, const json&, const json&) -> Answer {
                struct ::stat st {};
                if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
                  return reject(io_error_text("get the status of", p, last_error()));
                return ok(file_info(st));
              });
            }
            with_path("size", "path", [](const fs::path& p, const json&, const json&) -> Answer {
              auto n = size_of(p);
              return n ? ok(*n) : reject(n.error().message());
            });
            with_path("read_file", "path", [](const fs::path& p, const json&, const json&) -> Answer {
              auto bytes = read_whole(p);
              return bytes ? ok(to_base64(*bytes)) : reject(bytes.error().message());
            });
            with_path("read_text_file", "path", [](const fs::path& p, const json&, const json&) -> Answer {
              auto bytes = read_whole(p);
              return bytes ? ok(std::move(*bytes)) : reject(bytes.error().message());
            });
            with_path("read_dir", "path", [](const fs::path& p, const json&, const json&) -> Answer {
              std::error_code ec;
              json entries = json::array();
              for (fs::directory_iterator it(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code e;
                bool link = it->is_symlink(e);
                entries.push_back({{"name", it->path().filename().string()},
                                   {"isDirectory", it->is_directory(e)},
                                   {"isFile", it->is_regular_file(e)},
                                   {"isSymlink", link}});
              }
              if (ec) return reject(io_error_text("read the folder", p, ec));
              return ok(std::move(entries));
            });
            with_path("write_file", "path", [](const fs::path& p, const json& options, const json& args) -> Answer {
              auto data = args.find("data");
              if (data == args.end() || !data->is_string())
                return reject(invalid_args_text("data", "plugin:fs|write_file", "expected base64 text"));
              auto bytes = from_base64(data->get<std::string>());
              if (!bytes) return reject(invalid_args_text("data", "plugin:fs|write_file", "the text is no base64"));
              return status_answer(write_whole(p, *bytes, options));
            });
            with_path("write_text_file", "path", [](const fs::path& p, const json& options, const json& args) -> Answer {
              auto data = args.find("data");
              if (data == args.end() || !data->is_string())
                return reject(invalid_args_text("data", "plugin:fs|write_text_file", "expected a text"));
              return status_answer(write_whole(p, data->get_ref<const std::string&>(), options));
            });
            with_path("mkdir", "path", [](const fs::path& p, const json& options, const json&) -> Answer {
              std::error_code ec;
              if (flag(options, "recursive")) fs::create_directories(p, ec);
              else if (!fs::create_directory(p, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
              if (ec) return reject(io_error_text("create the folder", p, ec));
              if (auto mode = mode_of(options)) fs::permissions(p, static_cast<fs::perms>(*mode), ec);
              return ok();
            });
            with_path("remove", "path", [](const fs::path& p, const json& options, const json&) -> Answer {
              std::error_code ec;
              if (flag(options, "recursive")) {
                if (!fs::exists(fs::symlink_status(p, ec)))
                  return reject(io_error_text("remove", p, std::make_error_code(std::errc::no_such_file_or_directory)));
                fs::remove_all(p, ec);
              } else if (!fs::remove(p, ec) && !ec) {
                ec = std::make_error_code(std::errc::no_such_file_or_directory);
              }
              return ec ? reject(io_error_text("remove", p, ec)) : ok();
            });
            with_path("rename", "oldPath", [host](const fs::path& from, const json&, const json& args) -> Answer {
              auto to = path_argument(args, "newPath", "plugin:fs|rename", host->access().variables());
              if (!to) return reject(to.error().message());
              std::error_code ec;
              fs::rename(from, *to, ec);
              return ec ? reject(io_error_text("rename", from, ec)) : ok();
            });
            with_path("copy_file", "fromPath", [host](const fs::path& from, const json&, const json& args) -> Answer {
              auto to = path_argument(args, "toPath", "plugin:fs|copy_file", host->access().variables());
              if (!to) return reject(to.error().message());
              std::error_code ec;
              fs::copy_file(from, *to, fs::copy_options::overwrite_existing, ec);
              return ec ? reject(io_error_text("copy", from, ec)) : ok();
            });
            with_path("truncate", "path", [](const fs::path& p, const json&, const json& args) -> Answer {
              auto len = args.value("len", json(0));
              if (!len.is_number_unsigned()) return reject(invalid_args_text("len", "plugin:fs|truncate", "expected a size"));
              if (::truncate(p.c_str(), static_cast<off_t>(len.get<std::uint64_t>())) != 0)
                return reject(io_error_text("truncate", p, last_error()));
              return ok();
            });

            // Streams.
            with_path("open", "path", [host](const fs::path& p, const json& options, const json&) -> Answer {
              auto file = open_file(p, open_flags(options), mode_of(options).value_or(0666));
              return file ? ok(host->resources().add(std::move(*file))) : reject(file.error().message());
            });
            with_path("create", "path", [host](const fs::path& p, const json& options, const json&) -> Answer {
              auto file = open_file(p, O_RDWR | O_CREAT | O_TRUNC, mode_of(options).value_or(0666));
              return file ? ok(host->resources().add(std::move(*file))) : reject(file.error().message());
            });
            setup.blocking_command(
                "read",
                [handle](Resources::Id rid, std::uint64_t len) -> Answer {
                  auto file = handle(std::type_identity<FileHandle>{}, rid);
                  if (!file) return reject(file.error().message());
                  std::string buffer(std::min<std::uint64_t>(len, kMaxRead), '\0');
                  std::lock_guard g((*file)->mutex);
                  ssize_t n;
                  do n = ::read((*file)->fd, buffer.data(), buffer.size());
                  while (n < 0 && errno == EINTR);
                  if (n < 0) return reject(io_error_text("read file", (*file)->path, last_error()));
                  buffer.resize(static_cast<std::size_t>(n));
                  return ok(to_base64(buffer));
                },
                arg<Resources::Id>("rid"), arg<std::uint64_t>("len"));
            setup.blocking_command(
                "write",
                [handle](Resources::Id rid, std::string data) -> Answer {
                  auto file = handle(std::type_identity<FileHandle>{}, rid);
                  if (!file) return reject(file.error().message());
                  auto bytes = from_base64(data);
                  if (!bytes) return reject(invalid_args_text("data", "plugin:fs|write", "the text is no base64"));
                  std::lock_guard g((*file)->mutex);
                  if (auto s = write_all((*file)->fd, *bytes, (*file)->path); !s) return reject(s.error().message());
                  return ok(bytes->size());
                },
                arg<Resources::Id>("rid"), arg<std::string>("data"));
            setup.blocking_command(
                "seek",
                [handle](Resources::Id rid, std::int64_t offset, std::uint64_t whence) -> Answer {
                  auto file = handle(std::type_identity<FileHandle>{}, rid);
                  if (!file) return reject(file.error().message());
                  if (whence > 2) return reject(invalid_args_text("whence", "plugin:fs|seek", "expected 0, 1 or 2"));
                  const int how[] = {SEEK_SET, SEEK_CUR, SEEK_END};
                  std::lock_guard g((*file)->mutex);
                  off_t at = ::lseek((*file)->fd, static_cast<off_t>(offset), how[whence]);
                  if (at < 0) return reject(io_error_text("seek in", (*file)->path, last_error()));
                  return ok(std::uint64_t(at));
                },
                arg<Resources::Id>("rid"), arg<std::int64_t>("offset"), arg<std::uint64_t>("whence"));
            setup.blocking_command(
                "fstat",
                [handle](Resources::Id rid) -> Answer {
                  auto file = handle(std::type_identity<FileHandle>{}, rid);
                  if (!file) return reject(file.error().message());
                  struct ::stat st {};
                  if (::fstat((*file)->fd, &st) != 0) return reject(io_error_text("get the status of", (*file)->path, last_error()));
                  return ok(file_info(st));
                },
                arg<Resources::Id>("rid"));
            setup.blocking_command(
                "ftruncate",
                [handle](Resources::Id rid, std::optional<std::uint64_t> len) -> Answer {
                  auto file = handle(std::type_identity<FileHandle>{}, rid);
                  if (!file) return reject(file.error().message());
                  std::lock_guard g((*file)->mutex);
                  if (::ftruncate((*file)->fd, static_cast<off_t>(len.value_or(0))) != 0)
                    return reject(io_error_text("truncate", (*file)->path, last_error()));
                  return ok();
                },
                arg<Resources::Id>("rid"), optional_arg<std::uint64_t>("len"));

            with_path("read_text_file_lines", "path", [host](const fs::path& p, const json&, const json&) -> Answer {
              auto reader = std::make_shared<LineReader>();
              reader->path = p;
              reader->in.open(p, std::ios::binary);
              if (!reader->in) return reject(io_error_text("open file", p, last_error()));
              return ok(host->resources().add(std::move(reader)));
            });
            setup.blocking_command(
                "read_text_file_lines_next",
                [host, handle](Resources::Id rid) -> Answer {
                  auto reader = handle(std::type_identity<LineReader>{}, rid);
                  if (!reader) return reject(reader.error().message());
                  std::lock_guard g((*reader)->mutex);
                  std::string line;
                  if (!std::getline((*reader)->in, line)) {
                    if ((*reader)->in.bad()) return reject(io_error_text("read file", (*reader)->path, last_error()));
                    host->resources().remove<LineReader>(rid);
                    return ok();
                  }
                  if (line.ends_with('\r')) line.pop_back();
                  return ok(std::move(line));
                },
                arg<Resources::Id>("rid"));

            // Watching: the paths were checked by the grant; events go to the calling window.
            const auto watch_key = setup.key("watch");
            setup.blocking_command(
                "watch",
                [host, watch_key](json args, Caller caller) -> Answer {
                  auto list = args.find("paths");
                  if (list == args.end() || !list->is_array() || list->empty())
                    return reject(invalid_args_text("paths", watch_key, "expected a list of paths"));
                  auto base = base_dir_of(args, host->access().variables());
                  if (!base) return reject(base.error().message());
                  std::vector<fs::path> paths;
                  for (const auto& item : *list) {
                    if (!item.is_string()) return reject(invalid_args_text("paths", watch_key, "expected a list of paths"));
                    paths.push_back(base->empty() ? fs::path(item.get<std::string>()) : *base / item.get<std::string>());
                  }
                  json options = options_of(args);
                  auto delay = options.value("delayMs", json(0));
                  // The id first, so the first event already names it.
                  auto handle = std::make_shared<WatchHandle>();
                  const auto rid = host->resources().add(handle);
                  AppHandle* app = &host->app();
                  auto watcher = Watcher::start(
                      paths, flag(options, "recursive"),
                      std::chrono::milliseconds(delay.is_number_unsigned() ? delay.get<std::uint64_t>() : 0),
                      [app, rid, window = caller.window](const WatchEvent& event) {
                        json paths = json::array();
                        for (const auto& p : event.paths) paths.push_back(p.string());
                        app->emit_to(window, "fs://watch", {{"rid", rid}, {"kind", event.kind}, {"paths", paths}});
                      });
                  if (!watcher) {
                    host->resources().remove<WatchHandle>(rid);
                    return reject(watcher.error().message());
                  }
                  handle->watcher = std::move(*watcher);
                  return ok(rid);
                },
                all_args(), caller());
            setup.blocking_command(
                "unwatch",
                [host](Resources::Id rid) -> Answer {
                  if (!host->resources().remove<WatchHandle>(rid)) return reject(fmt::format("no watcher under the id {}", rid));
                  return ok();
                },
                arg<Resources::Id>("rid"));
          }};
}

}  // namespace corvanta::shell::plugins
