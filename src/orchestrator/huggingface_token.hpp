// The user's Hugging Face access token, one of the orchestrator's settings, lives in the keychain
// (service "Corvanta", the account below), never in the settings file. A token found in the
// file (written there by an earlier version) moves into the keychain the first time the file is
// read; the orchestrator's environment still gets it; the web interface sees it only masked.
// Without a usable keychain the token stays where it was: nothing is lost.
#pragma once

#include <string_view>

#include "orchestrator/env_file.hpp"

namespace corvanta::orchestrator {

inline constexpr std::string_view huggingface_token_setting = "CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN";
inline constexpr std::string_view huggingface_token_account = "HUGGINGFACE::USER_ACCESS_TOKEN";
// What the web interface is shown in place of a stored token; sent back, it changes nothing.
inline constexpr std::string_view masked_token = "******";

// Takes the token out of `settings` into the keychain: a masked token is dropped, an empty one
// deletes the stored token, any other is stored. When the keychain cannot be written the token
// stays in `settings` (and so in the file), and the failure is logged.
void move_token_to_keychain(SettingsMap& settings);

// Adds the stored token to the orchestrator's environment, unless `settings` holds one already.
void add_token_from_keychain(SettingsMap& settings);

// The map as the web interface may see it: a token masked.
SettingsMap with_token_masked(SettingsMap settings);

}  // namespace corvanta::orchestrator
