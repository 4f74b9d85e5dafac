// The six pieces of managed state that exist before the setup hook runs, with their initial
// values: proxy settings, orchestrator id, task scheduler, key events, the background-updates
// switch and the pending-update slot. The supervisor is not among them: setup adds it.
#include <regex>

#include <gtest/gtest.h>

#include "desktop/entry.hpp"
#include "jobs/task_scheduler.hpp"
#include "keys/key_events.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/background.hpp"
#include "support/recording_app_handle.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::testing {
namespace {

TEST(ManagedStateBeforeSetup, AllSixExistWithTheirInitialValues) {
  TempDir root;
  VirtualClock clock;
  RecordingAppHandle app(root.path(), clock);
  desktop::register_managed_state(app);

  auto proxy = app.try_state<orchestrator::ManagedProxyConfig>();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->get(), orchestrator::ProxyConfig{});

  auto id = app.try_state<orchestrator::ManagedOrchestratorId>();
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(id->get().uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id->get().uuid;

  auto scheduler = app.try_state<jobs::ManagedScheduler>();
  ASSERT_TRUE(scheduler);
  auto held = scheduler->try_lock();
  ASSERT_TRUE(held) << "nobody holds the scheduler's lock";
  EXPECT_EQ((*held)->scheduler, nullptr) << "no cron scheduler is created at start";
  EXPECT_FALSE((*held)->ehr_token_refresh_job_id);
  held.reset();

  auto events = app.try_state<keys::KeyEvents>();
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->take().empty());

  auto updates = app.try_state<orchestrator_update::OrchestratorBackgroundUpdates>();
  ASSERT_TRUE(updates);
  EXPECT_FALSE(updates->enabled()) << "background updates start off";

  auto pending = app.try_state<orchestrator_update::PendingUpdate>();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());

  EXPECT_FALSE(app.try_state<orchestrator::SupervisorHandle>()) << "the setup hook registers the supervisor";

  RecordingAppHandle other(root.path() / "other", clock);
  desktop::register_managed_state(other);
  EXPECT_NE(other.try_state<orchestrator::ManagedOrchestratorId>()->get().uuid, id->get().uuid)
      << "each run has its own id";
}

}  // namespace
}  // namespace corvanta::testing
