/*
 * Carries out HTTP requests for the page in steps that share one FetchState: fetch checks the
 * arguments and registers a handle, fetch_send starts a thread for the transfer and answers the
 * head, and fetch_read_body hands out the body in pieces. The calls must come in this order, as a
 * read before the send has nothing to wake it but a cancel. The thread fills the state under its
 * mutex, and the commands wait as coroutines without blocking a thread. When the page reads
 * slowly, the transfer waits in turn. Dropping the handle cancels the transfer.
 */
#include "shell/plugins/http.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "orchestrator/proxy.hpp"
#include "shell/plugins/bytes.hpp"

namespace corvanta::shell::plugins {
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::http";
constexpr std::size_t kHighWater = 8 * 1024 * 1024;  // body bytes buffered before the transfer waits
constexpr std::size_t kMaxChunk = 1024 * 1024;       // one fetch_read_body answers at most this much
constexpr long kDefaultRedirects = 20;
constexpr auto kDefaultConnectTimeout = std::chrono::seconds(30);
// Bodies may be large (model files); the page cancels what it no longer wants.
constexpr auto kTotalTimeout = std::chrono::hours(24);
constexpr std::string_view kCancelled = "Request cancelled";

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // above 127 have where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string origin(std::string_view url) { return origin_of(url); }

// One request of the page, shared by its commands and the thread that runs its transfer.
struct FetchState {
  http::Request request;
  long max_redirects = kDefaultRedirects;
  grants::Admission admission;
  // Borrowed from the plugin host, so it must stay valid until the transfer's thread has ended.
  const grants::AccessControl* access = nullptr;
  Resources::Id rid = 0;

  // Atomic because the transfer also reads it without the mutex.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable room;  // the transfer waits here while the page is behind
  bool started = false;
  // Set for the final response only, never for a redirect that is followed. A failure may still
  // come after it, while the body is being read.
  std::optional<json> head;
  std::optional<std::string> failure;
  std::string buffered;
  bool done = false;
  std::vector<std::function<void()>> waiters;  // commands waiting for a change

  // The caller holds the mutex. The list is emptied before the calls, so each waiter is resumed
  // once; resuming only posts the coroutine, which therefore never runs inside this lock.
  void notify_locked() {
    for (auto& resume : std::exchange(waiters, {})) resume();
    room.notify_all();
  }
  void cancel() {
    // The flag is set before the lock is taken: a waiter that saw it unset under the mutex has
    // registered by the time the notification goes out, so it cannot miss the cancel.
    cancelled = true;
    std::lock_guard g(mutex);
    notify_locked();
  }
};

// The id's handle: dropping it (plugin:resources|close, or the end of the body) stops the
// transfer.
struct FetchHandle {
  explicit FetchHandle(std::shared_ptr<FetchState> s) : state(std::move(s)) {}
  // The end of a copy would cancel the transfer too, so the handle is shared by pointer only.
  FetchHandle(const FetchHandle&) = delete;
  FetchHandle& operator=(const FetchHandle&) = delete;
  std::shared_ptr<FetchState> state;
  ~FetchHandle() {
    if (state) state->cancel();
  }
};

// Resumes the calling coroutine once `ready` holds (checked under the state's mutex). The caller
// keeps the state alive. (Arguments and closures of a co_await expression are kept trivially
// destructible: g++ 12 may destroy such temporaries twice.)
template <typename Ready>
asio::awaitable<void> wait_until(FetchState* state, Ready ready) {
  // A wake-up says only that something changed, so the condition is tested again after each one.
  for (;;) {
    {
      std::lock_guard g(state->mutex);
      if (ready(*state)) co_return;
    }
    auto initiation = [state, ready](auto handler) {
      // Completion handlers can only be moved, but std::function needs something copyable, hence
      // the shared pointer.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      auto resume = [shared] {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, std::move(*shared));
      };
      std::unique_lock g(state->mutex);
      // The state may have changed between the test above and this point. Without a second test
      // under the same lock that registers the waiter, that change would go unnoticed and the
      // coroutine might sleep for good.
      if (ready(*state)) {
        g.unlock();
        resume();
      } else {
        state->waiters.push_back(std::move(resume));
      }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
  }
}

json head_json(const http::Response& head, Resources::Id rid) {
  // Pairs rather than an object, so that repeated names such as Set-Cookie all survive, in order.
  json headers = json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(json::array({name, value}));
  return {{"status", head.status}, {"statusText", head.reason}, {"url", head.url}, {"headers", std::move(headers)},
          {"rid", rid}};
}

// Headers that carry credentials for one origin (or its proxy): dropped when a redirect leads
// to another origin.
bool is_origin_credential(std::string_view name) {
  const auto n = lower(name);
  return n == "authorization" || n == "cookie" || n == "proxy-authorization";
}

// Other 3xx answers, such as 304, go to the page as they are.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void fail_request(FetchState& state, std::string text) {
  std::lock_guard g(state.mutex);
  // The first failure stays. A head already published is left in place, so fetch_send can still
  // answer it and the failure shows up when the body is read.
  if (!state.failure) state.failure = std::move(text);
  state.notify_locked();
}

// The transfer, on a thread of its own: redirects are followed here, each target checked
// against the request's scope.
void run_transfer(const std::shared_ptr<FetchState>& state) {
  // A copy, because redirects rewrite the method, URL, headers and body; the state keeps the
  // original, whose URL the error text below names.
  http::Request request = state->request;
  for (long hop = 0;; ++hop) {
    // With a limit of 0 nothing is followed, and the page gets the redirect itself as its answer.
    const bool follow = state->max_redirects > 0;
    std::string next;
    // The callbacks refer to this round's `next`, so they are set anew for every hop.
    request.cancelled = [&] { return state->cancelled.load(); };
    request.on_head = [&](const http::Response& head) {
      if (follow && is_redirect(head.status) && !head.redirect_url.empty()) {
        next = head.redirect_url;
        return true;
      }
      std::lock_guard g(state->mutex);
      state->head = head_json(head, state->rid);
      state->notify_locked();
      return !state->cancelled.load();
    };
    request.on_chunk = [&](std::string_view chunk) {
      if (!next.empty()) return true;  // the body of a redirect
      std::unique_lock g(state->mutex);
      // The size is tested before the chunk is added, so the buffer can pass the mark by up to one
      // chunk: with one byte less than 8 MiB held, a chunk of 16 KiB still goes in. Waiting here
      // holds up the transfer until fetch_read_body makes room or a cancel arrives.
      state->room.wait(g, [&] { return state->buffered.size() < kHighWater || state->cancelled.load(); });
      if (state->cancelled) return false;
      state->buffered.append(chunk);
      state->notify_locked();
      return true;
    };

    auto answer = http::send(request);
    if (!answer) {
      // Whatever error a broken-off transfer ends with, the page reads the same cancel text.
      fail_request(*state, state->cancelled ? std::string(kCancelled) : answer.error().message());
      return;
    }
    if (next.empty()) {
      std::lock_guard g(state->mutex);
      state->done = true;
      state->notify_locked();
      return;
    }
    // With a limit of 2, the redirects at hops 0 and 1 are followed; a third one, at hop 2, gives
    // 3 > 2 and fails.
    if (hop + 1 > state->max_redirects) {
      fail_request(*state, fmt::format("too many redirects for {}", state->request.url));
      return;
    }
    // The target is judged before anything is sent to it.
    if (auto allowed = state->access->check_url(state->admission, next); !allowed) {
      log::warn(log_target, "a redirect left the request's scope: {}", allowed.error().message());
      fail_request(*state, allowed.error().message());
      return;
    }
    const long status = answer->status;
    // A 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST. A PUT
    // answered with 302 thus stays a PUT with its body, as does any method after 307 or 308. The
    // headers describing the dropped body go with it. The comparison relies on fetch having put
    // the method in capitals.
    if (status == 303 ? request.method != "HEAD" : (status == 301 || status == 302) && request.method == "POST") {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) {
        auto name = lower(h.first);
        return name == "content-type" || name == "content-length" || name == "content-encoding";
      });
    }
    // Compared with the previous hop, so this must run before the URL is replaced. Headers once
    // dropped do not come back: on a way from A to B and back to A, the last request goes without
    // them.
    if (origin(next) != origin(request.url))
      std::erase_if(request.headers, [](const auto& h) { return is_origin_credential(h.first); });
    request.url = std::move(next);
  }
}

// The threads of running transfers; reaped as they finish, cancelled and joined at the end.
class Transfers {
 public:
  void start(std::shared_ptr<FetchState> state) {
    std::lock_guard g(mutex_);
    // Finished threads are collected only when another transfer starts. The flag is the last thing
    // a thread sets, so the join hardly waits.
    std::erase_if(running_, [](Running& r) {
      if (!r.finished->load()) return false;
      r.thread.join();
      return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([state, finished] {
      panic::set_thread_name("http-fetch");
      panic::guard([&] { run_transfer(state); });
      *finished = true;
    });
    running_.push_back({std::move(thread), std::move(state), std::move(finished)});
  }
  ~Transfers() {
    std::lock_guard g(mutex_);
    // All are cancelled before the first join, so they wind down side by side. The cancel also
    // wakes a transfer waiting for room in its buffer, which would otherwise never end.
    for (auto& r : running_) r.state->cancel();
    for (auto& r : running_) r.thread.join();
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<FetchState> state;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace

// Lets the page use only the proxy that the settings name. With none configured, or one whose
// address cannot be parsed, every proxy the page asks for is refused.
Status check_page_proxy(const AppHandle& app, const http::Proxy& proxy) {
  std::optional<std::string> configured;
  if (auto state = app.try_state<orchestrator::ManagedProxyConfig>()) configured = state->lock()->proxy_url;
  if (configured)
    if (auto own = http::Proxy::from_url(*configured); own && own->url == proxy.url) return {};
  return failf("the proxy {} is not the proxy of the proxy settings", proxy.display());
}

// No proxy, an empty result, is the answer both for null and for an object without a fitting
// entry; a malformed entry is an error.
Result<std::optional<http::Proxy>> fetch_proxy(const json& proxy, std::string_view url) {
  if (proxy.is_null()) return std::optional<http::Proxy>();
  if (!proxy.is_object()) return fail("the proxy option must be an object");
  const json* entry = nullptr;
  // The entry for the URL's scheme wins over "all", and a null entry counts as absent. An https
  // URL with entries for "http" and "all" thus takes "all".
  for (const char* key : {lower(url).starts_with("https:") ? "https" : "http", "all"})
    if (auto it = proxy.find(key); it != proxy.end() && !it->is_null()) {
      entry = &*it;
      break;
    }
  if (!entry) return std::optional<http::Proxy>();
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string())
    return fail("the proxy option names no proxy address");
  orchestrator::ProxyConfig config;
  config.proxy_url = (*entry)["url"].get<std::string>();
  if (auto auth = entry->find("basicAuth"); auth != entry->end() && auth->is_object()) {
    auto user = auth->value("username", json(nullptr));
    auto password = auth->value("password", json(nullptr));
    // Credentials count only as a pair: if either is missing or no text, both are left out without
    // an error.
    if (user.is_string() && password.is_string()) {
      config.proxy_username = user.get<std::string>();
      config.proxy_password = password.get<std::string>();
    }
  }
  if (auto no = entry->find("noProxy"); no != entry->end() && no->is_string()) config.no_proxy = no->get<std::string>();
  // Parsed here just for the check, so that a bad address is reported with the parser's own
  // message.
  if (auto checked = http::Proxy::from_url(*config.proxy_url); !checked) return fail(checked.error().message());
  return orchestrator::to_http_client_proxy(config);
}

// Takes an array of pairs, in which a name may repeat, an object, or null for no headers. One bad
// entry fails the whole list.
Result<http::Headers> fetch_headers(const json& headers) {
  http::Headers out;
  auto add = [&](const json& name, const json& value) -> Status {
    if (!name.is_string() || !value.is_string()) return fail("headers must be pairs of texts");
    const auto& n = name.get_ref<const std::string&>();
    const auto& v = value.get_ref<const std::string&>();
    // A line break would end the header early and begin another one, and a colon in the name would
    // move the start of the value.
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (n.empty() || std::ranges::any_of(n, bad) || std::ranges::any_of(v, bad) || n.find(':') != std::string::npos)
      return failf("the header {} cannot be sent", json(n).dump());
    // An Origin from the page is left out silently, in any spelling, so the one added at the end
    // is the only one.
    if (lower(n) != "origin") out.emplace_back(n, v);
    return {};
  };
  if (headers.is_array()) {
    for (const auto& pair : headers) {
      if (!pair.is_array() || pair.size() != 2) return fail("headers must be pairs of texts");
      CORVANTA_TRY_VOID(add(pair[0], pair[1]));
    }
  } else if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) CORVANTA_TRY_VOID(add(json(name), value));
  } else if (!headers.is_null()) {
    return fail("headers must be pairs of texts");
  }
  out.emplace_back("Origin", "");
  return out;
}

namespace {

// What the plugin's commands share.
struct HttpPlugin {
  PluginHost* host;
  // Shared by the command closures and running coroutines; when the last of them goes, the
  // remaining transfers are cancelled and joined.
  std::shared_ptr<Transfers> transfers;
  std::string fetch_key;

  // Hands out the state, not the handle: a command that held the handle while waiting would keep
  // it alive, and dropping the id could then not cancel the transfer.
  std::shared_ptr<FetchState> find(Resources::Id rid) const {
    auto handle = host->resources().get<FetchHandle>(rid);
    return handle ? handle->state : nullptr;
  }
};

// Reads the request; nothing is sent yet.
Answer fetch(const HttpPlugin& plugin, const json& args, const Caller& caller) {
  const auto& key = plugin.fetch_key;
  auto state = std::make_shared<FetchState>();
  auto& request = state->request;
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return reject(invalid_args_text("url", key, "expected a text"));
  request.url = url->get<std::string>();
  auto method = args.value("method", json("GET"));
  if (!method.is_string()) return reject(invalid_args_text("method", key, "expected an HTTP method"));
  request.method = method.get<std::string>();
  // Letters only, so an empty method or one with a hyphen or space is refused.
  if (request.method.empty() || std::ranges::any_of(request.method, [](unsigned char c) { return !std::isalpha(c); }))
    return reject(invalid_args_text("method", key, "expected an HTTP method"));
  std::ranges::transform(request.method, request.method.begin(), [](unsigned char c) { return std::toupper(c); });
  auto headers = fetch_headers(args.value("headers", json(nullptr)));
  if (!headers) return reject(invalid_args_text("headers", key, headers.error().message()));
  request.headers = std::move(*headers);
  if (auto body = args.value("body", json(nullptr)); body.is_string()) {
    auto bytes = from_base64(body.get<std::string>());
    if (!bytes) return reject(invalid_args_text("body", key, "the text is no base64"));
    request.body = std::move(*bytes);
  } else if (!body.is_null()) {
    return reject(invalid_args_text("body", key, "expected base64 text"));
  }
  auto proxy = fetch_proxy(args.value("proxy", json(nullptr)), request.url);
  if (!proxy) return reject(invalid_args_text("proxy", key, proxy.error().message()));
  if (*proxy)
    if (auto own = check_page_proxy(plugin.host->app(), **proxy); !own)
      return reject(invalid_args_text("proxy", key, own.error().message()));
  request.proxy = std::move(*proxy);
  request.timeouts.total = kTotalTimeout;
  request.timeouts.connect = kDefaultConnectTimeout;
  // In milliseconds; zero, negative numbers and other types leave the default in place.
  if (auto t = args.value("connectTimeout", json(nullptr)); t.is_number_unsigned() && t.get<std::uint64_t>() > 0)
    request.timeouts.connect = std::chrono::milliseconds(t.get<std::uint64_t>());
  // Capped at 100, so 500 becomes 100. Zero is valid and hands redirects to the page.
  if (auto r = args.value("maxRedirections", json(nullptr)); r.is_number_unsigned())
    state->max_redirects = static_cast<long>(std::min<std::uint64_t>(r.get<std::uint64_t>(), 100));

  // The grant has admitted the call; its scope also judges the redirects.
  auto admission = plugin.host->access().admit(key, grants::Caller{caller.window, caller.window, caller.page});
  if (!admission) return reject(admission.error().message());
  state->admission = std::move(*admission);
  state->access = &plugin.host->access();
  // From here the resource table owns the handle, and removing the id cancels the request. The id
  // is stored in the state before the page learns it, because the head repeats it.
  auto rid = plugin.host->resources().add(std::make_shared<FetchHandle>(state));
  state->rid = rid;
  return ok(rid);
}

// Starts the transfer and answers its head.
asio::awaitable<Answer> fetch_send(std::shared_ptr<const HttpPlugin> plugin, Resources::Id rid) {
  // This pointer keeps the state alive while the coroutine is suspended; wait_until gets only a
  // raw one.
  auto state = plugin->find(rid);
  if (!state) co_return reject(fmt::format("no request under the id {}", rid));
  {
    std::lock_guard g(state->mutex);
    // Tested and set under one lock, so of two calls at the same time only one starts a transfer.
    if (state->started) co_return reject("the request was sent already");
    state->started = true;
  }
  // If the request was cancelled first, no thread is started and the wait below returns at once.
  if (!state->cancelled) plugin->transfers->start(state);
  co_await wait_until(state.get(), [](FetchState& s) { return s.head || s.failure || s.cancelled; });
  std::lock_guard g(state->mutex);
  // The head goes first even when a failure has followed it; fetch_read_body then reports that
  // failure.
  if (state->head) co_return ok(*state->head);
  if (state->failure) co_return reject(*state->failure);
  co_return reject(std::string(kCancelled));
}

// The next bytes of the body; null at its end, when the id is gone.
asio::awaitable<Answer> fetch_read_body(std::shared_ptr<const HttpPlugin> plugin, Resources::Id rid) {
  auto state = plugin->find(rid);
  if (!state) co_return reject(fmt::format("no response body under the id {}", rid));
  co_await wait_until(state.get(),
                      [](FetchState& s) { return !s.buffered.empty() || s.done || s.failure || s.cancelled; });
  std::unique_lock g(state->mutex);
  // Buffered bytes come before a failure or cancel, so what arrived earlier still reaches the
  // page. With 2.5 MiB held and nothing more arriving, three calls answer 1, 1 and 0.5 MiB.
  if (!state->buffered.empty()) {
    std::string chunk;
    if (state->buffered.size() <= kMaxChunk) chunk = std::exchange(state->buffered, {});
    else {
      chunk = state->buffered.substr(0, kMaxChunk);
      state->buffered.erase(0, kMaxChunk);
    }
    // The transfer may be waiting for the space just freed.
    state->room.notify_all();
    co_return ok(to_base64(chunk));
  }
  std::optional<std::string> failure = state->failure;
  // Read before the handle is dropped, since dropping it sets this flag and a normal end would
  // look like a cancel. The mutex must be released first as well: the handle's destructor locks it
  // again, and a std::mutex locked twice by one thread can deadlock.
  bool cancelled = state->cancelled;
  g.unlock();
  plugin->host->resources().remove<FetchHandle>(rid);
  if (failure) co_return reject(*failure);
  if (cancelled) co_return reject(std::string(kCancelled));
  co_return ok();
}

// Dropping the handle cancels the transfer and wakes whoever waits for it.
Answer fetch_cancel(const HttpPlugin& plugin, Resources::Id rid) {
  // A fetch_send still waiting for its head then answers with the cancel text.
  plugin.host->resources().remove<FetchHandle>(rid);
  return ok();
}

}  // namespace

Plugin http_plugin() {
  return {"http", [](PluginSetup& setup) {
            auto plugin = std::make_shared<const HttpPlugin>(
                HttpPlugin{&setup.host(), std::make_shared<Transfers>(), setup.key("fetch")});
            setup.command(
                "fetch", Runs::task, [plugin](json args, Caller caller) { return fetch(*plugin, args, caller); },
                all_args(), caller());
            // The coroutines take the shared pointer by value because they outlive this call;
            // fetch runs to its end at once, so a reference is enough there.
            setup.command(
                "fetch_send", Runs::task, [plugin](Resources::Id rid) { return fetch_send(plugin, rid); },
                arg<Resources::Id>("rid"));
            setup.command(
                "fetch_read_body", Runs::task, [plugin](Resources::Id rid) { return fetch_read_body(plugin, rid); },
                arg<Resources::Id>("rid"));
            // Request and body share one id, so both names do the same.
            for (const char* name : {"fetch_cancel", "fetch_cancel_body"})
              setup.command(
                  name, Runs::task, [plugin](Resources::Id rid) { return fetch_cancel(*plugin, rid); },
                  arg<Resources::Id>("rid"));
          }};
}

}  // namespace corvanta::shell::plugins
