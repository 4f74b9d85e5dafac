/*
 * Collects the plugins' commands and settles calls against them. PluginHost::add gives each plugin
 * a PluginSetup, which writes commands, scripts and hooks straight into the host. dispatch asks
 * the access control first, turns to WriteAdmissions if a path was forbidden, and only then runs
 * the command. WriteAdmissions keeps normal path texts in three sets under one mutex: a pick must
 * be recorded before the write that relies on it, and the write before the removal it permits.
 */
#include "shell/plugins/plugin_host.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins";

}  // namespace

bool writes_one_file(std::string_view command) {
  // A file picked in a save dialog may be written through these.
  static constexpr std::string_view commands[] = {
      "plugin:fs|write_file", "plugin:fs|write_text_file", "plugin:fs|create", "plugin:fs|open", "plugin:fs|truncate",
  };
  return std::ranges::find(commands, command) != std::end(commands);
}

void WriteAdmissions::admit(const fs::path& file) {
  auto normal = grants::normal_path(file);
  // A path without a normal form is dropped silently and admits nothing later.
  if (normal.empty()) return;
  std::lock_guard g(mutex_);
  files_.insert(std::move(normal));
}

void WriteAdmissions::admit_folder(const fs::path& folder) {
  auto normal = grants::normal_path(folder);
  if (normal.empty()) return;
  std::lock_guard g(mutex_);
  folders_.insert(std::move(normal));
}

void WriteAdmissions::wrote(const fs::path& file) {
  auto normal = grants::normal_path(file);
  if (normal.empty()) return;
  std::lock_guard g(mutex_);
  // The folder must be picked already at this moment; picking it later does not make earlier
  // writes removable.
  if (in_folder(normal)) written_.insert(std::move(normal));
}

void WriteAdmissions::removed(const fs::path& file) {
  auto normal = grants::normal_path(file);
  std::lock_guard g(mutex_);
  written_.erase(normal);
}

// Callers hold mutex_ already; locking it here again would deadlock, as it is not recursive.
bool WriteAdmissions::in_folder(const std::string& normal) const {
  if (normal.empty()) return false;
  auto parent = fs::path(normal).parent_path().string();
  // With /out picked, /out/a.txt counts but /out/sub/a.txt does not. The root is its own parent,
  // and the first test keeps it from counting as a file in itself.
  return parent != normal && folders_.contains(parent);
}

bool WriteAdmissions::admits(const fs::path& named, const fs::path& resolved) const {
  auto normal = grants::normal_path(named);
  if (normal.empty()) return false;
  std::lock_guard g(mutex_);
  return files_.contains(normal) || (in_folder(normal) && in_folder(grants::normal_path(resolved)));
}

bool WriteAdmissions::admits_call(std::string_view command, const nlohmann::json& args, const fs::path& named,
                                  const fs::path& resolved) const {
  // admits takes the lock itself, so this has to come before the lock below.
  if (writes_one_file(command)) return admits(named, resolved);
  if (command != remove_command) return false;
  // Arguments that are no object take end() and so count as having no options.
  const auto options = args.is_object() ? args.find("options") : args.end();
  if (options != args.end() && options->is_object() && options->contains("recursive") && (*options)["recursive"] == true)
    return false;
  auto normal = grants::normal_path(named);
  std::lock_guard g(mutex_);
  return written_.contains(normal) && in_folder(normal) && in_folder(grants::normal_path(resolved));
}

void PluginSetup::bridge_script(std::string script) { host_.scripts_.push_back(std::move(script)); }

void PluginSetup::on_launch(std::function<void(const LaunchInfo&)> hook) { host_.launch_hooks_.push_back(std::move(hook)); }

// There is one slot, so a later registration replaces an earlier one.
void PluginSetup::on_outside_link(std::function<void(const std::string&)> open) { host_.outside_link_ = std::move(open); }

PluginHost::PluginHost(std::shared_ptr<const grants::AccessControl> access, AppHandle& app)
    : access_(std::move(access)), app_(app) {}

void PluginHost::add(const Plugin& plugin) {
  names_.push_back(plugin.name);
  PluginSetup setup(*this, plugin.name);
  if (plugin.install) plugin.install(setup);
}

void PluginHost::dispatch(Invocation call) {
  // A call without a window is checked under an empty label.
  const std::string label = call.window ? call.window->label() : std::string();
  auto admitted = access_->check(call.command, label, call.page, call.args);
  if (!admitted) {
    const std::string& refusal = admitted.error().message();
    bool picked = false;
    // Only a refused path can be rescued by a pick; a refusal for another reason stands.
    if (refusal.starts_with("forbidden path: ")) {
      auto path = path_argument(call.args, "path", call.command, access_->variables());
      // Links are not resolved at this point, so the named path serves as both arguments.
      // PathGate::admit_path asks again with the resolved one.
      picked = path && admissions_.admits_call(call.command, call.args, *path, *path);
    }
    if (!picked) {
      log::debug(log_target, "refused {}: {}", call.command, refusal);
      call.respond(fail(refusal));
      return;
    }
  }
  if (!commands_.dispatch(call, app_)) call.respond(fail(not_found_text(call.command)));
}

PluginDispatcher PluginHost::dispatcher() {
  // The dispatcher holds a bare pointer to the host, which must therefore outlive it.
  return [this](Invocation call) { dispatch(std::move(call)); };
}

void PluginHost::launched(const LaunchInfo& launch) {
  for (const auto& hook : launch_hooks_) panic::guard([&] { hook(launch); });
}

Plugin resources_plugin() {
  return {"resources", [](PluginSetup& setup) {
            auto* host = &setup.host();
            setup.command(
                "close", Runs::task,
                [host](Resources::Id rid) -> Answer {
                  // Closing works for a handle of whatever type and erases its id, so a second
                  // close of the same id is rejected.
                  if (!host->resources().close(rid)) return reject(fmt::format("no resource is open under the id {}", rid));
                  return ok();
                },
                arg<Resources::Id>("rid"));
          }};
}

}  // namespace corvanta::shell::plugins
