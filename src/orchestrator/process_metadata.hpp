// The process metadata file: which orchestrator this client started last, so that a later run
// of the client can find it and stop it. `orchestrator_process_metadata.json` in the
// application data folder holds one compact JSON object, {"pid":"51234","name":"corvanta_orchestrator"}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

inline constexpr std::string_view kProcessMetadataFile = "orchestrator_process_metadata.json";
// Recorded when the executable's file name is missing or not valid text.
inline constexpr std::string_view kDefaultOrchestratorName = "corvanta_orchestrator";

struct OrchestratorProcessMetadata {
  std::string pid;   // decimal digits, kept as text
  std::string name;  // file name of the executable

  bool operator==(const OrchestratorProcessMetadata&) const = default;
};

// The compact JSON text, `pid` first, no blanks, no line end.
std::string to_json_text(const OrchestratorProcessMetadata& record);
nlohmann::json to_json(const OrchestratorProcessMetadata& record);
// Both keys must be strings; other keys are ignored. Fails with "Failed to parse metadata: {error}".
Result<OrchestratorProcessMetadata> parse_orchestrator_process_metadata(std::string_view text);

// The name recorded for an executable: its file name, or the default when it has none ("..",
// "/") or the name is not valid UTF-8.
std::string recorded_orchestrator_name(const std::filesystem::path& executable);

// Replaces the file in `folder` in one step (readers never see a half-written record).
Status write_orchestrator_process_metadata(const std::filesystem::path& folder,
                                           const OrchestratorProcessMetadata& record);

// Reads the record in `folder`: "Unable to read orchestrator metadata" when the file cannot be
// read, "Failed to parse metadata: {error}" when it is not a record.
Result<OrchestratorProcessMetadata> read_orchestrator_process_metadata_from_path(const std::filesystem::path& folder);

// The native command `read_orchestrator_process_metadata`: the record of the application data
// folder as a JSON object.
Result<nlohmann::json> read_orchestrator_process_metadata(const AppHandle& app);

}  // namespace corvanta::orchestrator
