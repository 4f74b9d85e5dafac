// The env-file reader: whatever a file holds, the entries read from it write out to a text that
// reads back as the same entries; and any entry the writer accepts reads back exactly.
#include "fuzz_check.hpp"
#include "orchestrator/env_file.hpp"

using corvanta::orchestrator::EnvFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = corvanta::fuzz::text_of(data, size);

  auto entries = EnvFile::parse(input);
  if (auto rendered = EnvFile::render(entries)) {
    FUZZ_CHECK(EnvFile::parse(*rendered) == entries, "a file's entries read back from the text written for them");
    if (auto again = EnvFile::render(EnvFile::parse(*rendered))) FUZZ_CHECK(*again == *rendered, "writing is stable");
  }

  // The input as one entry: name, NUL, value.
  auto [name, value] = corvanta::fuzz::split_at_nul(input);
  EnvFile::Entries one{{std::string(name), std::string(value)}};
  if (auto rendered = EnvFile::render(one)) {
    FUZZ_CHECK(EnvFile::parse(*rendered) == one, "an entry the writer accepts reads back exactly");
    FUZZ_CHECK(rendered->find('\n') == rendered->size() - 1, "one entry is one line");
  }
  return 0;
}
