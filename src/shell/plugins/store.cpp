#include "shell/plugins/store.hpp"

#include <map>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "desktop::shell::plugins::store";

std::string io_text(const std::error_code& ec) { return fs_util::error_kind_name(ec) + " (" + ec.message() + ")"; }

Result<json> read_store_file(const fs::path& file) {
  auto text = fs_util::read_file(file);
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) return json::object();
    return failf("Failed to read store {}: {}", file.string(), io_text(text.error().code()));
  }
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

Store::Store(fs::path file, json defaults, bool auto_save)
    : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save), data_(defaults_) {}

Result<std::shared_ptr<Store>> Store::open(fs::path file, json defaults, bool auto_save) {
  if (!defaults.is_object()) defaults = json::object();
  std::shared_ptr<Store> store(new Store(std::move(file), std::move(defaults), auto_save));
  json stored = CORVANTA_TRY(read_store_file(store->file_));
  for (auto& [key, value] : stored.items()) store->data_[key] = std::move(value);
  return store;
}

Status Store::save_locked() const {
  if (auto made = fs_util::create_dirs(file_.parent_path()); !made)
    return failf("Failed to save store {}: {}", file_.string(), io_text(made.error().code()));
  if (auto written = fs_util::write_atomic(file_, data_.dump(2, ' ', false, json::error_handler_t::replace)); !written)
    return failf("Failed to save store {}: {}", file_.string(), io_text(written.error().code()));
  return {};
}

Status Store::changed() const { return auto_save_ ? save_locked() : Status{}; }

Status Store::set(const std::string& key, json value) {
  std::lock_guard g(mutex_);
  data_[key] = std::move(value);
  return changed();
}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard g(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard g(mutex_);
  return data_.contains(key);
}

Result<bool> Store::erase(const std::string& key) {
  std::lock_guard g(mutex_);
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
  data_ = defaults_;
  return changed();
}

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

// The loaded stores by file, so a second load answers the first handle.
struct Registry {
  std::mutex mutex;
  std::map<fs::path, Resources::Id> by_file;
};

Answer status_answer(const Status& status) { return status ? ok() : reject(status.error().message()); }

}  // namespace

Plugin store_plugin() {
  return {"store", [](PluginSetup& setup) {
            auto* host = &setup.host();
            auto registry = std::make_shared<Registry>();
            auto store_file = [host](std::string_view key, const std::string& name) -> Result<fs::path> {
              if (!is_plain_file_name(name))
                return fail(invalid_args_text("path", key, "a store is named by a plain file name, not a path"));
              return host->app().paths().data / name;
            };
            auto find = [host](Resources::Id rid) -> Result<std::shared_ptr<Store>> {
              auto store = host->resources().get<Store>(rid);
              if (!store) return failf("no store is loaded under the id {}", rid);
              return store;
            };

            const auto load_key = setup.key("load");
            setup.blocking_command(
                "load",
                [host, registry, store_file, load_key](std::string name, std::optional<json> options) -> Answer {
                  auto file = store_file(load_key, name);
                  if (!file) return reject(file.error().message());
                  std::lock_guard g(registry->mutex);
                  if (auto it = registry->by_file.find(*file); it != registry->by_file.end()) {
                    if (host->resources().get<Store>(it->second)) return ok(it->second);
                    registry->by_file.erase(it);
                  }
                  json defaults = json::object();
                  bool auto_save = true;
                  if (options && options->is_object()) {
                    if (auto d = options->find("defaults"); d != options->end() && d->is_object()) defaults = *d;
                    if (auto a = options->find("autoSave"); a != options->end() && a->is_boolean()) auto_save = a->get<bool>();
                  }
                  auto store = Store::open(*file, std::move(defaults), auto_save);
                  if (!store) {
                    log::warn(kTarget, "{}", store.error().message());
                    return reject(store.error().message());
                  }
                  auto rid = host->resources().add(std::move(*store));
                  registry->by_file[*file] = rid;
                  return ok(rid);
                },
                path_arg("path"), optional_arg<json>("options"));

            const auto get_store_key = setup.key("get_store");
            setup.blocking_command(
                "get_store",
                [host, registry, store_file, get_store_key](std::string name) -> Answer {
                  auto file = store_file(get_store_key, name);
                  if (!file) return reject(file.error().message());
                  std::lock_guard g(registry->mutex);
                  auto it = registry->by_file.find(*file);
                  if (it == registry->by_file.end() || !host->resources().get<Store>(it->second)) return ok();
                  return ok(it->second);
                },
                path_arg("path"));

            auto with_store = [find](auto body) {
              return [find, body](Resources::Id rid, auto... rest) -> Answer {
                auto store = find(rid);
                if (!store) return reject(store.error().message());
                return body(**store, std::move(rest)...);
              };
            };
            auto rid = [] { return arg<Resources::Id>("rid"); };
            auto key = [] { return arg<std::string>("key"); };

            setup.blocking_command(
                "set", with_store([](Store& s, std::string k, json v) { return status_answer(s.set(k, std::move(v))); }),
                rid(), key(), arg<json>("value"));
            setup.blocking_command("get", with_store([](Store& s, std::string k) -> Answer {
                                     auto value = s.get(k);
                                     return ok(json::array({value ? *value : json(nullptr), value.has_value()}));
                                   }),
                                   rid(), key());
            setup.blocking_command("has", with_store([](Store& s, std::string k) -> Answer { return ok(s.has(k)); }), rid(),
                                   key());
            setup.blocking_command("delete", with_store([](Store& s, std::string k) -> Answer {
                                     auto gone = s.erase(k);
                                     return gone ? ok(*gone) : reject(gone.error().message());
                                   }),
                                   rid(), key());
            setup.blocking_command("clear", with_store([](Store& s) { return status_answer(s.clear()); }), rid());
            setup.blocking_command("reset", with_store([](Store& s) { return status_answer(s.reset()); }), rid());
            setup.blocking_command("reload", with_store([](Store& s) { return status_answer(s.reload()); }), rid());
            setup.blocking_command("save", with_store([](Store& s) { return status_answer(s.save()); }), rid());
            setup.blocking_command("keys", with_store([](Store& s) -> Answer {
                                     json out = json::array();
                                     for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(k);
                                     return ok(std::move(out));
                                   }),
                                   rid());
            setup.blocking_command("values", with_store([](Store& s) -> Answer {
                                     json out = json::array();
                                     for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(v);
                                     return ok(std::move(out));
                                   }),
                                   rid());
            setup.blocking_command("entries", with_store([](Store& s) -> Answer {
                                     json out = json::array();
                                     for (const auto snapshot = s.snapshot(); auto& [k, v] : snapshot.items()) out.push_back(json::array({k, v}));
                                     return ok(std::move(out));
                                   }),
                                   rid());
            setup.blocking_command("length", with_store([](Store& s) -> Answer { return ok(s.snapshot().size()); }),
                                   rid());
          }};
}

}  // namespace corvanta::shell::plugins
