/*
 * Converts between raw bytes and base64 text with libsodium, sizing each buffer first and trimming
 * it to the real length afterwards.
 */
#include "shell/plugins/bytes.hpp"

#include <sodium.h>

namespace corvanta::shell::plugins {

std::string to_base64(std::string_view bytes) {
  const auto variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // "YQ==" and "YWJj" take the padded variant, "YQ" the unpadded one.
  auto variant = text.ends_with('=') || text.size() % 4 == 0 ? sodium_base64_VARIANT_ORIGINAL
                                                             : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // An upper bound: 2 characters give room for 3 bytes, of which "YQ" fills 1.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  // With an end pointer libsodium reports success even if it stops early, so the end must be
  // compared with the text's end.
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &written, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace corvanta::shell::plugins
