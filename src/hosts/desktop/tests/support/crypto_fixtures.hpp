#pragma once
// Keys made by the tests themselves: a minisign Ed25519 key pair that signs updates,
// and a self-signed certificate for a loopback HTTPS server.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qv::desktop::testing {

class MinisignKey {
 public:
  explicit MinisignKey(std::uint64_t key_id = 0x1122334455667788ull);
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Base64 of the two-line public-key file, as the configuration holds it.
  std::string public_key_b64() const;
  // Base64 of the four-line signature file; prehashed ("ED") or of the file ("Ed").
  std::string sign_b64(std::span<const std::uint8_t> data, bool prehashed = true,
                       const std::string& trusted_comment = "timestamp:1700000000\tfile:update.zip") const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::uint8_t key_id_[8];
};

// Writes cert.pem and key.pem for 127.0.0.1 / localhost into `dir`.
void write_self_signed_certificate(const std::filesystem::path& dir);

}  // namespace qv::desktop::testing
