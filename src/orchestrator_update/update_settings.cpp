/*
 * Builds the settings of an update run from the build's constants and, when the caller allows it,
 * lays environment values over them. Each variable is parsed on its own: a bad value is logged and
 * leaves its field as it was, and the remaining variables are still read. The server address goes
 * through the URL parser first and is then checked again as text for what a server setting may not
 * carry.
 */
#include "orchestrator_update/update_settings.hpp"

#include <charconv>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "build_settings.hpp"
#include "orchestrator_update/signature.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view T = "desktop::orchestrator_update::settings";

Result<std::chrono::seconds> parse_seconds(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters: "90s" stops at the "s" and
  // fails, as does an empty text. The upper bound is 31536000 seconds, one year; zero is accepted.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 365ull * 24 * 3600)
    return fail("expected a whole number of seconds");
  return std::chrono::seconds(value);
}

}  // namespace

UpdateSettings UpdateSettings::of_build() {
  UpdateSettings s;
  s.server = DownloadServer{"https", std::string(build::download_host), std::nullopt};
  s.trusted_keys = updater_trusted_keys();
  s.os = build_target_os;
  s.app_version = std::string(build::app_version);
  return s;
}

Result<DownloadServer> parse_download_server(std::string_view text) {
  auto url = http::Url::parse(text);
  if (!url) return fail(url.error().message());
  DownloadServer server;
  server.scheme = url->scheme();
  if (server.scheme != "https" && server.scheme != "http") return fail("the scheme must be https or http");
  server.host = url->host();
  if (server.host.empty()) return fail("no host");
  auto rest = std::string_view(text).substr(text.find("://") + 3);
  auto authority = rest.substr(0, rest.find('/'));
  if (auto path = rest.substr(authority.size()); !path.empty() && path != "/")
    return fail("the address names a path; give only scheme, host and port");
  if (authority.find('@') != std::string_view::npos) return fail("the address carries credentials");
  // A bracketed IPv6 host has colons of its own. "[::1]" ends in "]" and so has no port, while
  // "[::1]:8443" splits at the last colon and gives 8443.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    auto digits = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The port is read into a wider unsigned, so 70000 is caught here instead of wrapping in the
    // cast below. "host:" fails too, having no digits.
    if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535)
      return fail("bad port");
    server.port = static_cast<std::uint16_t>(port);
  }
  return server;
}

void replace_from_environment(UpdateSettings& settings, bool allowed, const EnvironmentLookup& env) {
  if (!allowed) return;
  auto value = [&env](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  auto refused = [](std::string_view name, const std::string& why) {
    log::warn(T, "development build: ignoring {}: {}", name, why);
  };
  if (auto v = value(download_server_variable)) {
    if (auto server = parse_download_server(*v)) {
      settings.server = *server;
      log::warn(T, "development build: {} replaces the download server with {}", download_server_variable, *v);
    } else {
      refused(download_server_variable, server.error().message());
    }
  }
  if (auto v = value(updater_pubkey_variable)) {
    if (auto key = public_key_from_file_base64(*v)) {
      // The list is replaced, not extended: the build's keys no longer count once this one is set.
      settings.trusted_keys = {*key};
      log::warn(T, "development build: {} replaces the trusted update key with {}", updater_pubkey_variable, *key);
    } else {
      refused(updater_pubkey_variable, key.error().message());
    }
  }
  if (auto v = value(target_os_variable)) {
    if (*v == "windows" || *v == "macos" || *v == "linux") {
      settings.os = target_os_named(*v);
      log::warn(T, "development build: {} replaces the road with {}", target_os_variable, *v);
    } else {
      refused(target_os_variable, "expected windows, macos or linux");
    }
  }
  // Both delays share one loop through pointers to their fields, so they have the same limits and
  // messages.
  for (auto [name, field] : {std::pair{first_check_variable, &settings.first_check},
                             std::pair{check_period_variable, &settings.check_period}}) {
    if (auto v = value(name)) {
      if (auto secs = parse_seconds(*v)) {
        *field = *secs;
        log::warn(T, "development build: {} replaces the delay with {}s", name, secs->count());
      } else {
        refused(name, secs.error().message());
      }
    }
  }
}

}  // namespace corvanta::orchestrator_update
