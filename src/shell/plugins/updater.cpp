/*
 * Finds, downloads and installs newer versions of the application for the page. check fetches the
 * update document and stores it as a resource; download and install take that resource's id, so
 * check has to come first. A download that passes its signature check is recorded in the shared
 * Updater, and install accepts only a version recorded there, checking its bytes once more before
 * unpacking. A busy flag lets one download or install run at a time. The settings come from the
 * configuration, with environment overrides where the caller allows them.
 */
#include "shell/plugins/updater.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/semver.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator_update/download.hpp"
#include "orchestrator_update/signature.hpp"
#include "orchestrator_update/update_client.hpp"
#include "orchestrator_update/update_settings.hpp"
#include "shell/plugins/bytes.hpp"
#include "shell/plugins/updater_install.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view T = updater_log_target;

// An update `check` answered, held under its id until the page closes it.
struct PendingUpdate {
  // A copy of the parsed document, so later steps use the address and signature that check saw,
  // whatever the server offers by then.
  UpdateDocument document;
};

// The archive downloaded and verified in this run.
struct VerifiedArchive {
  // Compared with the version of the update being installed, so that an archive fetched for one
  // update is not installed for another.
  std::string version;
  fs::path path;
  // Kept because install verifies the file again after reading it back.
  std::string signature;
};

// State shared by the updater's commands, which can run on different threads. The settings and the
// host are fixed during setup and then read without a lock; verified and busy change at run time
// and are touched only under the mutex.
struct Updater {
  UpdaterSettings settings;
  PluginHost* host = nullptr;
  std::mutex mutex;
  std::optional<VerifiedArchive> verified;
  bool busy = false;  // a download or install runs
};

// Without a managed proxy configuration this gives no proxy, and the request is sent with the
// field unset.
std::optional<http::Proxy> user_proxy(const AppHandle& app) {
  if (auto state = app.try_state<orchestrator::ManagedProxyConfig>()) return orchestrator::to_http_client_proxy(state->get());
  return std::nullopt;
}

// An absent or null optional member becomes an empty text, which check later turns back into null
// for the page.
Result<std::string> text_member(const json& doc, std::string_view key, bool required) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) {
    if (required) return failf("the update document has no {}", key);
    return std::string();
  }
  if (!it->is_string()) return failf("the update document's {} is not a text", key);
  return it->get<std::string>();
}

bool is_web_address(std::string_view url) {
  auto parsed = http::Url::parse(url);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && !parsed->host().empty();
}

// Event names as the event plugin admits them.
bool is_event_name(std::string_view name) {
  // Static, so the pattern is compiled once, at the first call. "update/p:1" passes; a name with a
  // space or a dot does not.
  static const std::regex pattern("^[A-Za-z0-9\\-/:_]+$");
  return !name.empty() && std::regex_match(name.begin(), name.end(), pattern);
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("cannot read {}", path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets other flags than bad(), so only a real read error fails here
  // and an empty file gives an empty text.
  if (in.bad()) return failf("cannot read {}", path.string());
  return data;
}

// Two things must hold: the signature fits the bytes under one of the trusted keys, and its
// trusted comment names this version and platform. A genuine signature of an older release is
// therefore refused when the document claims a newer version.
Status verify_archive_bytes(const Updater& u, std::string_view data, const std::string& signature,
                            const std::string& version) {
  auto verified = orchestrator_update::verify_signature(data, signature, u.settings.trusted_keys,
                                                        update_signature_comment(version, u.settings.platform));
  if (!verified) return failf("the update's signature does not verify: {}", verified.error().message());
  return {};
}

// Answers null when there is nothing newer, and otherwise a description of the update with the id
// for the later commands. The request blocks its thread, which is why this is registered as a
// blocking command.
Answer check(Updater& u, AppHandle& app) {
  if (u.settings.endpoint.empty()) return reject("no update endpoint is configured");
  log::info(T, "checking {} for an update", u.settings.endpoint);
  http::Request request;
  request.url = u.settings.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.proxy = user_proxy(app);
  request.timeouts = {std::chrono::seconds(30), std::chrono::seconds(60)};
  request.follow_redirects = true;
  request.ca_file = u.settings.ca_file;
  auto response = http::send(request);
  if (!response) return reject(fmt::format("could not fetch the update document: {}", response.error().message()));
  // Redirects are followed by the request itself, so what arrives here is the final status. Other
  // success codes such as 204 are refused as well.
  if (response->status != 200)
    return reject(fmt::format("could not fetch the update document: {}", response->status_text()));
  auto document = parse_update_document(response->body, u.settings.platform);
  if (!document) return reject(document.error().message());
  // Only a strictly newer version counts. With 2.0.0 running, an offered 2.0.0 or 1.9.0 answers
  // null, and 2.0.1 goes on.
  if (compare_versions(document->version, u.settings.current_version) != std::strong_ordering::greater) {
    log::info(T, "no newer version than {} (the server offers {})", u.settings.current_version, document->version);
    return ok();
  }
  ordered_json answer;
  // The id keeps the document available between commands; each check that finds an update adds a
  // new entry.
  answer["rid"] = u.host->resources().add(std::make_shared<PendingUpdate>(PendingUpdate{*document}));
  answer["currentVersion"] = u.settings.current_version;
  answer["version"] = document->version;
  // Absent dates and notes were read as empty texts and go to the page as null.
  answer["date"] = document->date.empty() ? ordered_json() : ordered_json(document->date);
  answer["body"] = document->notes.empty() ? ordered_json() : ordered_json(document->notes);
  // This parse can throw, but the same text has already been parsed successfully. The ordered type
  // keeps the members in the document's own order, and a leading "v" in the version is still
  // there.
  answer["rawJson"] = ordered_json::parse(document->raw);
  return ok(std::move(answer));
}

// Marks the updater busy for one download or install; refuses a second at the same time.
class BusyGuard {
 public:
  explicit BusyGuard(Updater& u) : u_(u) {
    std::lock_guard g(u_.mutex);
    // exchange returns the old flag: false means this guard took it, true means another operation
    // runs and this guard holds nothing. The mutex is held only for the switch, not for the whole
    // operation.
    held_ = !std::exchange(u_.busy, true);
  }
  ~BusyGuard() {
    // A refused guard must leave the flag alone, or it would release the operation that refused
    // it.
    if (!held_) return;
    std::lock_guard g(u_.mutex);
    u_.busy = false;
  }
  // A copy would clear the flag a second time, possibly while a later operation holds it.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool held() const { return held_; }

 private:
  Updater& u_;
  bool held_ = false;
};

// Events of one download, under the page's event name.
struct DownloadEvents {
  // A plain pointer: the application has to outlive the download and its progress callback.
  AppHandle* app = nullptr;
  std::string name;
  std::mutex mutex;
  bool started = false;
  // The byte count already told to the page; it only grows.
  std::uint64_t reported = 0;

  // The downloader reports running totals, but the page expects the size of each piece. Reports of
  // 100 and then 250 bytes become chunks of 100 and 150; a repeated or smaller total sends
  // nothing. Whichever report comes first also sends Started with its total.
  void progress(std::uint64_t done, std::uint64_t total) {
    std::lock_guard g(mutex);
    if (!started) {
      started = true;
      app->emit(name, {{"event", "Started"}, {"data", {{"contentLength", total}}}});
    }
    if (done > reported) {
      app->emit(name, {{"event", "Progress"}, {"data", {{"chunkLength", done - reported}}}});
      reported = done;
    }
  }
  void finished() {
    // Passing the count already reported sends no Progress. It only makes up for a Started that
    // was never sent, with a length of 0, so the page sees Started before Finished in any case.
    progress(reported, 0);
    app->emit(name, {{"event", "Finished"}});
  }
};

// The id, the event name and the shared pointer are taken by value because a coroutine's frame
// keeps its own copies while it is suspended; references to a caller's locals could dangle.
asio::awaitable<Answer> download(std::shared_ptr<Updater> u, std::reference_wrapper<AppHandle> app_ref,
                                 Resources::Id rid, std::string on_event) {
  AppHandle& app = app_ref.get();
  if (!is_event_name(on_event)) co_return reject(fmt::format("the event name {:?} is not allowed", on_event));
  // Holding the shared pointer keeps the document alive across the await, even if the page closes
  // the id. The reference doc below depends on it.
  auto pending = u->host->resources().get<PendingUpdate>(rid);
  if (!pending) co_return reject(fmt::format("no update under the id {}", rid));
  // Lives in the coroutine frame, so the updater stays busy while the download is suspended and
  // becomes free on whichever return is taken.
  BusyGuard busy(*u);
  if (!busy.held()) co_return reject("an update is being downloaded or installed already");
  const auto& doc = pending->document;

  const auto dir = app.paths().cache / "app-update";
  // With the version and platform in the name, archives of different updates do not overwrite each
  // other.
  const auto archive = dir / fmt::format("corvanta-{}-{}.tar.gz", doc.version, u->settings.platform);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return reject(fmt::format("cannot make {}: {}", dir.string(), ec.message()));
  // A complete file from an earlier run counts for nothing: download it again (a partial one
  // is continued, the signature decides in the end).
  fs::remove(archive, ec);
  {
    std::lock_guard g(u->mutex);
    // The file was just removed, so a record that points to it must go too. A record for another
    // version's archive stays valid.
    if (u->verified && u->verified->path == archive) u->verified.reset();
  }

  log::info(T, "downloading version {} from {}", doc.version, doc.url);
  auto client = orchestrator_update::download_server_client(app.clock(), user_proxy(app), u->settings.ca_file);
  // Shared because the progress callback keeps its own reference to the events.
  auto events = std::make_shared<DownloadEvents>();
  events->app = &app;
  events->name = on_event;
  auto progress = [events](std::uint64_t done, std::uint64_t total) { events->progress(done, total); };
  auto downloading = orchestrator_update::download_object(client, doc.url, archive, progress);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) {
    log::error(T, "downloading version {} failed: {}", doc.version, downloaded.error().message());
    co_return reject(fmt::format("could not download the update: {}", downloaded.error().message()));
  }

  auto data = read_file(archive);
  if (!data) co_return reject(data.error().message());
  if (auto verified = verify_archive_bytes(*u, *data, doc.signature, doc.version); !verified) {
    log::error(T, "the archive of version {} failed its check, deleting it: {}", doc.version, verified.error().message());
    // A later attempt must not find these bytes. The result of the removal is ignored, since the
    // failed check is the error worth reporting.
    fs::remove(archive, ec);
    co_return reject(verified.error().message());
  }
  {
    std::lock_guard g(u->mutex);
    // Recorded only after the signature check; install relies on this as its proof.
    u->verified = VerifiedArchive{doc.version, archive, doc.signature};
  }
  // Sent last, so Finished means verified as well as fetched. A download that fails never sends
  // it.
  events->finished();
  log::info(T, "version {} downloaded and verified", doc.version);
  co_return ok();
}

// Replaces the installed program with an archive that download has verified. The conditions are
// tested from cheap to costly, and nothing in the install folder is touched until the signature
// has been checked again.
Answer install(Updater& u, const std::shared_ptr<RestartProgram>& restart, Resources::Id rid) {
  auto pending = u.host->resources().get<PendingUpdate>(rid);
  if (!pending) return reject(fmt::format("no update under the id {}", rid));
  // Filled by locate_installation when the program runs from a build tree.
  if (u.settings.install_refusal) return reject(*u.settings.install_refusal);
  BusyGuard busy(u);
  if (!busy.held()) return reject("an update is being downloaded or installed already");
  // Copied out under the lock, so the mutex is free during the slow reading, checking and
  // unpacking.
  std::optional<VerifiedArchive> verified;
  {
    std::lock_guard g(u.mutex);
    verified = u.verified;
  }
  const auto& version = pending->document.version;
  // If 2.0.0 was downloaded but the id belongs to 2.1.0, the install is refused until 2.1.0 has
  // been downloaded.
  if (!verified || verified->version != version)
    return reject(fmt::format("version {} has not been downloaded and verified", version));

  // The bytes unpacked are the bytes checked here, whatever happened to the file meanwhile.
  auto data = read_file(verified->path);
  if (!data) return reject(data.error().message());
  if (auto checked = verify_archive_bytes(u, *data, verified->signature, version); !checked)
    return reject(checked.error().message());
  log::info(T, "installing version {} into {}", version, u.settings.install_dir.string());
  if (auto installed = install_update_archive(*data, u.settings.install_dir, u.settings.program_name); !installed) {
    log::error(T, "installing version {} failed: {}", version, installed.error().message());
    return reject(fmt::format("could not install the update: {}", installed.error().message()));
  }
  // Set only once the install has succeeded; after a failure the restart path keeps its former
  // value.
  restart->path.set(u.settings.install_dir / u.settings.program_name);
  {
    std::lock_guard g(u.mutex);
    // The archive is used up, so installing the same version again needs a new download.
    u.verified.reset();
  }
  std::error_code ec;
  // A leftover archive does no harm to an install that is already complete, so an error here is
  // ignored.
  fs::remove(verified->path, ec);
  return ok();
}

// Runs the two steps as one command. The download's busy guard is gone once its coroutine has
// finished, which lets install take its own; holding one guard around both would make the inner
// steps refuse.
asio::awaitable<Answer> download_and_install(std::shared_ptr<Updater> u, std::shared_ptr<RestartProgram> restart,
                                             std::reference_wrapper<AppHandle> app, Resources::Id rid,
                                             std::string on_event) {
  auto downloading = download(u, app, rid, std::move(on_event));
  auto downloaded = co_await std::move(downloading);
  // A rejected download is passed to the page unchanged, and no install is tried.
  if (!downloaded) co_return downloaded;
  auto work = [u, restart, rid] { return install(*u, restart, rid); };
  // install reads, checks and unpacks synchronously, so it goes to the blocking pool while this
  // coroutine waits without holding up its executor.
  co_return co_await run_blocking(app.get().runtime().blocking_pool(), std::move(work));
}

}  // namespace

// verify_archive_bytes expects exactly this text, so a change of format makes signatures made with
// the former one fail.
std::string update_signature_comment(std::string_view version, std::string_view platform) {
  return fmt::format("corvanta-app {} {}", version, platform);
}

// Reads the endpoint and the key; the other settings are left to the caller. Of several endpoints
// only the first is used, and one unusable value fails the whole section.
Result<UpdaterSettings> parse_updater_config(const json& section) {
  UpdaterSettings s;
  auto endpoints = section.find("endpoints");
  // The emptiness test has to come before the access to element 0.
  if (endpoints == section.end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
    return fail("the updater settings name no endpoint");
  s.endpoint = (*endpoints)[0].get<std::string>();
  if (!is_web_address(s.endpoint)) return failf("the updater endpoint {:?} is no http(s) address", s.endpoint);
  auto pubkey = section.find("pubkey");
  if (pubkey == section.end() || !pubkey->is_string()) return fail("the updater settings name no public key");
  auto key = orchestrator_update::public_key_from_file_base64(pubkey->get<std::string>());
  if (!key) return failf("the updater's public key is unusable: {}", key.error().message());
  s.trusted_keys = {*key};
  return s;
}

// Derives the install folder and program name from the executable and looks for signs of a build
// tree. For /work/build/bin/app it tests /work/build/bin, /work/build, /work and /, and refuses
// installs if one of them holds CMakeCache.txt.
void locate_installation(UpdaterSettings& settings, const fs::path& executable) {
  settings.install_dir = executable.parent_path();
  settings.program_name = executable.filename().string();
  // Clears the result of an earlier call, since the search only ever sets a refusal.
  settings.install_refusal.reset();
  for (auto dir = settings.install_dir; !dir.empty(); dir = dir.parent_path()) {
    std::error_code ec;
    // This overload reports trouble through ec instead of throwing, and a folder that cannot be
    // examined counts as having no cache file.
    if (fs::exists(dir / "CMakeCache.txt", ec)) {
      settings.install_refusal =
          fmt::format("this program runs from the build tree {} and does not replace itself", dir.string());
      return;
    }
    // The root is its own parent, so without this test the loop would never end. A relative path
    // ends through the empty path instead.
    if (dir == dir.parent_path()) break;
  }
}

// Builds the settings for this run and does not fail. With an unusable section the endpoint stays
// empty, which makes check answer that none is configured, while the rest of the application
// starts as usual.
UpdaterSettings updater_settings_of_run(std::string_view section, std::string current_version, const fs::path& executable,
                                        bool allowed, const UpdaterEnvironment& env) {
  UpdaterSettings settings;
  json doc = json::parse(section, nullptr, false);
  // Text that is no JSON object is read as an empty object, so it ends in the same logged error as
  // a missing endpoint.
  if (auto parsed = parse_updater_config(doc.is_object() ? doc : json::object()); parsed)
    settings = std::move(*parsed);
  else
    log::error(T, "the updater settings cannot be used: {}", parsed.error().message());
  // The environment is consulted only when the caller allows it; otherwise the configured endpoint
  // and key stand. The two overrides are independent and also work when the section was unusable.
  if (allowed) {
    auto value = [&env](std::string_view name) -> std::optional<std::string> {
      auto v = env(name);
      // A variable set to an empty text counts as unset, so it causes no warning.
      if (!v || v->empty()) return std::nullopt;
      return v;
    };
    if (auto v = value(updater_endpoint_variable)) {
      if (is_web_address(*v)) {
        settings.endpoint = *v;
        log::warn(T, "development build: {} replaces the update endpoint with {}", updater_endpoint_variable, *v);
      } else {
        log::warn(T, "development build: ignoring {}: no http(s) address", updater_endpoint_variable);
      }
    }
    if (auto v = value(orchestrator_update::updater_pubkey_variable)) {
      if (auto key = orchestrator_update::public_key_from_file_base64(*v)) {
        // Replaces the list instead of adding to it, so archives signed with the configured key no
        // longer verify in such a run.
        settings.trusted_keys = {*key};
        log::warn(T, "development build: {} replaces the update key with {}", orchestrator_update::updater_pubkey_variable, *key);
      } else {
        log::warn(T, "development build: ignoring {}: {}", orchestrator_update::updater_pubkey_variable, key.error().message());
      }
    }
  }
  // Must follow the parsing, because a successful parse replaces the whole settings object.
  settings.current_version = std::move(current_version);
  locate_installation(settings, executable);
  return settings;
}

// Reads untrusted server text, so each member is checked before it is stored, and the first
// problem ends the reading with its own message.
Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view platform) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the update document is not a JSON object");
  UpdateDocument u;
  u.raw = std::string(text);
  u.version = CORVANTA_TRY(text_member(doc, "version", true));
  // A leading "v" is a common way of writing a version.
  if (u.version.starts_with('v')) u.version.erase(0, 1);
  // Checked before the version is used in the comparison, the archive's file name and the
  // signature comment.
  if (!is_semver(u.version)) return failf("the update document's version {:?} is no version", u.version);
  u.notes = CORVANTA_TRY(text_member(doc, "notes", false));
  u.date = CORVANTA_TRY(text_member(doc, "pub_date", false));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("the update document lists no platforms");
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object())
    return failf("the update document has no archive for {}", platform);
  u.url = CORVANTA_TRY(text_member(*entry, "url", true));
  if (!is_web_address(u.url)) return failf("the update's archive address {:?} is no http(s) address", u.url);
  auto signature = CORVANTA_TRY(text_member(*entry, "signature", true));
  auto decoded = from_base64(signature);
  if (!decoded) return fail("the update's signature is not base64");
  // Tests the form only; whether the signature fits the archive is decided after the download.
  if (auto parsed = orchestrator_update::parse_minisign_signature(*decoded); !parsed)
    return failf("the update's signature is unreadable: {}", parsed.error().message());
  u.signature = std::move(*decoded);
  return u;
}

// The handlers share one Updater through the captured pointer, which keeps it alive as long as a
// command exists.
Plugin updater_plugin(UpdaterSettings settings) {
  auto u = std::make_shared<Updater>();
  u->settings = std::move(settings);
  return {"updater", [u](PluginSetup& setup) {
            // Set before the commands are registered, since they use the host without a null
            // check.
            u->host = &setup.host();
            auto restart = std::make_shared<RestartProgram>();
            // When the application already manages a RestartProgram, that one is used, so install
            // writes its path where the rest of the program looks for it.
            if (!setup.host().app().manage(restart)) restart = setup.host().app().try_state<RestartProgram>();
            setup.blocking_command("check", [u, &app = setup.host().app()] { return check(*u, app); });
            setup.command(
                "download", Runs::task,
                [u](std::reference_wrapper<AppHandle> app, Resources::Id rid, std::string on_event) {
                  return download(u, app, rid, std::move(on_event));
                },
                shell::app(), arg<Resources::Id>("rid"), arg<std::string>("onEvent"));
            setup.blocking_command(
                "install", [u, restart](Resources::Id rid) { return install(*u, restart, rid); },
                arg<Resources::Id>("rid"));
            setup.command(
                "download_and_install", Runs::task,
                [u, restart](std::reference_wrapper<AppHandle> app, Resources::Id rid, std::string on_event) {
                  return download_and_install(u, restart, app, rid, std::move(on_event));
                },
                shell::app(), arg<Resources::Id>("rid"), arg<std::string>("onEvent"));
          }};
}

}  // namespace corvanta::shell::plugins
