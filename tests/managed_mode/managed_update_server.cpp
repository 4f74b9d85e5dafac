// A local update server for trying managed mode by hand (scripts/run-managed.sh): it signs
// stand-in orchestrator versions with a key made for this run, publishes them for the Linux road
// over HTTPS on the loopback interface with a CA of its own, and serves until it is ended.
//
//   managed_update_server <folder>
//
// writes <folder>/env (the program's CORVANTA_DOWNLOAD_SERVER, CORVANTA_UPDATER_PUBKEY and
// CORVANTA_EXTRA_CA_FILE, one NAME=value a line) once it serves. Published: 15.3.0 (the
// baseline) and 15.4.0, which the production feed offers; each stand-in reports its version on
// /health and grants the update hold at once.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "orchestrator_install/publisher.hpp"

namespace {

using namespace corvanta;
using namespace corvanta::testing;
namespace ou = corvanta::orchestrator_update;

std::string stand_in_conf(const std::string& version) {
  return "FAKE_ORCH_PORTS=29207\nFAKE_ORCH_VERSION=" + version + "\nFAKE_ORCH_HOLD=ready\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  // Blocked before the server's threads start, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  UpdateServer server;
  MinisignKey key = MinisignKey::generate();
  Publisher publisher(server, key, ou::TargetOs::Linux);
  for (const std::string version : {"15.3.0", "15.4.0"}) publisher.publish(version, stand_in_conf(version));

  publisher.offer(1, {"15.4.0"});

  const auto env = fmt::format("CORVANTA_DOWNLOAD_SERVER={}\nCORVANTA_UPDATER_PUBKEY={}\nCORVANTA_EXTRA_CA_FILE={}\n",
                               server.url(), base64(key.public_key_file()), server.ca_file().string());
  write_text(folder / "env.partial", env);
  std::filesystem::rename(folder / "env.partial", folder / "env", ec);
  if (ec) {
    std::fprintf(stderr, "cannot write %s: %s\n", (folder / "env").c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("Serving orchestrator 15.3.0 and 15.4.0 for %s at %s\n", publisher.build().arch.c_str(),
              server.url().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
