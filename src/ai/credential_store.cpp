/*
 * Persists a per-workspace DeepSeek API key encrypted with AES-256-GCM under a 32-byte user key
 * file. That file sits next to the credential directory and is created on first use. Each
 * workspace's key lives in a file named by the SHA-256 of the workspace id. The workspace id,
 * application id and provider are bound into the encryption as additional authenticated data, so a
 * blob only decrypts for the workspace it was written for. Writes go to a temporary file and are
 * committed by rename, with the old file kept as a backup until the commit succeeds. mask_api_key
 * produces the masked form of a key for display.
 */
#include "ai/credential_store.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

// AES-256 needs a 32-byte key; the nonce is the standard 12 bytes for GCM and the tag is the full
// 16 bytes.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kApplicationId = "app.quorvane.desktop";
constexpr const char* kProvider = "deepseek";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The result is passed as GCM additional authenticated data, not as key material. The 0x1f
// separator keeps the three parts distinct, and 64 bytes of reserve covers the two fixed parts.
std::string entropy_for(std::string_view workspace_id) {
  std::string out;
  out.reserve(64 + workspace_id.size());
  out.append(kApplicationId).push_back('\x1f');
  out.append(kProvider).push_back('\x1f');
  out.append(workspace_id);
  return out;
}

std::string errno_text(int err) { return std::string(std::strerror(err)); }

// Returns the raw errno so callers can tell ENOENT from other failures. Reads interrupted by a
// signal are retried.
std::expected<Bytes, int> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  Bytes out;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return out;
}

// Best-effort: syncs the directory so a completed link or rename survives a crash. Failures are
// ignored.
void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// SHA-256 always yields 32 bytes, so the result is 64 lowercase hex characters, high nibble first.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// replace_extension swaps ".bin" for the given suffix, giving the sibling ".tmp" and ".bak" names.
fs::path with_extension(const fs::path& key_file, const char* ext) {
  fs::path p = key_file;
  p.replace_extension(ext);
  return p;
}

// Two stores for the same workspace would meet at the same temporary and backup names.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// "invalid utf-8 sequence of 1 bytes from index 3"
std::string utf8_error_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = text::utf8_sequence_length(s, i);
    if (n == 0) {
      return "invalid utf-8 sequence of " + std::to_string(text::utf8_invalid_span(s, i)) + " bytes from index " +
             std::to_string(i);
    }
    i += n;
  }
  return "invalid utf-8";
}

}  // namespace

// ---- the user key ------------------------------------------------------------------

std::expected<Bytes, std::string> UserKeyProtection::user_key(bool create) {
  // An existing file of the wrong size is an error; it is never replaced by a fresh key.
  auto existing = read_whole(key_file_);
  if (existing) {
    if (existing->size() != kKeyBytes) return std::unexpected("the user protection key is damaged");
    return std::move(*existing);
  }
  // When the file is missing and create is false, the error is ENOENT's text. Unprotect relies on
  // this so it never mints a key that could not decrypt older data.
  if (existing.error() != ENOENT || !create) return std::unexpected(errno_text(existing.error()));

  // A complete key appears under the final name at once: it is written to a private
  // temporary file (O_EXCL, 0600) and linked into place, which fails if another
  // process got there first; that process's key is then the one used.
  std::error_code ec;
  fs::create_directories(key_file_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  Bytes key(kKeyBytes);
  random_bytes(key.data(), key.size());
  // The temporary name is hidden and random per attempt, so concurrent creators never share a
  // temporary file.
  const fs::path temp = key_file_.parent_path() / ("." + key_file_.filename().string() + "." + random_hex(8));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // errno is captured before close, which could overwrite it. write_all reports success as 0.
  const bool written = write_all(fd, key.data(), key.size()) == 0 && ::fsync(fd) == 0;
  const int write_err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(write_err));
  }
  // link, unlike rename, fails with EEXIST instead of replacing an existing key. The temporary is
  // unlinked either way, since on success the final name holds its own link to the data.
  const int linked = ::link(temp.c_str(), key_file_.c_str());
  const int link_err = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_err != EEXIST) return std::unexpected(errno_text(link_err));
  fsync_dir(key_file_.parent_path());
  // When another creator won the race, its key is re-read so every process uses the same key.
  if (linked != 0) return user_key(false);
  return key;
}

// Output layout is nonce (12) | ciphertext (same length as plain) | tag (16). A 40-byte key
// therefore gives a 68-byte blob.
std::expected<Bytes, std::string> UserKeyProtection::protect(const Bytes& plain, std::string_view entropy) {
  auto key = user_key(true);
  if (!key) return std::unexpected(key.error());
  Bytes out(kNonceBytes + plain.size() + kTagBytes);
  random_bytes(out.data(), kNonceBytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The null output pointer in the first update marks `entropy` as additional authenticated data.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                        static_cast<int>(entropy.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + kNonceBytes + plain.size()) != 1) {
    // Any step failing gives the same message; OpenSSL's detailed reason is not kept.
    return std::unexpected("encryption failed");
  }
  return out;
}

// The 28-byte minimum is an empty plaintext plus nonce and tag.
std::expected<Bytes, std::string> UserKeyProtection::unprotect(const Bytes& blob, std::string_view entropy) {
  if (blob.size() < kNonceBytes + kTagBytes) return std::unexpected("the protected data is too short");
  auto key = user_key(false);
  if (!key) return std::unexpected(key.error());
  const std::size_t n = blob.size() - kNonceBytes - kTagBytes;
  Bytes plain(n);
  // The tag is the last 16 bytes and the nonce the first 12; the ciphertext is what lies between
  // them.
  Bytes tag(blob.end() - kTagBytes, blob.end());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), blob.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                        static_cast<int>(entropy.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + kNonceBytes, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
    // DecryptFinal fails when the tag does not verify, for example with a different user key,
    // altered bytes or another workspace's entropy.
    return std::unexpected("the protected data cannot be decrypted");
  }
  return plain;
}

// The user key sits one level above the credential directory, or in "." when that directory has no
// parent.
UserKeyProtection protection_for(const fs::path& credential_dir) {
  const fs::path parent = credential_dir.parent_path();
  return UserKeyProtection((parent.empty() ? fs::path(".") : parent) / "user-protection.key");
}

// ---- the key store -----------------------------------------------------------------

fs::path api_key_file(const fs::path& credential_dir, std::string_view workspace_id) {
  // Hashing keeps the workspace id out of the file name and gives a fixed-length name.
  return credential_dir / ("deepseek-" + sha256_hex(workspace_id) + ".bin");
}

Result<std::optional<std::string>> load_deepseek_api_key(const fs::path& credential_dir, std::string_view workspace_id) {
  auto protection = protection_for(credential_dir);
  return load_deepseek_api_key(credential_dir, workspace_id, protection);
}

Result<std::optional<std::string>> load_deepseek_api_key(const fs::path& credential_dir, std::string_view workspace_id,
                                                          DataProtection& protection) {
  const fs::path file = api_key_file(credential_dir, workspace_id);
  struct stat st {};
  // Any stat failure, not only a missing file, is reported as "no stored key" rather than an
  // error.
  if (::stat(file.c_str(), &st) != 0) return std::optional<std::string>();
  auto blob = read_whole(file);
  if (!blob) {
    return fail(app_error_from_errno("AI_CREDENTIAL_READ_FAILED", "无法读取已保存的 DeepSeek 凭据。", blob.error(), true));
  }
  // Decryption failure returns a non-retryable error asking the user to enter the key again; the
  // cause is not included.
  auto plain = protection.unprotect(*blob, entropy_for(workspace_id));
  if (!plain) {
    return fail(app_error("AI_CREDENTIAL_READ_FAILED",
                          "已保存的 DeepSeek API Key 无法在当前 Windows 用户中解密，请重新输入。", false));
  }
  std::string key(plain->begin(), plain->end());
  if (!text::is_valid_utf8(key)) {
    AppError e = app_error("AI_CREDENTIAL_READ_FAILED", "已保存的 DeepSeek 凭据格式无效。", false);
    e.details = Json{{"cause", utf8_error_text(key)}};
    return fail(std::move(e));
  }
  // A stored key that decrypts to blank text is treated as no key.
  if (text::is_blank(key)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Status store_deepseek_api_key(const fs::path& credential_dir, std::string_view workspace_id, std::string_view key) {
  auto protection = protection_for(credential_dir);
  return store_deepseek_api_key(credential_dir, workspace_id, key, protection);
}

Status store_deepseek_api_key(const fs::path& credential_dir, std::string_view workspace_id, std::string_view key,
                              DataProtection& protection) {
  // The trimmed text is what gets encrypted, so surrounding whitespace is never stored.
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return fail(app_error("AI_API_KEY_INVALID", "DeepSeek API Key 不能为空。", false));
  // The lock is held through the commit, so the temporary and backup names are never used by two
  // stores in this process at once.
  std::lock_guard<std::mutex> serial(store_mutex());

  std::error_code ec;
  fs::create_directories(credential_dir, ec);
  if (ec) {
    return fail(app_error_from_io("AI_CREDENTIAL_WRITE_FAILED", "无法创建 AI 凭据安全目录。",
                                  IoError::from_error_code(ec), true));
  }
  auto blob = protection.protect(Bytes(trimmed.begin(), trimmed.end()), entropy_for(workspace_id));
  if (!blob) return fail(app_error("AI_CREDENTIAL_WRITE_FAILED", "Windows 无法加密 DeepSeek API Key。", false));

  const fs::path file = api_key_file(credential_dir, workspace_id);
  const fs::path temp = with_extension(file, ".tmp");
  const fs::path backup = with_extension(file, ".bak");

  // O_TRUNC lets a leftover temporary file from an earlier attempt be overwritten.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(app_error_from_errno("AI_CREDENTIAL_WRITE_FAILED", "无法写入 AI 凭据安全临时文件。", errno, true));
  }
  const bool written = write_all(fd, blob->data(), blob->size()) == 0 && ::fsync(fd) == 0;
  const int write_err = errno;
  ::close(fd);
  if (!written) {
    return fail(app_error_from_errno("AI_CREDENTIAL_WRITE_FAILED", "无法写入 AI 凭据安全临时文件。", write_err, true));
  }

  struct stat st {};
  // lstat checks the name itself, so an existing entry of any kind is moved aside.
  const bool had_key = ::lstat(file.c_str(), &st) == 0;
  if (had_key) {
    ::unlink(backup.c_str());
    // Any stale backup is removed first, then the current file becomes the backup.
    if (::rename(file.c_str(), backup.c_str()) != 0) {
      return fail(app_error_from_errno("AI_CREDENTIAL_WRITE_FAILED", "无法备份旧的 AI 凭据。", errno, true));
    }
  }
  // If the commit fails, the backup is renamed back when it exists, so the old key stays in place.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int commit_err = errno;
    if (::lstat(backup.c_str(), &st) == 0) (void)::rename(backup.c_str(), file.c_str());
    return fail(app_error_from_errno("AI_CREDENTIAL_WRITE_FAILED", "无法提交新的 AI 凭据。", commit_err, true));
  }
  ::unlink(backup.c_str());
  fsync_dir(credential_dir);
  return {};
}

// Keeps the first five and last three scalar values around eight bullets. For example,
// "sk-abcdef123456" gives "sk-ab••••••••456".
std::string mask_api_key(std::string_view key) {
  static constexpr std::string_view kBullets = "••••••••";
  const std::string_view t = text::trim(key);
  // The size check counts bytes. Eight bytes or fewer shows only bullets, so short keys reveal
  // nothing.
  if (t.size() <= 8) return std::string(kBullets);
  const std::size_t chars = text::scalar_length(t);
  const std::string_view head = text::take_scalars(t, 5);
  // The tail: the last three scalar values.
  std::size_t i = 0, seen = 0, tail_start = t.size();
  // Walks one scalar at a time, stepping a single byte over an invalid sequence, until three
  // scalars remain.
  while (i < t.size()) {
    if (chars >= 3 && seen == chars - 3) {
      tail_start = i;
      break;
    }
    const std::size_t n = text::utf8_sequence_length(t, i);
    i += n == 0 ? 1 : n;
    ++seen;
  }
  // With fewer than three scalars, the whole trimmed text becomes the tail.
  if (chars < 3) tail_start = 0;
  return std::string(head) + std::string(kBullets) + std::string(t.substr(tail_start));
}

}  // namespace qv::ai
