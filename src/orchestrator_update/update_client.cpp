/*
 * Sends blocking HTTP requests from coroutines on a thread pool the client owns, and computes the
 * waits between retries. get builds a request from the shared options and passes it to send, which
 * runs it on the pool.
 */
#include "orchestrator_update/update_client.hpp"

#include <algorithm>

#include "base/runtime.hpp"

namespace corvanta::orchestrator_update {

using namespace std::chrono_literals;

// threads_ is sized from options_, which works because options_ is declared, and so initialised,
// first. At least one thread is kept, as an empty pool would never run a send.
UpdateClient::UpdateClient(Clock& clock, Options options)
    : clock_(clock), options_(std::move(options)), threads_(std::max(1u, options_.threads)) {}

UpdateClient::~UpdateClient() { threads_.join(); }

http::Request UpdateClient::request(std::string url) const {
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.proxy = options_.proxy;
  request.ca_file = options_.ca_file;
  request.timeouts = options_.timeouts;
  return request;
}

asio::awaitable<Result<http::Response, http::Error>> UpdateClient::send(http::Request request) const {
  // Named before the co_await: g++ 12 destroys an owning closure temporary there twice.
  auto work = [request = std::move(request)] { return http::send(request); };
  co_return co_await run_blocking(threads_, std::move(work));
}

asio::awaitable<Result<http::Response, http::Error>> UpdateClient::get(std::string url) const {
  co_return co_await send(request(std::move(url)));
}

std::shared_ptr<const UpdateClient> download_server_client(Clock& clock, std::optional<http::Proxy> proxy,
                                                           std::optional<std::filesystem::path> ca_file) {
  UpdateClient::Options options;
  options.proxy = std::move(proxy);
  options.ca_file = std::move(ca_file);
  options.timeouts = http::Timeouts{30s, std::chrono::hours(1)};
  return std::make_shared<UpdateClient>(clock, std::move(options));
}

// Retry 1 waits 1 s, retry 4 waits 8 s, and retry 7 reaches 64 s and is cut to 60 s. Doubling
// stops at the cap, so a large retry number cannot overflow.
Clock::steady::duration RetryPolicy::wait_before(unsigned retry) const {
  Clock::steady::duration wait = 1s;
  for (unsigned i = 1; i < retry && wait < 60s; ++i) wait *= 2;
  return std::min<Clock::steady::duration>(wait, 60s);
}

}  // namespace corvanta::orchestrator_update
