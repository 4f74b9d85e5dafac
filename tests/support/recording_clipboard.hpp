// A clipboard in memory for tests, with a change count as the desktop's clipboard has one:
// every write and every clear bumps it, and so does a copy by "another program"
// (`copy_elsewhere`). It can refuse writes (then it is left empty, as the real one is) and
// fail its clears, and it records every call.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keys/secret_clipboard.hpp"

namespace corvanta::testing {

class RecordingClipboard final : public keys::SecretClipboard {
 public:
  Result<keys::ChangeToken> write_secret(std::string_view text) override;
  Result<bool> clear_if_unchanged(keys::ChangeToken token) override;

  // Another program copies `text`.
  void copy_elsewhere(std::string text);
  void refuse_writes(bool refuse);
  // Clears answer this error from now on (none: they work again).
  void fail_clears(std::optional<std::string> error);

  // What the clipboard holds now (none: empty).
  std::optional<std::string> contents() const;
  keys::ChangeToken change_count() const;
  std::size_t writes() const;
  // The tokens of every clear_if_unchanged call, in order.
  std::vector<keys::ChangeToken> clear_calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> contents_;
  keys::ChangeToken changes_ = 0;
  bool refuse_ = false;
  std::optional<std::string> clear_error_;
  std::size_t writes_ = 0;
  std::vector<keys::ChangeToken> clear_calls_;
};

}  // namespace corvanta::testing
