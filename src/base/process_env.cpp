/*
 * Wraps the C environment functions behind one process-wide reader-writer lock. Reads take it
 * shared, changes take it exclusively, and results are owned copies, so no pointer into the
 * environment outlives the lock. A child's block is built from a snapshot, after the lock is
 * released.
 */
#include "base/process_env.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace corvanta::process_env {
namespace {

std::shared_mutex& env_mutex() {
  static std::shared_mutex m;
  return m;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  std::string key(name);
  std::shared_lock lock(env_mutex());
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  // Copied while the lock is still held: a later set() or unset() may invalidate the pointer
  // getenv returned.
  return std::string(v);
}

void set(std::string_view name, std::string_view value) {
  std::string key(name), val(value);
  std::unique_lock lock(env_mutex());
  ::setenv(key.c_str(), val.c_str(), 1);
}

void unset(std::string_view name) {
  std::string key(name);
  std::unique_lock lock(env_mutex());
  ::unsetenv(key.c_str());
}

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> out;
  std::shared_lock lock(env_mutex());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries without '=' or with an empty name are dropped. Only the first '=' splits, so A=b=c
    // gives A and b=c.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::vector<std::string> block_with(const std::unordered_map<std::string, std::string>& overlay) {
  return block_with(std::map<std::string, std::string>(overlay.begin(), overlay.end()));
}

std::vector<std::string> block_with(const std::map<std::string, std::string>& overlay) {
  auto vars = snapshot();
  for (const auto& [k, v] : overlay) vars[k] = v;
  std::vector<std::string> block;
  block.reserve(vars.size());
  for (const auto& [k, v] : vars) block.push_back(k + "=" + v);
  return block;
}

}  // namespace corvanta::process_env
