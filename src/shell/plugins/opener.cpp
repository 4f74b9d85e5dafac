/*
 * Hands URLs and files to the desktop's default handlers. The requests come from page commands,
 * from clicks that the injected link scripts turn into those same commands, and from links the
 * main window passes on. Each handler checks its input as far as its command needs, then calls the
 * shared DesktopOpener, whose GIO calls block and therefore run on the blocking pool. The two
 * plugins differ in their script options and in which addresses they accept.
 */
#include "shell/plugins/opener.hpp"

#include <gio/gio.h>

#include <regex>

#include <asio/post.hpp>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::opener";

std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class GioOpener final : public DesktopOpener {
 public:
  Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    return failf("failed to open {}: {}", uri, gerror_text(error));
  }

  // Asks the file manager over the bus first. If there is no bus, or the call fails or exceeds
  // 5000 ms, it opens the folder of the first item only: for /a/x and /b/y that is /a. In both
  // cases GLib has set the error, which the log line reads and frees.
  Status reveal(const std::vector<fs::path>& items) override {
    if (items.empty()) return fail("nothing to show");
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& item : items) {
      auto uri = CORVANTA_TRY(file_uri(item));
      g_variant_builder_add(&uris, "s", uri.c_str());
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    } else {
      // g_variant_new would have consumed the builder; without a bus it never ran, so the builder
      // is cleared here.
      g_variant_builder_clear(&uris);
    }
    log::debug(log_target, "no file manager showed the items ({}); opening their folder", gerror_text(error));
    return open_uri(CORVANTA_TRY(file_uri(items.front().parent_path())));
  }
};

Answer status_answer(const Status& s) { return s ? ok() : reject(s.error().message()); }

}  // namespace

std::shared_ptr<DesktopOpener> system_opener() { return std::make_shared<GioOpener>(); }

Result<std::string> file_uri(const fs::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return failf("failed to open {}: {}", path.string(), gerror_text(error));
  std::string out = uri;
  g_free(uri);
  return out;
}

// The listener runs in the capture phase, before the page's own handlers on the link. It skips
// events already prevented, so when two of these scripts are present only the first one to run
// sends a message. The command is inserted as a quoted JSON string, but the field goes in bare and
// must be a valid JavaScript property name. Literal braces in the template are doubled for fmt.
std::string link_script(std::string_view command, std::string_view field, bool modifier_keys) {
  return fmt::format(R"js((() => {{
  const handler = window.webkit.messageHandlers.corvanta;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {{
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    const elsewhere = link.target === '_blank'{modifiers};
    if (!elsewhere) return;
    let url;
    try {{ url = new URL(link.getAttribute('href'), document.baseURI); }} catch {{ return; }}
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    const message = JSON.stringify({{ url: location.href, cmd: {command}, args: {{ {field}: url.href }} }});
    handler.postMessage(message).catch(() => {{}});
  }}, true);
}})();
)js",
                     fmt::arg("modifiers", modifier_keys ? " || event.ctrlKey || event.shiftKey" : ""),
                     fmt::arg("command", json(std::string(command)).dump()), fmt::arg("field", std::string(field)));
}

namespace {

Answer open_url(DesktopOpener& opener, const std::string& url) {
  log::info(log_target, "opening a link in its default handler");
  return status_answer(opener.open_uri(url));
}

// The conversion comes first, so a relative path fails there and never reaches the existence
// check. With an error code exists does not throw; a path whose status cannot be read is answered
// as a missing file too.
Answer open_path(DesktopOpener& opener, const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return reject(uri.error().message());
  std::error_code ec;
  if (!fs::exists(path, ec))
    return reject(fmt::format("failed to open {}: {}", path, std::make_error_code(std::errc::no_such_file_or_directory).message()));
  return status_answer(opener.open_uri(*uri));
}

// Takes the whole argument object because "path" and "paths" are both accepted, even together.
// Entries that are not strings are skipped, so ["/a", 5] shows /a alone. One bad path refuses the
// whole request before anything is shown.
Answer reveal_item_in_dir(DesktopOpener& opener, std::string_view key, const json& args) {
  std::vector<fs::path> items;
  if (args.contains("path") && args["path"].is_string()) items.emplace_back(args["path"].get<std::string>());
  if (args.contains("paths") && args["paths"].is_array())
    for (const auto& p : args["paths"])
      if (p.is_string()) items.emplace_back(p.get<std::string>());
  if (items.empty()) return reject(invalid_args_text("path", key, "expected a path"));
  for (const auto& item : items) {
    if (has_control_character(item.native())) return reject(invalid_args_text("path", key, control_character_problem));
    if (!item.is_absolute()) return reject(invalid_args_text("path", key, "expected an absolute path"));
  }
  return status_answer(opener.reveal(items));
}

// The child-process plugin's `open`: link addresses only.
Answer open_link_address(DesktopOpener& opener, const std::string& target) {
  static const std::regex allowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  if (!std::regex_search(target, allowed))
    return reject(fmt::format("only http, https, mailto and tel addresses can be opened: {}", target));
  return status_answer(opener.open_uri(target));
}

// A web link the main window handed on; opened on the blocking pool, as the commands are.
void open_outside_link(const std::shared_ptr<DesktopOpener>& opener, AppHandle& app, const std::string& url) {
  // The task runs after this function has returned, so it holds its own copies of the shared
  // pointer and the URL. No page call waits for an answer, so a failure is only logged.
  asio::post(app.runtime().blocking_pool(), [opener, url] {
    log::info(log_target, "opening a link in its default handler");
    if (auto opened = opener->open_uri(url); !opened) log::warn(log_target, "the default handler did not take a link");
  });
}

}  // namespace

Plugin opener_plugin(std::shared_ptr<DesktopOpener> opener) {
  return {"opener", [opener](PluginSetup& setup) {
            // The field must equal the argument name declared for open_url below, or clicks would
            // arrive without their address.
            setup.bridge_script(link_script(setup.key("open_url"), "url", true));
            setup.blocking_command("open_url", [opener](std::string url) { return open_url(*opener, url); },
                                   arg<std::string>("url"));
            setup.blocking_command("open_path", [opener](std::string path) { return open_path(*opener, path); },
                                   path_arg("path"));
            setup.blocking_command(
                "reveal_item_in_dir",
                [opener, key = setup.key("reveal_item_in_dir")](json args) { return reveal_item_in_dir(*opener, key, args); },
                all_args());
            // The callback outlives the setup reference, so it keeps a pointer to the host's app,
            // which must still exist whenever a link arrives.
            AppHandle* app = &setup.host().app();
            setup.on_outside_link([opener, app](const std::string& url) { open_outside_link(opener, *app, url); });
          }};
}

Plugin shell_plugin(std::shared_ptr<DesktopOpener> opener) {
  return {"shell", [opener](PluginSetup& setup) {
            setup.bridge_script(link_script(setup.key("open"), "path", false));
            setup.blocking_command("open", [opener](std::string target) { return open_link_address(*opener, target); },
                                   arg<std::string>("path"));
          }};
}

}  // namespace corvanta::shell::plugins
