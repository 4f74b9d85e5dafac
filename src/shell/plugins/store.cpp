/*
 * Keeps JSON objects in memory behind numeric handles and mirrors them to files in the data
 * folder. A load turns a store name into a file path, opens a Store there and records its handle
 * by path; the other commands look the Store up by handle and call one of its methods. Two kinds
 * of lock are at work: the plugin's mutex guards the path-to-handle map, and each Store's own
 * mutex guards its data and its writes. Store reports failures as results, which the free
 * functions turn into answers for the page.
 */
#include "shell/plugins/store.hpp"

#include <map>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::store";

std::string io_text(const std::error_code& ec) { return fs_util::error_kind_name(ec) + " (" + ec.message() + ")"; }

// Only a missing file counts as an empty store. Other read errors are reported, because going on
// with an empty object would let the next save overwrite data that could not be read.
Result<json> read_store_file(const fs::path& file) {
  auto text = fs_util::read_file(file);
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) return json::object();
    return failf("Failed to read store {}: {}", file.string(), io_text(text.error().code()));
  }
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next test
  // catches together with arrays and plain values.
  json data = json::parse(*text, nullptr, false);
  if (data.is_discarded() || !data.is_object())
    return failf("Failed to read store {}: the file holds no JSON object", file.string());
  return data;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// data_ is copied from the member defaults_, not from the moved-from parameter. This relies on
// defaults_ being declared before data_ in the class.
Store::Store(fs::path file, json defaults, bool auto_save)
    : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save), data_(defaults_) {}

// Lays the stored members over the defaults: defaults {a: 1, b: 2} and a file {b: 3} give {a: 1,
// b: 3}. The merge covers the top level only, so a nested object from the file replaces the
// default one whole. Nothing is written here.
Result<std::shared_ptr<Store>> Store::open(fs::path file, json defaults, bool auto_save) {
  if (!defaults.is_object()) defaults = json::object();
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Store> store(new Store(std::move(file), std::move(defaults), auto_save));
  json stored = CORVANTA_TRY(read_store_file(store->file_));
  for (auto& [key, value] : stored.items()) store->data_[key] = std::move(value);
  return store;
}

// The caller must hold mutex_. It is not recursive, so calling the public save() from a method
// that already holds it would lock up.
Status Store::save_locked() const {
  if (auto made = fs_util::create_dirs(file_.parent_path()); !made)
    return failf("Failed to save store {}: {}", file_.string(), io_text(made.error().code()));
  // The replace handler puts a substitution character in place of invalid UTF-8; the default
  // handler would throw out of a method that reports errors by Status.
  if (auto written = fs_util::write_atomic(file_, data_.dump(2, ' ', false, json::error_handler_t::replace)); !written)
    return failf("Failed to save store {}: {}", file_.string(), io_text(written.error().code()));
  return {};
}

// Called at the end of each change made through set, erase, clear and reset, with mutex_ still
// held, so the file gets exactly the state that change produced.
Status Store::changed() const { return auto_save_ ? save_locked() : Status{}; }

Status Store::set(const std::string& key, json value) {
  std::lock_guard g(mutex_);
  data_[key] = std::move(value);
  // Memory is changed before the write. When the write fails the caller gets the error, but the
  // new value stays and goes out with the next successful save.
  return changed();
}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard g(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard g(mutex_);
  return data_.contains(key);
}

Result<bool> Store::erase(const std::string& key) {
  std::lock_guard g(mutex_);
  // Erasing an unknown key answers false and does not touch the file.
  if (data_.erase(key) == 0) return false;
  CORVANTA_TRY_VOID(changed());
  return true;
}

Status Store::clear() {
  std::lock_guard g(mutex_);
  data_ = json::object();
  return changed();
}

Status Store::reset() {
  std::lock_guard g(mutex_);
  // Goes back to the defaults given at open, while clear leaves an empty object even when there
  // are defaults.
  data_ = defaults_;
  return changed();
}

// Takes the file's content as it is, without the defaults: in the example at open the result is
// {b: 3}. Unsaved changes are lost, and a missing file empties the store. A failed read returns
// before data_ is touched.
Status Store::reload() {
  json stored = CORVANTA_TRY(read_store_file(file_));
  std::lock_guard g(mutex_);
  data_ = std::move(stored);
  return {};
}

Status Store::save() const {
  std::lock_guard g(mutex_);
  return save_locked();
}

json Store::snapshot() const {
  std::lock_guard g(mutex_);
  return data_;
}

namespace {

// What the plugin's commands share: the loaded stores by file, so a second load answers the
// first handle.
struct StorePlugin {
  // Set by install before it registers a command; the handlers use it without a null check.
  PluginHost* host;
  std::mutex mutex;
  std::map<fs::path, Resources::Id> by_file;

  Result<fs::path> file_of(std::string_view key, const std::string& name) const {
    if (!is_plain_file_name(name))
      return fail(invalid_args_text("path", key, "a store is named by a plain file name, not a path"));
    return host->app().paths().data / name;
  }
  Result<std::shared_ptr<Store>> find(Resources::Id rid) const {
    auto store = host->resources().get<Store>(rid);
    if (!store) return failf("no store is loaded under the id {}", rid);
    return store;
  }
};

Answer status_answer(const Status& status) { return status ? ok() : reject(status.error().message()); }

// Answers the existing handle for a file or opens a new store. The mutex stays held while the file
// is read, so two loads of one name at the same time cannot create two stores that overwrite each
// other's file.
Answer load(StorePlugin& plugin, std::string_view key, const std::string& name, const std::optional<json>& options) {
  auto file = plugin.file_of(key, name);
  if (!file) return reject(file.error().message());
  std::lock_guard g(plugin.mutex);
  if (auto it = plugin.by_file.find(*file); it != plugin.by_file.end()) {
    // The options of a repeated load are ignored, since the store keeps those it was opened with.
    // If the resource behind the handle is gone, the entry is dropped and the file is opened
    // afresh.
    if (plugin.host->resources().get<Store>(it->second)) return ok(it->second);
    plugin.by_file.erase(it);
  }
  json defaults = json::object();
  bool auto_save = true;
  // Options of the wrong type are passed over without an error, leaving empty defaults and saving
  // after each change.
  if (options && options->is_object()) {
    if (auto d = options->find("defaults"); d != options->end() && d->is_object()) defaults = *d;
    if (auto a = options->find("autoSave"); a != options->end() && a->is_boolean()) auto_save = a->get<bool>();
  }
  auto store = Store::open(*file, std::move(defaults), auto_save);
  if (!store) {
    log::warn(log_target, "{}", store.error().message());
    return reject(store.error().message());
  }
  auto rid = plugin.host->resources().add(std::move(*store));
  plugin.by_file[*file] = rid;
  return ok(rid);
}

Answer get_store(StorePlugin& plugin, std::string_view key, const std::string& name) {
  auto file = plugin.file_of(key, name);
  if (!file) return reject(file.error().message());
  std::lock_guard g(plugin.mutex);
  auto it = plugin.by_file.find(*file);
  // A handle whose resource is gone counts as not loaded, so the page gets null instead of a dead
  // id.
  if (it == plugin.by_file.end() || !plugin.host->resources().get<Store>(it->second)) return ok();
  return ok(it->second);
}

Answer set(Store& s, const std::string& k, json v) { return status_answer(s.set(k, std::move(v))); }
Answer get(Store& s, const std::string& k) {
  auto value = s.get(k);
  // The second element tells a stored null, [null, true], from a missing key, [null, false].
  return ok(json::array({value ? *value : json(nullptr), value.has_value()}));
}
Answer has(Store& s, const std::string& k) { return ok(s.has(k)); }
Answer erase(Store& s, const std::string& k) {
  auto gone = s.erase(k);
  return gone ? ok(*gone) : reject(gone.error().message());
}
Answer clear(Store& s) { return status_answer(s.clear()); }
Answer reset(Store& s) { return status_answer(s.reset()); }
Answer reload(Store& s) { return status_answer(s.reload()); }
Answer save(Store& s) { return status_answer(s.save()); }
Answer keys(Store& s) {
  json out = json::array();
  // The snapshot is named in the loop header so that it outlives items(), which only refers to it.
  // Working on a copy also keeps the store unlocked during the loop.
  for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(k);
  return ok(std::move(out));
}
Answer values(Store& s) {
  json out = json::array();
  for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(v);
  return ok(std::move(out));
}
Answer entries(Store& s) {
  json out = json::array();
  for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(json::array({k, v}));
  return ok(std::move(out));
}
Answer length(Store& s) { return ok(s.snapshot().size()); }

// Commands that need nothing but the store share one signature, so install can register them in a
// loop.
constexpr std::pair<const char*, Answer (*)(Store&)> kWholeStoreCommands[] = {
    {"clear", clear}, {"reset", reset},   {"reload", reload},   {"save", save},
    {"keys", keys},   {"values", values}, {"entries", entries}, {"length", length},
};

void install(PluginSetup& setup) {
  auto plugin = std::make_shared<StorePlugin>();
  plugin->host = &setup.host();
  setup.blocking_command(
      "load",
      [plugin, key = setup.key("load")](std::string name, std::optional<json> options) {
        return load(*plugin, key, name, options);
      },
      path_arg("path"), optional_arg<json>("options"));
  setup.blocking_command(
      "get_store", [plugin, key = setup.key("get_store")](std::string name) { return get_store(*plugin, key, name); },
      path_arg("path"));

  // The commands on a loaded store, by its id.
  const auto on_store = [plugin](auto body) {
    // The local shared pointer keeps the store alive until the body returns, even if the page
    // closes the handle meanwhile.
    return [plugin, body](Resources::Id rid, auto... rest) -> Answer {
      auto store = plugin->find(rid);
      if (!store) return reject(store.error().message());
      return body(**store, std::move(rest)...);
    };
  };
  const auto rid = [] { return arg<Resources::Id>("rid"); };
  const auto key = [] { return arg<std::string>("key"); };
  setup.blocking_command("set", on_store(set), rid(), key(), arg<json>("value"));
  setup.blocking_command("get", on_store(get), rid(), key());
  setup.blocking_command("has", on_store(has), rid(), key());
  setup.blocking_command("delete", on_store(erase), rid(), key());
  for (const auto& [name, body] : kWholeStoreCommands) setup.blocking_command(name, on_store(body), rid());
}

}  // namespace

Plugin store_plugin() { return {"store", install}; }

}  // namespace corvanta::shell::plugins
