// The shell's plugins as the web interface reaches them. Each plugin adds its commands under
// the key "plugin:<plugin>|<command>" while the host is built; every call passes the
// access-control grant (the command key, the calling window and page, and the path and URL
// arguments against the scopes) before its body runs. Plugins may also add a script that runs in
// the bridge's own world of every page, and follow the program's launches (first start and
// second launches, with their arguments).
//
//   PluginHost host(access, app.handle());
//   host.add(opener_plugin());
//   host.add(fs_plugin());
//   attach(host, app);   // dispatcher, page scripts, launches (attach.hpp)
//
// Argument texts of the plugins' own refusals are those of the command table.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "base/runtime.hpp"
#include "shell/call_router.hpp"
#include "shell/command_table.hpp"
#include "shell/grants/access_control.hpp"
#include "shell/launch_info.hpp"

namespace corvanta::shell::plugins {

// The caller of a plugin command: its window's label and the address of its page.
struct Caller {
  std::string window;
  std::string page;
};

struct CallerArg {
  using value_type = Caller;
  Result<Caller> read(const CallScope& scope) const {
    return Caller{scope.call.window ? scope.call.window->label() : std::string(), scope.call.page};
  }
};
inline CallerArg caller() { return {}; }

// The whole argument object of a call (for commands whose arguments nest).
struct ArgsArg {
  using value_type = nlohmann::json;
  Result<nlohmann::json> read(const CallScope& scope) const { return scope.call.args; }
};
inline ArgsArg all_args() { return {}; }

// Handles that live longer than one call (open files, stores, requests, watchers), by a
// number the page holds. Thread-safe.
class Resources {
 public:
  using Id = std::uint32_t;

  template <typename T>
  Id add(std::shared_ptr<T> value) {
    std::lock_guard g(mutex_);
    Id id = next_++;
    items_.emplace(id, Item{std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))});
    return id;
  }
  // Null when the id names nothing, or something of another kind.
  template <typename T>
  std::shared_ptr<T> get(Id id) const {
    std::lock_guard g(mutex_);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  // Answers whether something of that kind was removed.
  template <typename T>
  bool remove(Id id) {
    std::shared_ptr<void> gone;  // released outside the lock
    std::lock_guard g(mutex_);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.type != std::type_index(typeid(T))) return false;
    gone = std::move(it->second.value);
    items_.erase(it);
    return true;
  }
  // Removes whatever the id names; answers whether there was something.
  bool close(Id id) {
    std::shared_ptr<void> gone;
    std::lock_guard g(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    gone = std::move(it->second.value);
    items_.erase(it);
    return true;
  }
  std::size_t size() const {
    std::lock_guard g(mutex_);
    return items_.size();
  }

 private:
  struct Item {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::map<Id, Item> items_;
  Id next_ = 1;
};

// Files the user picked in a save dialog, and folders picked in an open dialog: each such file,
// and each file directly in such a folder, may be written although it lies outside the file
// system's write scope; a file the page wrote directly in a picked folder may also be removed
// again (not a folder, nothing recursive), so a probe file written to prove the folder writable
// does not stay behind. Normal absolute paths; kept for the rest of the run.
class WriteAdmissions {
 public:
  void admit(const std::filesystem::path& file);
  void admit_folder(const std::filesystem::path& folder);
  // A file the page wrote (or created); counts only when it lies directly in a picked folder.
  void wrote(const std::filesystem::path& file);
  // The file is gone: a file of the same name made later is not the page's.
  void removed(const std::filesystem::path& file);
  // The file as named: picked itself, or directly in a picked folder, and for a folder's file
  // also where it leads (a link in the folder carries nothing outside it).
  bool admits(const std::filesystem::path& named, const std::filesystem::path& resolved) const;
  // Whether a call of `command` may reach `named` (leading to `resolved`) outside the scopes:
  // a write of the one file as above, or a removal without `recursive` of a file the page wrote
  // directly in a picked folder.
  bool admits_call(std::string_view command, const nlohmann::json& args, const std::filesystem::path& named,
                   const std::filesystem::path& resolved) const;

 private:
  bool in_folder(const std::string& normal) const;
  mutable std::mutex mutex_;
  std::set<std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> written_;
};

// The file-system commands that write the one file their `path` names, and so may write a file
// picked in a save dialog (or a file directly in a picked folder).
bool writes_one_file(std::string_view command);
// The file-system command that removes what its `path` names.
inline constexpr std::string_view remove_command = "plugin:fs|remove";

class PluginHost;

// What a plugin registers while it is added to the host.
class PluginSetup {
 public:
  PluginSetup(PluginHost& host, std::string plugin) : host_(host), plugin_(std::move(plugin)) {}

  PluginHost& host() { return host_; }
  const std::string& plugin() const { return plugin_; }
  std::string key(std::string_view command) const { return "plugin:" + plugin_ + "|" + std::string(command); }

  // A command of this plugin, as the command table takes one.
  template <typename Body, typename... Readers>
  void command(std::string_view name, Runs runs, Body body, Readers... readers);
  // A command whose plain body (answering Answer) runs on the blocking pool.
  template <typename Body, typename... Readers>
  void blocking_command(std::string_view name, Body body, Readers... readers);

  // A script run in the bridge's world of every page at its start (after the bridge's own).
  void bridge_script(std::string script);
  // Called for the first start and for every second launch, in the order plugins were added.
  void on_launch(std::function<void(const LaunchInfo&)> hook);
  // Takes the web links that the main window does not load itself (the navigation policy):
  // the user followed them, they go to the desktop's default browser. One plugin offers this.
  void on_outside_link(std::function<void(const std::string& url)> open);

 private:
  PluginHost& host_;
  std::string plugin_;
};

struct Plugin {
  std::string name;  // as in the command keys ("fs", "deep-link")
  std::function<void(PluginSetup&)> install;
};

// The shell's resource area: `close {rid}` releases a handle of any plugin (a file, a store,
// a request, a watcher).
Plugin resources_plugin();

class PluginHost {
 public:
  PluginHost(std::shared_ptr<const grants::AccessControl> access, AppHandle& app);
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Adds a plugin; plugins are kept (and their scripts and launch hooks run) in this order.
  void add(const Plugin& plugin);
  const std::vector<std::string>& plugin_names() const { return names_; }
  const std::vector<std::string>& bridge_scripts() const { return scripts_; }
  const std::function<void(const std::string&)>& outside_link() const { return outside_link_; }
  bool has_command(std::string_view key) const { return commands_.contains(key); }

  // Settles a call: refused unless the grant admits it (a path outside the scopes is still
  // admitted as WriteAdmissions::admits_call says), then run by its plugin.
  void dispatch(Invocation call);
  // The dispatcher the shell's router calls.
  PluginDispatcher dispatcher();

  // Tells every plugin of a start.
  void launched(const LaunchInfo& launch);

  const grants::AccessControl& access() const { return *access_; }
  AppHandle& app() { return app_; }
  Resources& resources() { return resources_; }
  WriteAdmissions& write_admissions() { return admissions_; }

 private:
  friend class PluginSetup;

  std::shared_ptr<const grants::AccessControl> access_;
  AppHandle& app_;
  CommandTable commands_;
  std::vector<std::string> names_;
  std::vector<std::string> scripts_;
  std::vector<std::function<void(const LaunchInfo&)>> launch_hooks_;
  std::function<void(const std::string&)> outside_link_;
  Resources resources_;
  WriteAdmissions admissions_;
};

// ---- implementation ---------------------------------------------------------------------------

template <typename Body, typename... Readers>
void PluginSetup::command(std::string_view name, Runs runs, Body body, Readers... readers) {
  host_.commands_.add(key(name), runs, std::move(body), std::move(readers)...);
}

template <typename Body, typename... Readers>
void PluginSetup::blocking_command(std::string_view name, Body body, Readers... readers) {
  auto wrapped = [body = std::move(body)](std::reference_wrapper<AppHandle> app,
                                          typename Readers::value_type... values) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.get().runtime().blocking_pool(),
                                    [&]() -> Answer { return body(std::move(values)...); });
  };
  host_.commands_.add(key(name), Runs::task, std::move(wrapped), shell::app(), std::move(readers)...);
}

}  // namespace corvanta::shell::plugins
