/*
 * Turns the stored master key into its recovery text and hands it to the clipboard helpers shared
 * with other key copies.
 */
#include "keys/recovery_key.hpp"

#include "keys/jwk.hpp"

namespace corvanta::keys {

Result<ChangeToken, KeyCopyFailure> export_recovery_key_with(SecretClipboard& clipboard) {
  auto jwk = CORVANTA_TRY(read_master_jwk());
  // A missing key has its own failure word, apart from a failed read, which returned above.
  if (!jwk) return std::unexpected(KeyCopyFailure::no_key);
  auto key = CORVANTA_TRY(master_key_bytes(jwk->view()));
  return write_key_text(clipboard, base64url_encode(key.span()), recovery_key_log_target,
                        "Could not write the recovery key to the clipboard");
}

Result<void, KeyCopyFailure> export_recovery_key(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard) {
  return copy_key_to_clipboard(app, std::move(clipboard), "recovery key", export_recovery_key_with);
}

}  // namespace corvanta::keys
