// Key-value stores for the web interface: JSON files in the application's data folder, one
// per store name, kept in memory while loaded and written back after every change (unless the
// page switches saving off) or on `save`. A store is loaded once per run; loading it again
// answers the same handle.
//   load {path, options?: {defaults?, autoSave?}} -> rid     get_store {path} -> rid | null
//   set {rid, key, value}  get {rid, key} -> [value, exists]  has, delete {rid, key} -> bool
//   clear, reset (to the defaults), reload, save {rid} -> null
//   keys, values, entries ([[key, value]]), length {rid}
// Store names come from the page (for example from a user's token): only a plain file name is
// taken, never a path.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// Whether a store name is one file name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name);

class Store {
 public:
  // Reads the file when it exists; a missing file starts from the defaults. A file that is no
  // JSON object fails (and stays as it is).
  static Result<std::shared_ptr<Store>> open(std::filesystem::path file, nlohmann::json defaults, bool auto_save);

  const std::filesystem::path& file() const { return file_; }

  Status set(const std::string& key, nlohmann::json value);
  std::optional<nlohmann::json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  Result<bool> erase(const std::string& key);
  Status clear();
  Status reset();
  Status reload();
  Status save() const;
  nlohmann::json snapshot() const;  // the whole object

 private:
  Store(std::filesystem::path file, nlohmann::json defaults, bool auto_save);
  Status changed() const;  // saves when saving after every change
  Status save_locked() const;

  std::filesystem::path file_;
  nlohmann::json defaults_;
  bool auto_save_;
  mutable std::mutex mutex_;
  nlohmann::json data_;
};

Plugin store_plugin();

}  // namespace corvanta::shell::plugins
