// The live keychain when the Secret Service restarts under it: the keyring daemon of the private
// session is ended and a new one started over the same keyring files. The operation that meets
// the stale connection fails as not available and drops it; the next one connects afresh and
// finds the item as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/process_env.hpp"
#include "keychain_layers.hpp"
#include "platform/secret_service_keychain.hpp"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

// The pid of the process that owns `name` on the session bus, or nothing.
std::optional<pid_t> owner_pid(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return static_cast<pid_t>(pid);
}

bool wait_for_owner(GDBusConnection* bus, bool owned) {
  for (int i = 0; i < 500; ++i) {
    if (owner_pid(bus, "org.freedesktop.secrets").has_value() == owned) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Starts gnome-keyring-daemon as the launcher does: unlocked with the session's password.
pid_t start_keyring_daemon() {
  int in[2];
  if (::pipe(in) != 0) return -1;
  const std::string control = "--control-directory=" + process_env::get("XDG_RUNTIME_DIR").value_or("/tmp") + "/keyring";
  std::vector<std::string> args{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", control};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto env = process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawnp(&pid, "gnome-keyring-daemon", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  (void)!::write(in[1], "pw", 2);
  ::close(in[1]);
  return pid;
}

TEST(SecretServiceRestart, AfterTheServiceRestartsTheNextOperationConnectsAfreshAndFindsTheItem) {
  if (!keyring_expected()) GTEST_SKIP() << "needs the private keyring of tests/keychain/launcher";
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  platform::SecretServiceKeychain chain;
  const std::vector<std::uint8_t> data{'k', 'e', 'y'};
  ASSERT_TRUE(chain.add_generic_password({.service = "corvanta-restart", .account = "a", .label = "l", .data = data}));
  ASSERT_TRUE(chain.find_generic_password("corvanta-restart", "a"));

  auto first = owner_pid(bus, "org.freedesktop.secrets");
  ASSERT_TRUE(first);
  ASSERT_EQ(::kill(*first, SIGTERM), 0);
  ASSERT_TRUE(wait_for_owner(bus, false));
  pid_t second = start_keyring_daemon();
  ASSERT_GT(second, 0);
  // The daemon is ours now: it goes however the case ends.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{second};

  ASSERT_TRUE(wait_for_owner(bus, true));


  auto stale = chain.find_generic_password("corvanta-restart", "a");
  if (!stale) {
    EXPECT_EQ(stale.error(), keys::kStatusNotAvailable) << "a stale connection is not the item's absence";
  }
  auto found = chain.find_generic_password("corvanta-restart", "a");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->data.equals(data));
  EXPECT_TRUE(chain.status());
}

}  // namespace
}  // namespace corvanta::testing
