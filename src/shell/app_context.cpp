/*
 * Turns the JSON application configuration into typed settings and assembles the context the shell
 * runs on. build_app_context parses the configuration first, which also fills in the package
 * information, then adds the assets, the development server flag, the grant table and the icons. A
 * failure in parsing or in building the grant table is returned in place of a context. The URL
 * helpers rely on the address check made during parsing.
 */
#include "shell/app_context.hpp"

#include <regex>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"
#include "build_settings.hpp"
#include "shell/embedded.hpp"
#include "shell/grants/grant_table.hpp"

namespace corvanta::shell {

using nlohmann::json;

namespace {

// The whole text must match: http or https, a host, an optional port and an optional path starting
// with a slash. own_origin relies on the "://" this guarantees.
bool is_http_url(const std::string& text) {
  static const std::regex re(R"(^https?://[A-Za-z0-9.-]+(:\d{1,5})?(/.*)?$)");
  return std::regex_match(text, re);
}

// An explicit null counts as absent and gives the fallback. A value of the wrong type throws
// instead, which parse_configuration turns into an error.
template <typename T>
T value_or(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? fallback : it->get<T>();
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The pointer refers into windows, so adding or removing windows can invalidate it.
const WindowConfig* ApplicationConfiguration::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string ApplicationConfiguration::own_origin(bool dev_server) const {
  if (dev_server) {
    auto url = pages.dev_server;
    auto end = url.find('/', url.find("://") + 3);
    return end == std::string::npos ? url : url.substr(0, end);
  }
  return pages.scheme + "://" + pages.host;
}

std::string ApplicationConfiguration::start_url(const WindowConfig& window, bool dev_server) const {
  if (dev_server) return pages.dev_server;
  return own_origin(false) + "/" + (window.page == "index.html" ? std::string() : window.page);
}

Result<ApplicationConfiguration> parse_configuration(std::string_view document, PackageInfo* package) {
  try {
    const json doc = json::parse(document);
    ApplicationConfiguration c;
    const auto& product = doc.at("product");
    c.product_name = product.at("name").get<std::string>();
    c.executable = product.at("executable").get<std::string>();
    c.identifier = product.at("identifier").get<std::string>();
    auto version = product.at("version").get<std::string>();
    if (!is_semver(version)) return failf("the version \"{}\" is no semantic version", version);
    // The package is filled before the rest of the document is checked, so after an error it may
    // already hold values. With a null pointer, the "package" key is not required.
    if (package) {
      package->name = c.product_name;
      package->version = version;
      package->authors = value_or(product, "authors", std::vector<std::string>{});
      package->description = value_or(product, "description", std::string());
      package->package = product.at("package").get<std::string>();
    }

    for (const auto& w : doc.at("windows")) {
      WindowConfig wc;
      wc.label = w.at("label").get<std::string>();
      wc.title = w.at("title").get<std::string>();
      wc.page = value_or(w, "page", std::string("index.html"));
      wc.width = value_or(w, "width", 800);
      wc.height = value_or(w, "height", 600);
      wc.maximized = value_or(w, "maximized", false);
      wc.visible_at_start = value_or(w, "visibleAtStart", true);
      wc.focused_at_start = value_or(w, "focusedAtStart", true);
      wc.throttle_when_hidden = value_or(w, "throttleWhenHidden", true);
      // Lookup by label returns the first match, so a second window with the same label could not
      // be found.
      if (c.window(wc.label)) return failf("two windows are labelled \"{}\"", wc.label);
      c.windows.push_back(std::move(wc));
    }

    const auto& tray = doc.at("tray");
    c.tray.id = optional_text(tray, "id");
    c.tray.image = tray.at("image").get<std::string>();
    c.tray.template_image = value_or(tray, "template", false);

    const auto& pages = doc.at("pages");
    c.pages.scheme = pages.at("scheme").get<std::string>();
    c.pages.host = pages.at("host").get<std::string>();
    c.pages.dev_server = pages.at("devServer").get<std::string>();
    c.pages.assets = pages.at("assets").get<std::string>();
    c.pages.content_security_policy = optional_text(pages, "contentSecurityPolicy");
    if (!is_http_url(c.pages.dev_server)) return failf("the development server \"{}\" is no URL", c.pages.dev_server);

    if (auto bundle = doc.find("bundle"); bundle != doc.end())
      c.bundle_icons = value_or(*bundle, "icons", std::vector<std::string>{});
    c.services = CORVANTA_TRY(parse_service_addresses(doc.at("services")));
    if (auto plugins = doc.find("plugins"); plugins != doc.end())
      for (const auto& [name, settings] : plugins->items()) c.plugins.emplace(name, settings.dump());
    return c;
  } catch (const json::exception& e) {
    return failf("the application configuration is malformed: {}", e.what());
  }
}

Result<AppContext> build_app_context(AssetTable assets) {
  AppContext context;
  context.config = CORVANTA_TRY(parse_configuration(configuration_document(), &context.package));
  context.assets = assets;
  context.dev_server = build::ui_dev_server;
  context.grants = std::make_shared<const grants::GrantTable>(CORVANTA_TRY(grants::build_grant_table()));
  context.window_icon = embedded::window_icon();
  context.tray_icon = embedded::tray_icon();
  return context;
}

}  // namespace corvanta::shell
