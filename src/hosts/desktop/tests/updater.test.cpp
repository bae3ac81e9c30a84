/*
 * Exercises the updater end to end against the loopback HTTPS UpdateService. Each UpdaterTest gets
 * a fake installed folder holding an old program and library, a fresh signing key whose public key
 * the config trusts, and an endpoint template aimed at the service. Tests cover placeholder
 * filling and note trimming on check, the answers that mean no update, network and certificate
 * failures, and a signed install that replaces the folder whole. They also cover refused installs
 * that leave everything as it was, and version ordering.
 */
#include "hosts/desktop/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "support/crypto_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/update_service.hpp"
#include "support/zip_fixture.hpp"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::TempDir;
using testing::UpdateService;
using testing::ZipEntry;

class UpdaterTest : public ::testing::Test {
 protected:
  // tmp is declared before service, so the folder exists when the service writes its certificate
  // into it. Members start in declaration order, not initializer order.
  UpdaterTest() : service(tmp.path()) {
    install_dir = tmp.path() / "opt" / "quorvane";
    testing::write_file(install_dir / "quorvane", "old program");
    testing::write_file(install_dir / "lib" / "old.so", "old library");
    config.endpoints = {service.origin() + "/api/updates/{{target}}/{{arch}}/{{current_version}}"};
    config.pubkey = key.public_key_b64();
    config.current_version = "1.2.20";
    config.install_dir = install_dir;
    config.ca_file = service.ca_file;
  }

  void offer(const std::string& version, const std::vector<std::uint8_t>& archive, const std::string& signature) {
    service.offer(version, archive, signature);
  }

  // Lists the names in the folder that holds install_dir. After any install only the installed
  // folder may remain, so stray temporary or backup folders there show up as failures.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  TempDir tmp;
  MinisignKey key;
  UpdateService service;
  fs::path install_dir;
  UpdaterConfig config;
};

std::vector<std::uint8_t> new_program() {
  // An executable, a folder entry and a nested file, so installs are checked for modes and
  // subfolders.
  return testing::make_zip({{"quorvane", "new program", 0100755}, {"share/", "", 040755}, {"share/readme.txt", "说明"}});
}

TEST_F(UpdaterTest, CheckAsksTheEndpointWithItsPlaceholdersFilled) {
  // A placeholder signature suffices, since this test stops at the check.
  offer("1.2.21", new_program(), "sig");
  auto found = check_for_update(config);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.2.21");
  EXPECT_EQ((*found)->current_version, "1.2.20");
  // The service sends the notes with surrounding spaces; the check must trim them.
  EXPECT_EQ((*found)->notes, "修复若干问题");
  EXPECT_EQ((*found)->date, "2024-05-01T08:00:00Z");
  // With current version 1.2.20, the template's placeholders become linux, x86_64 and 1.2.20.
  EXPECT_EQ(service.requests(), std::vector<std::string>{"/api/updates/linux/x86_64/1.2.20"});
}

TEST_F(UpdaterTest, NoUpdateWhenTheServiceHasNothingNewer) {
  // With no release set, the service answers 204, which counts as no update.
  EXPECT_FALSE(check_for_update(config).value().has_value());  // 204
  // An equal version, an older one, and a pre-release of the current one all rank at or below
  // 1.2.20.
  for (const char* version : {"1.2.20", "1.2.3", "1.2.20-rc.1"}) {
    SCOPED_TRACE(version);
    offer(version, new_program(), "sig");
    auto found = check_for_update(config);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(found->has_value());
  }
}

TEST_F(UpdaterTest, NetworkFailuresSayNetwork) {
  // Port 1 on loopback is expected to refuse the connection.
  config.endpoints = {"https://127.0.0.1:1/api/updates/{{target}}/{{arch}}/{{current_version}}"};
  auto r = check_for_update(config);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("network"), std::string::npos) << r.error().message;

  // A service whose certificate is not trusted is refused the same way.
  config = UpdaterConfig{.endpoints = {service.origin() + "/api/updates/{{target}}/{{arch}}/{{current_version}}"},
                         .current_version = "1.2.20"};
  // This config has no ca_file, so the self-signed certificate is not trusted.
  r = check_for_update(config);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("network"), std::string::npos) << r.error().message;
}

TEST_F(UpdaterTest, AGoodSignatureInstallsTheNewFolderWhole) {
  const auto archive = new_program();
  offer("1.2.21", archive, key.sign_b64(archive));
  auto found = check_for_update(config);
  ASSERT_TRUE(found && found->has_value());

  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  bool finished = false;
  // Records the announced length, sums the chunk sizes and notes completion, so all three
  // callbacks are checked against the archive size.
  DownloadEvents events{[&](std::optional<std::uint64_t> l) { length = l; }, [&](std::uint64_t n) { received += n; },
                        [&] { finished = true; }};
  auto bytes = download_update(config, **found, events);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, archive);
  EXPECT_EQ(length, archive.size());
  EXPECT_EQ(received, archive.size());
  EXPECT_TRUE(finished);

  auto installed = install_update(config, **found, *bytes);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::read_file(install_dir / "quorvane"), "new program");
  EXPECT_EQ(testing::read_file(install_dir / "share" / "readme.txt"), "说明");
  // The old library is gone, which shows the folder was replaced rather than merged.
  EXPECT_FALSE(fs::exists(install_dir / "lib" / "old.so"));
  struct stat st{};
  ASSERT_EQ(::stat((install_dir / "quorvane").c_str(), &st), 0);
  // The executable bit from the archive's mode survives extraction.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"quorvane"});
}

TEST_F(UpdaterTest, RefusedUpdatesChangeNothing) {
  const auto archive = new_program();
  auto flipped = archive;
  // Changes one bit mid-archive, while the signature still covers the original bytes.
  flipped[flipped.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> archive;
    std::string signature;
    const char* word;
  } cases[] = {
      {"a flipped byte", flipped, key.sign_b64(archive), "signature"},
      {"an entry leaving the folder", testing::make_zip({{"quorvane", "x", 0100755}, {"../evil", "x"}}), "", "unsafe"},
      {"a link", testing::make_zip({{"quorvane", "x", 0100755}, {"lib", "/etc", 0120777}}), "", "not a plain file"},
      {"no program", testing::make_zip({{"other", "x"}}), "", "does not hold the program"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The unsafe archives are signed properly, so their refusal must come from the content checks,
    // not the signature.
    if (c.signature.empty()) c.signature = key.sign_b64(c.archive);
    offer("1.2.21", c.archive, c.signature);
    auto found = check_for_update(config);
    ASSERT_TRUE(found && found->has_value());
    // Download does not judge the content, so every case reaches install_update.
    auto bytes = download_update(config, **found, {});
    ASSERT_TRUE(bytes);
    auto r = install_update(config, **found, *bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.word), std::string::npos) << r.error().message;
    // After every refusal, the old files and the folder listing must be exactly as before.
    EXPECT_EQ(testing::read_file(install_dir / "quorvane"), "old program");
    EXPECT_EQ(testing::read_file(install_dir / "lib" / "old.so"), "old library");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"quorvane"});
  }
}

// compare_versions returns 1, 0 or -1, or nullopt for versions it does not accept, here a two-part
// version and a leading zero. A leading 'v' is allowed. Numeric parts compare as numbers (10 beats
// 9), and so do pre-release numbers (rc.2 before rc.10).
TEST(UpdaterVersions, CompareBySemanticVersionPrecedence) {
  struct Case {
    const char *a, *b;
    std::optional<int> order;
  } cases[] = {{"1.2.21", "1.2.20", 1},       {"1.10.0", "1.9.9", 1},          {"1.2.20", "1.2.20", 0},
               {"1.2.21-rc.1", "1.2.21", -1}, {"1.2.21-rc.2", "1.2.21-rc.10", -1}, {"v2.0.0", "1.2.20", 1},
               {"1.2", "1.2.20", std::nullopt}, {"01.2.3", "1.2.3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
  }
}

}  // namespace
}  // namespace qv::desktop
