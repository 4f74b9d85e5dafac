// Watches a file while writes replace it, as its readers would: one that opened the file before
// the first write and reads it again afterwards (a write to a temporary name renamed into place
// leaves that file as it was; a write into the file itself does not), and one that keeps reading
// the path meanwhile (it must never see a part of a file). A check of an atomic write that
// passes with an in-place write proves nothing; these two tell them apart.
//
//   auto seen = witness_replacement(flag, {"true", "false"}, [&] { for (...) toggle(); });
//   EXPECT_EQ(seen.held_after, seen.held_before);
//   EXPECT_TRUE(seen.torn.empty());
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvanta::testing {

struct ReplacementWitness {
  std::string held_before;        // the file opened before the writes, read then
  std::string held_after;         // the same open file, read after the writes
  std::vector<std::string> torn;  // texts read from the path that were none of the whole ones
  std::size_t reads = 0;          // how often the path was read meanwhile
};

// `file` must exist. `whole`: every content the file may have between writes.
ReplacementWitness witness_replacement(const std::filesystem::path& file, const std::vector<std::string>& whole,
                                       const std::function<void()>& writes);

}  // namespace corvanta::testing
