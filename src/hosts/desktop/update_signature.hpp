#pragma once
// Verification of a downloaded update against the configured minisign public key:
// an Ed25519 signature of the file (or of its BLAKE2b-512 digest), bound to the key id,
// plus the signature over the trusted comment. Nothing of an update is written or run
// before this check has passed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::desktop {

// `pubkey_b64`: Base64 of the two-line minisign public-key file.
// `signature_b64`: Base64 of the four-line minisign signature file.
// Errors carry the word "signature" so the interface shows its security message.
Status verify_update_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                               std::string_view pubkey_b64);

// Standard Base64 (padding required); false on any other character.
bool base64_decode(std::string_view text, std::string& out);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace qv::desktop
