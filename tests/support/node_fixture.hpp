// A Node fixture program (tests/fixtures/<name>/server.mjs) started for one test: its standard
// output and error kept in files in `dir`, its standard input a pipe only the test holds (the
// program ends when the test does), and the JSON line it prints once ready read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvanta::testing {

struct NodeFixture {
  pid_t pid = -1;
  int stdin_fd = -1;
  nlohmann::json ready;  // the first line it printed
};

// Starts `node <script> <args...>`; `name` names its output files ("<name>.out", "<name>.err").
Result<NodeFixture> start_node_fixture(const std::filesystem::path& script, const std::vector<std::string>& args,
                                       const std::filesystem::path& dir, const std::string& name,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Closes its standard input and ends exactly that process.
void stop_node_fixture(NodeFixture& fixture);

}  // namespace corvanta::testing
