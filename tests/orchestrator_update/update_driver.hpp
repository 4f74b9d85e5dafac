// What the download and staging tests share: a runtime, a virtual clock that moves to the next
// wait whenever the task under test sleeps, the HTTPS update server and a client that trusts it.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/update_client.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::testing {

class UpdateDriver : public ::testing::Test {
 protected:
  // Runs the task to its end, moving virtual time to the next deadline whenever it waits.
  template <typename T>
  T drive(asio::awaitable<T> task) {
    auto done = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.advance_to_next();
    return done.get();
  }

  std::shared_ptr<orchestrator_update::UpdateClient> make_client(http::Timeouts timeouts = {}) {
    return std::make_shared<orchestrator_update::UpdateClient>(
        clock, orchestrator_update::UpdateClient::Options{.ca_file = server.ca_file(), .timeouts = timeouts});
  }

  // Declared in this order so that the client's threads end first and the clock drops its
  // sleepers while the runtime still stands.
  UpdateServer server;
  Runtime runtime{2, 4};
  VirtualClock clock;
  std::shared_ptr<orchestrator_update::UpdateClient> client = make_client();
  TempDir dir;
  log::Capture logs;
};

}  // namespace corvanta::testing
