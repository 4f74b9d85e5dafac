/*
 * Converts the record of a started orchestrator to JSON and back, and keeps it in one file in a
 * given folder. Writing goes from the record to compact text and then to an atomic replacement of
 * the file. Reading goes the other way, checks the fields, and for the native command turns the
 * record into a JSON object again.
 */
#include "orchestrator/process_metadata.hpp"

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/os_utils.hpp"

namespace corvanta::orchestrator {
namespace fs = std::filesystem;

namespace {

// The process umask, read without changing it (umask(2) can only be read by setting it, which
// races with other threads creating files).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal text: "0022" after the label becomes 18, which is 022. `stoul` skips the
    // blank space before it.
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Used when the file cannot be opened or has no such line.
  return 022;
}

}  // namespace

nlohmann::json to_json(const OrchestratorProcessMetadata& record) {
  return nlohmann::json{{"pid", record.pid}, {"name", record.name}};
}

// `ordered_json` keeps the order of insertion; plain `nlohmann::json` sorts its keys and would put
// `name` first.
std::string to_json_text(const OrchestratorProcessMetadata& record) {
  nlohmann::ordered_json j;
  j["pid"] = record.pid;
  j["name"] = record.name;
  return j.dump();
}

// The fields are checked by hand so that the error names the one at fault. A numeric pid such as
// {"pid":51234} is refused, while the text of a string pid is not checked for digits.
Result<OrchestratorProcessMetadata> parse_orchestrator_process_metadata(std::string_view text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return fail("Failed to parse metadata: expected an object with `pid` and `name`");
    for (const char* key : {"pid", "name"}) {
      auto it = j.find(key);
      if (it == j.end()) return failf("Failed to parse metadata: missing field `{}`", key);
      if (!it->is_string()) return failf("Failed to parse metadata: `{}` is not a string", key);
    }
    return OrchestratorProcessMetadata{j["pid"].get<std::string>(), j["name"].get<std::string>()};
  } catch (const nlohmann::json::exception& e) {
    return failf("Failed to parse metadata: {}", e.what());
  }
}

std::string recorded_orchestrator_name(const fs::path& executable) {
  fs::path name = executable.filename();
  const std::string& text = name.native();
  // The UTF-8 test also matters to `to_json_text`, whose `dump` throws on invalid text. A path
  // ending in a slash has an empty file name and gets the default.
  if (text.empty() || text == "." || text == ".." || !os::is_valid_utf8(text)) return std::string(kDefaultOrchestratorName);
  return text;
}

Status write_orchestrator_process_metadata(const fs::path& folder,
                                           const OrchestratorProcessMetadata& record) {
  // The mode an ordinarily created file would get: umask 022 gives 0644, and 027 gives 0640.
  auto bits = static_cast<fs::perms>(0666 & ~current_umask());
  return fs_util::write_atomic(folder / kProcessMetadataFile, to_json_text(record), bits);
}

Result<OrchestratorProcessMetadata> read_orchestrator_process_metadata_from_path(const fs::path& folder) {
  auto text = fs_util::read_file(folder / kProcessMetadataFile);
  // A file that does not exist gives the same error as one that cannot be read.
  if (!text) return fail("Unable to read orchestrator metadata");
  return parse_orchestrator_process_metadata(*text);
}

Result<nlohmann::json> read_orchestrator_process_metadata(const AppHandle& app) {
  const auto& folder = app.paths().data;
  if (folder.empty()) return fail("Unable to resolve App Data directory");
  auto record = CORVANTA_TRY(read_orchestrator_process_metadata_from_path(folder));
  return to_json(record);
}

}  // namespace corvanta::orchestrator
