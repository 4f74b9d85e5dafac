/*
 * Looks through the secrets folder by file name alone, without opening a file, and refuses at the
 * first name that belongs to a stored secret. Whatever keeps it from seeing the whole folder is a
 * refusal too, except that the folder does not exist.
 */
#include "keys/stored_secrets.hpp"

#include "base/fs_util.hpp"

namespace corvanta::keys {
namespace fs = std::filesystem;

bool names_stored_secret(std::string_view name) {
  return name == "smart-standalone" || name == "smart-backend-service" || name == "smart-standalone-epic-dcr" ||
         name.starts_with("device-local-dataset-credentials-");
}

Result<void> refuse_while_secrets_stored(const std::optional<fs::path>& secrets_dir) {
  if (!secrets_dir) return fail("SecretsDirUnknown");
  std::error_code ec;
  fs::directory_iterator it(*secrets_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail("SecretsDir " + fs_util::error_kind_name(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("SecretsDir " + fs_util::error_kind_name(ec));
    // Names that are not UTF-8 cannot match the ASCII names above, whatever replaces their bytes.
    if (names_stored_secret(it->path().filename().string())) return fail("SecretsStored");
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check; the error is caught here.
  if (ec) return fail("SecretsDir " + fs_util::error_kind_name(ec));
  return {};
}

}  // namespace corvanta::keys
