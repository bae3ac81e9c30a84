#pragma once
// The per-workspace store of the DeepSeek API key: one encrypted file a workspace in
// the credentials folder, and the masked text shown in place of a key.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::ai {

using Bytes = std::vector<std::uint8_t>;

// Encryption bound to the current user, with extra bytes (the entropy) that must be
// the same to decrypt. The failure carries only a descriptive text.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual std::expected<Bytes, std::string> protect(const Bytes& plain, std::string_view entropy) = 0;
  virtual std::expected<Bytes, std::string> unprotect(const Bytes& blob, std::string_view entropy) = 0;
};

// AES-256-GCM under a random 32-byte key of the current user, kept in `key_file`
// (mode 0600, created once and never replaced). A blob is nonce(12) | ciphertext | tag(16);
// the entropy is its additional authenticated data. A copied blob is useless without
// the user's key file, and a blob read with other entropy fails its tag.
class UserKeyProtection : public DataProtection {
 public:
  explicit UserKeyProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}
  std::expected<Bytes, std::string> protect(const Bytes& plain, std::string_view entropy) override;
  std::expected<Bytes, std::string> unprotect(const Bytes& blob, std::string_view entropy) override;
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::expected<Bytes, std::string> user_key(bool create);
  std::filesystem::path key_file_;
};

// The protection for a credentials folder: the user key file "user-protection.key" in
// the folder's parent (the per-user data folder).
UserKeyProtection protection_for(const std::filesystem::path& credential_dir);

// "deepseek-" + lower-case hex SHA-256 of the workspace id + ".bin".
std::filesystem::path api_key_file(const std::filesystem::path& credential_dir, std::string_view workspace_id);

// The saved key, none when nothing (or only blank text) is saved for the workspace.
Result<std::optional<std::string>> load_deepseek_api_key(const std::filesystem::path& credential_dir,
                                                          std::string_view workspace_id);
Result<std::optional<std::string>> load_deepseek_api_key(const std::filesystem::path& credential_dir,
                                                          std::string_view workspace_id, DataProtection& protection);
// Saves the trimmed key through a temporary file; a failure leaves the earlier key readable.
Status store_deepseek_api_key(const std::filesystem::path& credential_dir, std::string_view workspace_id,
                              std::string_view key);
Status store_deepseek_api_key(const std::filesystem::path& credential_dir, std::string_view workspace_id,
                              std::string_view key, DataProtection& protection);

// The key trimmed; 9 bytes or more: first 5 characters, eight U+2022 bullets, last 3
// characters; shorter: the bullets alone.
std::string mask_api_key(std::string_view key);

}  // namespace qv::ai
