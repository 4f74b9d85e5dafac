/*
 * Works out the application's folders from environment variables with fixed fallbacks, and holds
 * what the application handle is built from. The handle keeps only a reference to the clock, which
 * must outlive it, but shares ownership of the runtime, which may be null.
 */
#include "base/app_handle.hpp"

#include <unistd.h>

#include <stdexcept>

#include "base/process_env.hpp"
#include "base/runtime.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

fs::path home() {
  if (auto h = process_env::get("HOME"); h && !h->empty()) return *h;
  return "/tmp";
}

fs::path xdg_dir(const char* var, const char* fallback) {
  // A relative value is ignored, as the XDG specification asks: `XDG_CACHE_HOME=cache` still gives
  // `.cache` under the home folder.
  if (auto v = process_env::get(var); v && !v->empty() && fs::path(*v).is_absolute()) return *v;
  return home() / fallback;
}

fs::path executable_dir() {
  std::error_code ec;
  // With the error code overload an unreadable link does not throw; the current directory is used
  // instead.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

AppPaths AppPaths::xdg(std::string_view identifier) {
  std::string id(identifier);
  AppPaths p;
  p.data = xdg_dir("XDG_DATA_HOME", ".local/share") / id;
  p.local_data = p.data;
  p.config = xdg_dir("XDG_CONFIG_HOME", ".config") / id;
  p.cache = xdg_dir("XDG_CACHE_HOME", ".cache") / id;
  p.log = p.data / "logs";
  if (auto r = process_env::get("CORVANTA_RESOURCES_DIR"); r && !r->empty()) p.resources = *r;
  else p.resources = executable_dir() / "resources";
  return p;
}

AppPaths AppPaths::under(const fs::path& root) {
  // The values are matched by position, so their order must follow the member order of AppPaths.
  return AppPaths{root / "data", root / "local_data", root / "config", root / "cache", root / "log", root / "resources"};
}

AppHandle::AppHandle(AppPaths paths, Clock& clock, std::shared_ptr<Runtime> runtime)
    : paths_(std::move(paths)), clock_(clock), runtime_(std::move(runtime)) {}

AppHandle::~AppHandle() = default;

Runtime& AppHandle::runtime() const {
  if (!runtime_) throw std::logic_error("the application handle has no runtime");
  return *runtime_;
}

}  // namespace corvanta
