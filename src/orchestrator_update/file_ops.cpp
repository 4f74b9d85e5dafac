#include "orchestrator_update/file_ops.hpp"

#include "base/fs_util.hpp"

namespace corvanta::orchestrator_update {

const FileOps& FileOps::real() {
  static const FileOps ops{
      .rename =
          [](const Path& from, const Path& to) {
            std::error_code ec;
            std::filesystem::rename(from, to, ec);
            return ec;
          },
      .remove_all =
          [](const Path& path) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            return ec;
          },
      .hard_link =
          [](const Path& from, const Path& to) {
            std::error_code ec;
            std::filesystem::create_hard_link(from, to, ec);
            return ec;
          },
      .write_file =
          [](const Path& path, std::string_view contents) {
            auto written = fs_util::write_atomic(path, contents);
            return written ? std::error_code{} : written.error().code();
          },
  };
  return ops;
}

}  // namespace corvanta::orchestrator_update
