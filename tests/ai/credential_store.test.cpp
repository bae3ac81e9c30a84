/*
 * Tests for the DeepSeek API key store. Keys are trimmed, encrypted with a per-user 32-byte key
 * file beside the credentials folder, and written to a file named per workspace id, so a blob
 * decrypts only under the same id and the same user key. Reading with nothing stored creates
 * nothing and gives no key. Replacing a key goes through a temporary and a backup file, and when
 * either step fails the earlier key stays readable. The masking tests pin the byte threshold and
 * the character-based head and tail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ai/credential_store.hpp"
#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the whole file as raw bytes, so a test can search the stored blob for the plaintext key.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Refuses to encrypt or decrypt, as a data-protection service that is not available.
class RefusingProtection : public DataProtection {
 public:
  // Passed as the explicit protection argument of the store, so the store's encryption step fails
  // while the earlier steps succeed.
  std::expected<Bytes, std::string> protect(const Bytes&, std::string_view) override { return std::unexpected("no"); }
  std::expected<Bytes, std::string> unprotect(const Bytes&, std::string_view) override {
    return std::unexpected("no");
  }
};

class CredentialStore : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path credentials() const { return dir_.path() / "appdata" / "credentials"; }
  // Every test stores and reads under "ws-1" unless it names another id, so this default is the
  // workspace the assertions mean.
  Result<std::optional<std::string>> load(std::string_view id = "ws-1") {
    return load_deepseek_api_key(credentials(), id);
  }
};

TEST_F(CredentialStore, StoresTheTrimmedKeyEncryptedAndReadsItBack) {
  // The surrounding spaces and the trailing newline are expected to be cut before encryption; the
  // read-back below shows the stored text without them.
  ASSERT_TRUE(store_deepseek_api_key(credentials(), "ws-1", "  sk-0123456789abcdef \n"));
  auto key = load();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, "sk-0123456789abcdef");

  const fs::path file = api_key_file(credentials(), "ws-1");
  EXPECT_EQ(file.filename().string(),
            "deepseek-769446044ae954903e45edd729af5598930cdd321a49f8c197a761511494537f.bin");
  EXPECT_EQ(read_file(file).find("sk-0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((credentials().parent_path() / "user-protection.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The user key file lies one level above the credentials folder, is readable by its owner only,
  // and is exactly 32 bytes long.
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(CredentialStore, NothingStoredGivesNoneAndCreatesNothing) {
  auto key = load();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::nullopt);
  // Loading must not create the data folder, so a read with no key stored has no effect on disk.
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata"));
}

TEST_F(CredentialStore, AnotherWorkspaceOrAnotherUserCannotDecrypt) {
  ASSERT_TRUE(store_deepseek_api_key(credentials(), "ws-1", "sk-0123456789abcdef"));
  const fs::path file = api_key_file(credentials(), "ws-1");
  // The same file read under another workspace's id.
  fs::copy_file(file, api_key_file(credentials(), "ws-2"));
  // The blob is bound to the id it was stored under, so the same bytes read as "ws-2" must fail
  // rather than yield the key.
  auto other = load("ws-2");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, "AI_CREDENTIAL_READ_FAILED");
  EXPECT_EQ(other.error().message, "已保存的 DeepSeek API Key 无法在当前 Windows 用户中解密，请重新输入。");
  EXPECT_FALSE(other.error().retryable);
  // The decryption failure is final for the user: not retryable and without details, so the
  // message alone tells them to enter the key again.
  EXPECT_FALSE(other.error().details.has_value());

  // The file copied to another user's profile, whose own key differs.
  TempDir other_user;
  const fs::path theirs = other_user.path() / "appdata" / "credentials";
  // Storing for "ws-0" gives the second profile its own user key file, which differs from the
  // first profile's.
  ASSERT_TRUE(store_deepseek_api_key(theirs, "ws-0", "sk-their-own-key"));
  fs::copy_file(file, api_key_file(theirs, "ws-1"));
  auto copied = load_deepseek_api_key(theirs, "ws-1");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message, "已保存的 DeepSeek API Key 无法在当前 Windows 用户中解密，请重新输入。");
  // A blob that fails to decrypt is reported but not deleted.
  EXPECT_TRUE(fs::exists(api_key_file(theirs, "ws-1")));  // left in place
}

TEST_F(CredentialStore, DecryptedTextThatIsBlankOrNotUtf8) {
  // Builds the same protection the store uses for this credentials folder, so the test can write
  // blobs with chosen plaintext that the store never accepts.
  auto protection = protection_for(credentials());
  fs::create_directories(credentials());
  auto write_blob = [&](const Bytes& plain, std::string_view id) {
    // The purpose text ends in the workspace id, so each blob written here decrypts only when
    // loaded under the id it was written for.
    auto blob = protection.protect(plain, std::string("app.quorvane.desktop\x1f" "deepseek\x1f") + std::string(id));
    ASSERT_TRUE(blob.has_value());
    std::ofstream(api_key_file(credentials(), id), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
  };
  write_blob(Bytes{' ', '\t', ' '}, "ws-blank");
  auto blank = load("ws-blank");
  ASSERT_TRUE(blank.has_value());
  // Plaintext that is blank after trimming reads as no key, the same as an absent file.
  EXPECT_EQ(*blank, std::nullopt);

  // The 0xff byte makes the decrypted text invalid UTF-8, which is reported as a format error
  // carrying a string cause.
  write_blob(Bytes{'s', 'k', 0xff, 'x'}, "ws-bytes");
  auto bad = load("ws-bytes");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "已保存的 DeepSeek 凭据格式无效。");
  EXPECT_FALSE(bad.error().retryable);
  ASSERT_TRUE(bad.error().details.has_value());
  EXPECT_TRUE((*bad.error().details)["cause"].is_string());
}

TEST_F(CredentialStore, ReplacingAKeyLeavesNoTemporaryOrBackupFile) {
  ASSERT_TRUE(store_deepseek_api_key(credentials(), "ws-1", "sk-first-key-000"));
  ASSERT_TRUE(store_deepseek_api_key(credentials(), "ws-1", "sk-second-key-111"));
  EXPECT_EQ(*load(), "sk-second-key-111");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(credentials())) names.push_back(e.path().extension().string());
  // Exactly one entry with a ".bin" extension remains, so neither the ".tmp" nor the ".bak" file
  // survives a successful replacement.
  EXPECT_EQ(names, std::vector<std::string>{".bin"});
}

TEST_F(CredentialStore, FailedStoresKeepTheEarlierKeyReadable) {
  ASSERT_TRUE(store_deepseek_api_key(credentials(), "ws-1", "sk-first-key-000"));
  const fs::path file = api_key_file(credentials(), "ws-1");

  // A blank key is refused with AI_API_KEY_INVALID before any file is touched.
  auto blank = store_deepseek_api_key(credentials(), "ws-1", " \t ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().code + " " + blank.error().message, "AI_API_KEY_INVALID DeepSeek API Key 不能为空。");

  RefusingProtection refusing;
  auto refused = store_deepseek_api_key(credentials(), "ws-1", "sk-second-key-111", refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Windows 无法加密 DeepSeek API Key。");
  EXPECT_FALSE(refused.error().retryable);

  // The backup name is taken by a folder that cannot be replaced.
  fs::path backup = file;
  backup.replace_extension(".bak");
  // A folder holding a file cannot be replaced by the backup step, which forces that step to fail
  // with the OS error code in its details.
  fs::create_directories(backup / "occupied");
  auto no_backup = store_deepseek_api_key(credentials(), "ws-1", "sk-third-key-222");
  ASSERT_FALSE(no_backup.has_value());
  EXPECT_EQ(no_backup.error().message, "无法备份旧的 AI 凭据。");
  EXPECT_TRUE(no_backup.error().retryable);
  EXPECT_TRUE(no_backup.error().details->contains("osCode"));
  fs::remove_all(backup);
  fs::path temp = file;
  temp.replace_extension(".tmp");
  // The new blob was already written to the temporary file before the backup failed, and it is
  // left there.
  EXPECT_TRUE(fs::is_regular_file(temp));  // the new blob waits there; a later store overwrites it

  // The temporary name is taken by a folder.
  fs::remove(temp);
  // With a folder at the temporary path, the first write fails, so no later step runs.
  fs::create_directories(temp);
  auto no_temp = store_deepseek_api_key(credentials(), "ws-1", "sk-fourth-key-333");
  ASSERT_FALSE(no_temp.has_value());
  EXPECT_EQ(no_temp.error().message, "无法写入 AI 凭据安全临时文件。");
  fs::remove_all(temp);

  // After the blank, refused, backup and temporary failures, the key from the first store is still
  // the one that loads.
  EXPECT_EQ(*load(), "sk-first-key-000");
}

TEST(MaskApiKey, ThresholdCountsBytesHeadAndTailCountCharacters) {
  // Keys of up to 8 bytes after trimming become 8 bullets alone. Longer keys show their first 5
  // and last 3 characters around the bullets. "密钥三" is 9 bytes, so it passes the threshold, but it
  // has only 3 characters, so the head and the tail each repeat the whole key.
  const std::pair<std::string, std::string> cases[] = {
      {"12345678", "••••••••"},
      {"123456789", "12345••••••••789"},
      {"  sk-abcdefghijklmnop  ", "sk-ab••••••••nop"},
      {"   ", "••••••••"},
      {"", "••••••••"},
      {"密钥三", "密钥三••••••••密钥三"},  // 9 bytes but three characters
      {"sk-密钥是这个值", "sk-密钥••••••••这个值"},
  };
  for (const auto& [key, masked] : cases) EXPECT_EQ(mask_api_key(key), masked) << key;
}

}  // namespace
}  // namespace qv::ai
