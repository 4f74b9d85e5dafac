#include "orchestrator_update/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace corvanta::orchestrator_update {
namespace {

using json = nlohmann::json;

struct DuplicateKey {
  std::string key;
};

}  // namespace

// Parses JSON text, refusing a key given twice in one object at any depth (the plain reader
// would keep the last one).
Result<json> parse_strict_json(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t refuse_duplicates = [&open_objects](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), refuse_duplicates);
  } catch (const DuplicateKey& duplicate) {
    return failf("duplicate key `{}`", duplicate.key);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace corvanta::orchestrator_update
