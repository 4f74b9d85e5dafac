// A copy of the stand-in orchestrator published in a folder of its own (with its options file
// beside it, as each published version carries), started and killed by the test.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

extern char** environ;

namespace corvanta::testing {

inline std::filesystem::path fake_orchestrator() { return CORVANTA_FAKE_ORCHESTRATOR; }

// One published copy of the stand-in in its own folder, started with `env` laid over ours.
class PublishedFake {
 public:
  PublishedFake(const TempDir& dir, const std::string& conf, std::vector<std::string> env) : dir_(dir.path() / "v") {
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(fake_orchestrator(), dir_ / "corvanta_orchestrator");
    if (!conf.empty()) write_text(dir_ / "fake_orchestrator.conf", conf);
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    all.push_back("FAKE_ORCH_PORTS=29207");
    all.push_back("FAKE_ORCH_READY_FILE=" + (dir.path() / "ready").string());
    for (auto& e : env) all.push_back(std::move(e));
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (dir_ / "corvanta_orchestrator").string();
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir.path() / "ready") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_t pid() const { return pid_; }
  // Whether it has ended (collecting it when it has).
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  ~PublishedFake() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
};

}  // namespace corvanta::testing
