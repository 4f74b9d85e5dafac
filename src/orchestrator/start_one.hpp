// Starting one orchestrator for a restart request: the sweep of an earlier run (first launch
// only), then one of four roads (the last launch again after a crash or an unresponsive stop,
// a staged update, the managed install, the packaged copy), and finally the adoption of the
// new process, or its stop when the program began shutting down meanwhile.
#pragma once

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "orchestrator/supervisor_core.hpp"

namespace corvanta::orchestrator {

// An error when nothing was started; otherwise true when the program is shutting down (what
// was started is stopped again), false when the new orchestrator is the core's child.
asio::awaitable<Result<bool>> start_one(std::shared_ptr<Core> core, std::optional<SettingsMap> settings,
                                        RestartReason reason);

// The road of every start that neither reuses the last launch nor applies a staged update:
// the managed install in managed mode, the packaged copy otherwise.
asio::awaitable<ChildResult> install_and_spawn_orchestrator(Core& core, SettingsMap settings);

}  // namespace corvanta::orchestrator
