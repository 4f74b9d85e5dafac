/*
 * Registers the commands that a web page can call natively, group by group, in one CommandTable.
 * An entry joins a name, the place it runs, a handler, and extractors that supply the handler's
 * parameters in the same order: the application, the calling window, shared state or named
 * arguments. The handlers hold little logic; they call the subsystem's function and turn its
 * result into an Answer. Work that blocks is handed to the runtime's blocking pool and awaited, so
 * the thread that runs the coroutine stays free meanwhile.
 */
#include "shell/native_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "jobs/log_upload.hpp"
#include "jobs/task_scheduler.hpp"
#include "shell/show_window.hpp"
#include "base/log.hpp"
#include "keys/cache_encryption_flag.hpp"
#include "keys/cache_key.hpp"
#include "keys/ehr_records.hpp"
#include "keys/key_restore.hpp"
#include "keys/recovery_key.hpp"
#include "keys/key_events.hpp"
#include "keys/key_startup.hpp"
#include "oauth-plugin/src/oauth_commands.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/process_metadata.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/orchestrator_commands.hpp"

namespace corvanta::shell {

using nlohmann::json;

// nlohmann::json finds these conversions by argument-dependent lookup, so they must stay in the
// namespace of the types they convert. The key strings are what the page reads; renaming one
// changes the page's interface.
void to_json(json& j, const MemoryUsage& m) {
  j = json::object();
  j["total"] = m.total;
  j["used"] = m.used;
  j["free"] = m.free;
}

void to_json(json& j, const Gpu& g) {
  j = json::object();
  j["name"] = g.name;
  j["memory"] = g.memory;
}

// The page's key is "gpuCount" although the field is `gpu_count`; the two spellings are tied
// together only here.
void to_json(json& j, const Hardware& h) {
  j = json::object();
  j["gpuCount"] = h.gpu_count;
  j["gpus"] = h.gpus;
}

Hardware gpu_data() { return Hardware{}; }

Status show_window(CallerWindow& window) { return show_and_focus(window); }

// Both commands run on the main thread and answer directly, without a coroutine. The window is the
// one that made the call, supplied by `window()` and not named by the page.
void add_window_commands(CommandTable& table) {
  table.add("show_window", Runs::main,
            [](std::shared_ptr<CallerWindow> caller) { return answer_from(show_window(*caller)); }, window());
  table.add("get_gpu_data", Runs::main, [] { return ok(answer_json(gpu_data())); });
}

// These handlers run to their end on the main thread, so a function called here that starts to
// wait for something would hold up the main loop. Such work belongs in the blocking pool, as in
// `set_proxy_config`.
void add_orchestrator_commands(CommandTable& table) {
  table.add("get_orchestrator_uuid", Runs::main,
            [](std::shared_ptr<orchestrator::ManagedOrchestratorId> id) {
              return answer_from(orchestrator::get_orchestrator_uuid(*id));
            },
            state<orchestrator::ManagedOrchestratorId>("orchestratorId"));
  table.add("load_orchestrator_config_file_and_proxy", Runs::main,
            [](AppHandle& app, std::optional<std::map<std::string, std::string>> given) {
              std::optional<orchestrator::SettingsMap> settings;
              // An argument that was not given stays nullopt, while an empty object becomes a
              // present but empty SettingsMap. The callee can therefore tell "no settings given"
              // from "settings given, none in them".
              if (given) settings.emplace(given->begin(), given->end());
              return answer_from(orchestrator::load_orchestrator_config_file_and_proxy(app, std::move(settings)));
            },
            app(), optional_arg<std::map<std::string, std::string>>("userProvidedConfig"));
  table.add("read_orchestrator_process_metadata", Runs::main,
            [](AppHandle& app) { return answer_from(orchestrator::read_orchestrator_process_metadata(app)); }, app());
  table.add("get_orchestrator_supervisor_state", Runs::main,
            [](std::shared_ptr<orchestrator::SupervisorHandle> supervisor) {
              // The state is wrapped with `ok` directly, so this command has no rejection of its
              // own, unlike its neighbours that go through `answer_from`.
              return ok(answer_json(orchestrator::get_orchestrator_supervisor_state(*supervisor)));
            },
            state<orchestrator::SupervisorHandle>("supervisor"));
}

void add_proxy_commands(CommandTable& table) {
  // The handler leaves the window parameter unnamed because it does not use it, but the parameter
  // and its `window()` extractor hold the second place on both sides. Remove both or neither, or
  // the later extractors no longer line up. The three strings share one type, so the compiler
  // would not notice a swap of their extractors.
  table.add("set_proxy_config", Runs::task,
            [](std::shared_ptr<orchestrator::ManagedProxyConfig> proxy, std::shared_ptr<CallerWindow>, AppHandle& app,
               std::string url, std::string username, std::string password) -> asio::awaitable<Answer> {
              // The proxy test sends requests and waits for them: the blocking pool's work. (The
              // closure is named before it is awaited: g++ 12 mishandles temporaries there.)
              auto work = [&app, proxy, url, username, password] {
                // This runs on a pool thread. The closure owns copies of the strings and a share
                // of the proxy state, but refers to the application by reference, so the
                // application must outlive the work.
                return answer_from(orchestrator::set_proxy_config(app, *proxy, {url, username, password}));
              };
              co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
            },
            state<orchestrator::ManagedProxyConfig>("proxyConfig"), window(), app(), arg<std::string>("proxyUrl"),
            arg<std::string>("proxyUsername"), arg<std::string>("proxyPassword"));
  table.add("get_proxy_config", Runs::main,
            [](std::shared_ptr<orchestrator::ManagedProxyConfig> proxy) {
              return answer_from(orchestrator::get_proxy_config(*proxy));
            },
            state<orchestrator::ManagedProxyConfig>("proxyConfig"));
}

void add_signin_commands(CommandTable& table) {
  // A task command may also be a plain function, as here: the handler returns an Answer directly
  // and never awaits. It does not go through the blocking pool, so the server start must return
  // promptly and not wait for the sign-in.
  table.add("start_local_oauth_server", Runs::task,
            [](AppHandle& app, std::optional<std::string> redirect_path) {
              return answer_from(oauth_plugin::start_local_oauth_server(app, std::move(redirect_path)));
            },
            app(), optional_arg<std::string>("redirectPath"));
  // There is no result to look at, so the page gets a success as soon as the call returns.
  table.add("stop_local_oauth_server", Runs::task, [] {
    oauth_plugin::stop_local_oauth_server();
    return ok();
  });
}

// The three commands that read, create or replace the key go through the blocking pool; the events
// and the cache flag are handled on the main thread.
void add_key_commands(CommandTable& table) {
  // Each key command holds the key lock for its whole run: blocking-pool work.
  table.add("get_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    // The closure names its return type because it has several return statements, which would
    // otherwise all have to deduce to the same type.
    co_return co_await run_blocking(app.runtime().blocking_pool(), []() -> Answer {
      auto key = keys::get_encryption_key();
      if (!key) return reject(key.error().message());
      // Two levels are unwrapped: a failed read rejects with its message, whereas a read that
      // finds no key succeeds with null. The page must handle null as a normal answer.
      if (!*key) return ok(nullptr);
      // The characters are copied into a string because `view()` points into `key`, which is
      // destroyed when the closure returns.
      return ok(std::string((*key)->view()));
    });
  }, app());
  table.add("ensure_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(),
                                    [] { return answer_from(keys::ensure_encryption_key()); });
  }, app());
  table.add("reset_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(),
                                    [] { return answer_from(keys::reset_encryption_key()); });
  }, app());
  table.add("take_key_events", Runs::main,
            [](std::shared_ptr<keys::KeyEvents> events) { return ok(answer_json(keys::take_key_events(*events))); },
            state<keys::KeyEvents>("keyEvents"));
  // The flag is a mandatory boolean that comes from the page; the application handle is passed on
  // because the setter itself needs it, not just to reach the pool.
  table.add("set_cache_encryption_flag", Runs::main,
            [](AppHandle& app, bool enabled) { return answer_from(keys::set_cache_encryption_flag(app, enabled)); },
            app(), arg<bool>("enabled"));
}

// ---- recovery key, cache key, recovery-key restore and EHR key pairs ----

namespace {

// A failed copy is reported by the word `keys::word` gives for its failure value, not by a
// free-form message. The page can compare that word, so changing it changes the interface.
Answer answer_copy(Result<void, keys::KeyCopyFailure> copied) {
  if (!copied) return reject(std::string(keys::word(copied.error())));
  return ok();
}

}  // namespace

// The two copy commands answer only success or a failure word; the key itself goes to the
// clipboard and is not part of the answer. The restore and the key pair commands do take or return
// their data through the page.
void add_secret_commands(CommandTable& table) {
  // The copies read the key item (the keychain blocks) and wait for the clipboard on the main
  // thread: blocking-pool work.
  table.add("export_recovery_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    // This closure captures just a reference and is passed as a temporary; the closures in this
    // group that own data are named first.
    co_return co_await run_blocking(app.runtime().blocking_pool(), [&app] {
      return answer_copy(keys::export_recovery_key(app, keys::system_clipboard()));
    });
  }, app());
  table.add("copy_cache_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(), [&app] {
      return answer_copy(keys::copy_cache_key(app, keys::system_clipboard()));
    });
  }, app());
  table.add("restore_recovery_key", Runs::task,
            [](AppHandle& app, std::string recovery_key, bool confirm_no_caches) -> asio::awaitable<Answer> {
              // The typed key moves into a SecretText, which wipes its contents when destroyed.
              // The copy has to be made before the next line zeroes the argument's characters, or
              // the restore would be given only zero bytes.
              SecretText typed(recovery_key);
              sodium_memzero(recovery_key.data(), recovery_key.size());
              // Moving `typed` into the closure keeps the secret alive for as long as the pool
              // work runs, so the view passed to the restore stays valid throughout.
              auto work = [&app, typed = std::move(typed), confirm_no_caches]() -> Answer {
                auto restored = keys::restore_and_relaunch(app, typed.view(), confirm_no_caches);
                // Failure and success are both reported as words: a restore that fails rejects
                // with one, and a restore that succeeds answers with the word for its outcome.
                if (!restored) return reject(std::string(keys::word(restored.error())));
                return ok(std::string(keys::word(*restored)));
              };
              // Carries the reason out of the handlers, since the exception object may be gone
              // once its handler ends. Both handlers can then share the log line and the answer
              // below.
              std::string stopped;
              try {
                // Every normal outcome, rejections included, leaves the coroutine here. The lines
                // after the handlers are reached only when an exception stopped the restore.
                co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
              } catch (const std::exception& e) {
                stopped = e.what();
              } catch (...) {
                stopped = "unknown error";
              }
              log::warn(keys::key_restore_log_target, "Recovery key not restored: the restore stopped ({})", stopped);
              // The page learns only that something unexpected happened; the exception's text goes
              // to the log.
              co_return reject("unexpected");
            },
            app(), arg<std::string>("recoveryKey"), arg<bool>("confirmNoCaches"));
  table.add("get_smart_backend_key_pairs", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(), []() -> Answer {
      auto pairs = keys::get_smart_backend_key_pairs();
      if (!pairs) return reject(pairs.error().message());
      // As with the encryption key, having nothing stored is a success with null and not a
      // rejection. The double dereference below unwraps the result first and then the value in it.
      if (!*pairs) return ok(nullptr);
      return ok(answer_json(**pairs));
    });
  }, app());
  table.add("store_smart_backend_key_pairs", Runs::task,
            [](AppHandle& app, keys::SmartBackendKeyPairs pairs) -> asio::awaitable<Answer> {
              // The pairs are moved out of the coroutine's parameter into the closure, so the pool
              // thread works on data that it owns.
              auto work = [pairs = std::move(pairs)] { return answer_from(keys::store_smart_backend_key_pairs(pairs)); };
              co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
            },
            app(), arg<keys::SmartBackendKeyPairs>("keys"));
}

void add_update_commands(CommandTable& table) {
  using orchestrator_update::OrchestratorBackgroundUpdates;
  // The argument comes first and the state second, in the handler and the extractors alike. The
  // setter returns nothing that is checked, so the command answers success once it has run.
  table.add("set_orchestrator_background_updates", Runs::main,
            [](bool enabled, std::shared_ptr<OrchestratorBackgroundUpdates> updates) {
              orchestrator_update::set_orchestrator_background_updates(*updates, enabled);
              return ok();
            },
            arg<bool>("enabled"), state<OrchestratorBackgroundUpdates>("backgroundUpdates"));
  table.add("update_config_and_relaunch_orchestrator", Runs::main,
            [](AppHandle& app, std::map<std::string, std::string> given) {
              // The map is a mandatory argument here, in contrast to the optional one of
              // `load_orchestrator_config_file_and_proxy`, so an empty object is passed on as
              // empty settings.
              const orchestrator::SettingsMap settings(given.begin(), given.end());
              return answer_from(orchestrator_update::update_config_and_relaunch_orchestrator(app, settings));
            },
            app(), arg<std::map<std::string, std::string>>("orchestratorConfig"));
  // Runs as a task but without a coroutine or the blocking pool, like the start of the sign-in
  // server.
  table.add("get_orchestrator_licence_file", Runs::task,
            [](AppHandle& app) { return answer_from(orchestrator_update::get_orchestrator_licence_file(app)); },
            app());
  table.add("is_auto_update_disabled_command", Runs::main,
            [](AppHandle& app) { return ok(orchestrator_update::is_auto_update_disabled_command(app)); }, app());
}

// ---- scheduled jobs and the log upload ---------------------------------------------------------

void add_job_commands(CommandTable& table) {
  using jobs::ManagedScheduler;
  using Window = std::shared_ptr<CallerWindow>;
  using SchedulerState = std::shared_ptr<ManagedScheduler>;
  // The scheduling bodies are coroutines; what they use comes in as parameters (g++ 12), and
  // records are named before they are awaited.
  table.add("schedule_ehr_token_refresh", Runs::task,
            [](AppHandle& app, keys::EHRToken token, Window, SchedulerState scheduler) -> asio::awaitable<Answer> {
              // Only the expiry time is taken from the token; the rest of it does not reach the
              // scheduler. The cast brings the time to the system clock's own tick and drops
              // whatever is finer, rounding towards zero.
              const auto expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(token.expires_at.instant);
              // A named local lives in the coroutine's frame, so it is still there when the
              // awaited call resumes after a suspension.
              jobs::SchedulerSetup setup;
              co_return answer_from(co_await jobs::schedule_ehr_token_refresh(app, *scheduler, setup, expires));
            },
            app(), arg<keys::EHRToken>("token"), window(), state<ManagedScheduler>("scheduler"));
  table.add("cancel_ehr_token_refresh", Runs::task, [](SchedulerState scheduler) -> asio::awaitable<Answer> {
    // The answer is sent only after the cancellation has completed, and it is a success in any
    // case, since no result is examined.
    co_await jobs::cancel_ehr_token_refresh(*scheduler);
    co_return ok();
  }, state<ManagedScheduler>("scheduler"));
  // Eight mandatory arguments are plain strings, so exchanging two extractors would still compile
  // and would silently put, say, the task name in the schedule's id. Compare the names with the
  // handler's parameters whenever one is added. The two optional dates come last, after the window
  // and the scheduler.
  table.add("add_recurring_job_to_schedule", Runs::task,
            [](AppHandle& app, std::string cron, std::string project_id, std::string template_variables,
               std::string pod_identifiers, std::string task_name, std::string schedule_id, std::string task_definition,
               std::string dataset_filters, Window, SchedulerState scheduler, std::optional<std::string> from,
               std::optional<std::string> until) -> asio::awaitable<Answer> {
              // TaskRun is filled by position: seven strings, then the two optional dates. The
              // order must follow the struct's fields, because the compiler cannot tell the
              // strings apart. The cron text is not part of the record and is passed separately.
              jobs::TaskRun run{std::move(project_id), std::move(template_variables), std::move(pod_identifiers),
                                std::move(task_name),  std::move(schedule_id),        std::move(task_definition),
                                std::move(dataset_filters), std::move(from), std::move(until)};
              jobs::SchedulerSetup setup;
              co_return answer_from(
                  co_await jobs::add_recurring_job_to_schedule(app, *scheduler, setup, std::move(cron), std::move(run)));
            },
            app(), arg<std::string>("cron"), arg<std::string>("projectId"), arg<std::string>("templateVariables"),
            arg<std::string>("podIdentifiers"), arg<std::string>("taskName"), arg<std::string>("scheduleId"),
            arg<std::string>("taskDefinition"), arg<std::string>("datasetFilters"), window(),
            state<ManagedScheduler>("scheduler"), optional_arg<std::string>("executeFromDate"),
            optional_arg<std::string>("executeUntilDate"));
  // Takes the same seven task strings as the recurring job, but the first argument is a date in
  // place of the cron text, and there are no optional dates.
  table.add("add_single_run_job_to_schedule", Runs::task,
            [](AppHandle& app, std::string execute_at_date, std::string project_id, std::string template_variables,
               std::string pod_identifiers, std::string task_name, std::string schedule_id, std::string task_definition,
               std::string dataset_filters, Window, SchedulerState scheduler) -> asio::awaitable<Answer> {
              // The two trailing nullopt values are the from and until dates, which bound a
              // recurring job; a single run has only `execute_at_date`, handed over beside the
              // record.
              jobs::TaskRun run{std::move(project_id), std::move(template_variables), std::move(pod_identifiers),
                                std::move(task_name),  std::move(schedule_id),        std::move(task_definition),
                                std::move(dataset_filters), std::nullopt, std::nullopt};
              jobs::SchedulerSetup setup;
              co_return answer_from(co_await jobs::add_single_run_job_to_schedule(app, *scheduler, setup,
                                                                                  std::move(execute_at_date), std::move(run)));
            },
            app(), arg<std::string>("executeAtDate"), arg<std::string>("projectId"), arg<std::string>("templateVariables"),
            arg<std::string>("podIdentifiers"), arg<std::string>("taskName"), arg<std::string>("scheduleId"),
            arg<std::string>("taskDefinition"), arg<std::string>("datasetFilters"), window(),
            state<ManagedScheduler>("scheduler"));
  // Both arguments are strings, so the id and the reason must keep the same order in the
  // extractors, the handler and the call.
  table.add("remove_job_from_schedule", Runs::task,
            [](std::string id, std::string reason, SchedulerState scheduler) -> asio::awaitable<Answer> {
              co_return answer_from(co_await jobs::remove_job_from_schedule(*scheduler, std::move(id), std::move(reason)));
            },
            arg<std::string>("scheduledJobId"), arg<std::string>("reason"), state<ManagedScheduler>("scheduler"));
  table.add("check_when_job_next_runs", Runs::task,
            [](std::string id, SchedulerState scheduler) -> asio::awaitable<Answer> {
              // The id is moved because the coroutine does not need it again; a failed lookup
              // becomes a rejection through `answer_from`.
              co_return answer_from(co_await jobs::check_when_job_next_runs(*scheduler, std::move(id)));
            },
            arg<std::string>("scheduledJobId"), state<ManagedScheduler>("scheduler"));

  table.add("prepare_log_file_upload", Runs::main,
            [](AppHandle& app) { return answer_from(jobs::prepare_log_file_upload(app)); }, app());
  // The page supplies the target URL and the form fields, while the proxy settings come from the
  // shared state and not from the page.
  table.add("upload_log_file", Runs::task,
            [](AppHandle& app, std::shared_ptr<orchestrator::ManagedProxyConfig> proxy, std::string url,
               std::map<std::string, std::string> fields) -> asio::awaitable<Answer> {
              // The upload waits for the network: the blocking pool's work.
              auto work = [&app, proxy, url = std::move(url), fields = std::move(fields)] {
                // The work owns the URL and the fields and holds a share of the proxy state, so
                // they last until the upload has ended, however long the network takes. The
                // application is held by reference only and must outlive it.
                return answer_from(jobs::upload_log_file(app, *proxy, url, fields));
              };
              co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
            },
            app(), state<orchestrator::ManagedProxyConfig>("proxyConfig"), arg<std::string>("uploadUrl"),
            arg<std::map<std::string, std::string>>("uploadFields"));
}

// ---- end of scheduled jobs and the log upload ---------------------------------------------------

void add_native_commands(CommandTable& table) {
  // A group takes part only if it is called here: a new `add_..._commands` function has no effect
  // until it joins this list. The groups use distinct command names and do not rely on one
  // another, so their order carries no meaning.
  add_window_commands(table);
  add_orchestrator_commands(table);
  add_proxy_commands(table);
  add_signin_commands(table);
  add_key_commands(table);
  add_secret_commands(table);
  add_update_commands(table);
  add_job_commands(table);
}

}  // namespace corvanta::shell
