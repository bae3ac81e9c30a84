/*
 * Checks the JSON store of paired phones, processed message ids and uploaded files.
 * serialize_sync_config writes a fixed two-space layout with keys in declared order, and
 * parse_sync_config reads that layout back. load_sync_config turns any unreadable or missing file
 * into a fresh store without touching the disk. save_sync_config must create missing folders,
 * replace the old file and leave no temporary behind, even when it fails. sample_store is the
 * shared value that must survive a write-read round trip unchanged, and TempDir, read_file and
 * write_file from the sync fixture handle the on-disk cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sync/device_store.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Covers the awkward values: non-ASCII names, a secret holding a double quote that must come out
// escaped, one device without lastSeenAt and one with it, and a size of 18446744073709551615, the
// largest 64-bit unsigned value, which must be written as a bare integer and read back without
// loss.
SyncConfig sample_store() {
  SyncConfig s;
  s.desktop_device_id = "0b7e2c9a-1d3f-4c5e-8a6b-7c8d9e0f1a2b";
  s.devices.push_back({"phone-0001", "王老师的手机", "ab\"c", "2026-01-02T03:04:05+00:00", std::nullopt});
  s.devices.push_back({"phone-0002", "备用机", "s2", "2026-01-03T03:04:05+00:00", "2026-01-04T00:00:00+00:00"});
  s.processed_messages = {"m1", "m2"};
  s.uploaded_files.push_back({"k1", "f1", "照片.jpg", "/w/照片.jpg", 18446744073709551615ULL, "abc"});
  return s;
}

TEST(SyncDeviceStore, WrittenFormIsTwoSpaceIndentInDeclaredOrderAndReadsBack) {
  // An empty store still writes all four keys, and each empty array is printed as [] on one line
  // rather than opened over several lines.
  SyncConfig empty{"id-1", {}, {}, {}};
  EXPECT_EQ(serialize_sync_config(empty),
            "{\n  \"desktopDeviceId\": \"id-1\",\n  \"devices\": [],\n  \"processedMessages\": [],\n"
            "  \"uploadedFiles\": []\n}");

  const std::string text = serialize_sync_config(sample_store());
  EXPECT_EQ(text,
            "{\n"
            "  \"desktopDeviceId\": \"0b7e2c9a-1d3f-4c5e-8a6b-7c8d9e0f1a2b\",\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"deviceId\": \"phone-0001\",\n"
            "      \"name\": \"王老师的手机\",\n"
            "      \"secret\": \"ab\\\"c\",\n"
            "      \"pairedAt\": \"2026-01-02T03:04:05+00:00\",\n"
            "      \"lastSeenAt\": null\n"
            "    },\n"
            "    {\n"
            "      \"deviceId\": \"phone-0002\",\n"
            "      \"name\": \"备用机\",\n"
            "      \"secret\": \"s2\",\n"
            "      \"pairedAt\": \"2026-01-03T03:04:05+00:00\",\n"
            "      \"lastSeenAt\": \"2026-01-04T00:00:00+00:00\"\n"
            "    }\n"
            "  ],\n"
            "  \"processedMessages\": [\n"
            "    \"m1\",\n"
            "    \"m2\"\n"
            "  ],\n"
            "  \"uploadedFiles\": [\n"
            "    {\n"
            "      \"key\": \"k1\",\n"
            "      \"id\": \"f1\",\n"
            "      \"name\": \"照片.jpg\",\n"
            "      \"path\": \"/w/照片.jpg\",\n"
            "      \"size\": 18446744073709551615,\n"
            "      \"sha256\": \"abc\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The round trip holds only if parsing restores every field that serializing wrote, nested
  // devices and files included.
  EXPECT_EQ(parse_sync_config(text), sample_store());
}

TEST(SyncDeviceStore, ReadingRulesAcceptOptionalKeysAndSkipExtras) {
  // The keys come out of order, with an unknown top-level key, an unknown device key holding an
  // array, and whitespace around the object. uploadedFiles and one lastSeenAt are absent and
  // another lastSeenAt is null, and all of this must still parse.
  auto s = parse_sync_config(R"( {"processedMessages":[],"extra":1,"desktopDeviceId":"d",
      "devices":[{"deviceId":"p","name":"n","secret":"s","pairedAt":"t","x":[1]},
                 {"deviceId":"q","name":"n","secret":"s","pairedAt":"t","lastSeenAt":null}]} 
)");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->uploaded_files.empty());
  ASSERT_EQ(s->devices.size(), 2u);
  // A missing lastSeenAt and an explicit null both read as an empty optional.
  EXPECT_FALSE(s->devices[0].last_seen_at);
  EXPECT_FALSE(s->devices[1].last_seen_at);
  // Unknown keys are dropped on reading, so writing back shows none of them, while the absent
  // uploadedFiles comes out as an empty array.
  const std::string back = serialize_sync_config(*s);
  EXPECT_NE(back.find("\"uploadedFiles\": []"), std::string::npos);
  EXPECT_EQ(back.find("extra"), std::string::npos);
}

TEST(SyncDeviceStore, UnreadableFilesGiveAFreshStore) {
  // Each text fails for one reason: a missing required top-level key, text after the object, a
  // device without pairedAt, a duplicated device key, a size given as a string or as a negative
  // number, a non-string message id, a non-string desktop id, a top-level array, or an empty file.
  const char* cases[] = {
      R"({"devices":[],"processedMessages":[]})",
      R"({"desktopDeviceId":"d","processedMessages":[]})",
      R"({"desktopDeviceId":"d","devices":[]})",
      R"({"desktopDeviceId":"d","devices":[],"processedMessages":[]} x)",
      R"({"desktopDeviceId":"d","devices":[{"deviceId":"p","name":"n","secret":"s"}],"processedMessages":[]})",
      R"({"desktopDeviceId":"d","devices":[{"deviceId":"p","name":"n","name":"m","secret":"s","pairedAt":"t"}],"processedMessages":[]})",
      R"({"desktopDeviceId":"d","devices":[],"processedMessages":[],"uploadedFiles":[{"key":"k","id":"i","name":"n","path":"p","size":"1","sha256":""}]})",
      R"({"desktopDeviceId":"d","devices":[],"processedMessages":[],"uploadedFiles":[{"key":"k","id":"i","name":"n","path":"p","size":-1,"sha256":""}]})",
      R"({"desktopDeviceId":"d","devices":[],"processedMessages":[1]})",
      R"({"desktopDeviceId":7,"devices":[],"processedMessages":[]})",
      R"([])",
      "",
  };
  TempDir dir;
  const fs::path path = dir.path() / ".quorvane" / "mobile-sync-devices.json";
  for (const char* text : cases) {
    write_file(path, text);
    const SyncConfig s = load_sync_config(path);
    // A fresh store gets a newly generated 36-character id rather than keeping the id the rejected
    // file held.
    EXPECT_EQ(s.desktop_device_id.size(), 36u) << text;
    EXPECT_NE(s.desktop_device_id, "d") << text;
    EXPECT_TRUE(s.devices.empty() && s.processed_messages.empty() && s.uploaded_files.empty()) << text;
    EXPECT_EQ(read_file(path), text) << "loading never writes";
  }
}

TEST(SyncDeviceStore, MissingFileGivesFreshStoresWithoutWriting) {
  TempDir dir;
  const fs::path path = dir.path() / ".quorvane" / "mobile-sync-devices.json";
  // Two loads of the same missing file give two different ids, so the fresh id is generated on
  // each load and not derived from the path.
  const SyncConfig a = load_sync_config(path), b = load_sync_config(path);
  EXPECT_EQ(a.desktop_device_id.size(), 36u);
  // Position 14 of a 36-character UUID is its version digit, so a 4 here means the id has the form
  // of a random version 4 UUID.
  EXPECT_EQ(a.desktop_device_id[14], '4');
  EXPECT_NE(a.desktop_device_id, b.desktop_device_id);
  // Loading creates neither the file nor its .quorvane folder.
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST(SyncDeviceStore, SaveCreatesTheFolderAndReplacesTheFile) {
  TempDir dir;
  // Neither folder level below the temporary directory exists yet, so the save must create both.
  const fs::path path = dir.path() / "ws" / ".quorvane" / "mobile-sync-devices.json";
  ASSERT_TRUE(save_sync_config(path, sample_store()));
  EXPECT_EQ(load_sync_config(path), sample_store());
  SyncConfig next = sample_store();
  // Dropping a device gives shorter content, so the second save must replace the file rather than
  // keep a tail of the first one.
  next.devices.pop_back();
  ASSERT_TRUE(save_sync_config(path, next));
  EXPECT_EQ(load_sync_config(path), next);
  // The folder must end up holding only the store itself, so whatever temporary the write used has
  // been renamed or removed.
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename(), "mobile-sync-devices.json") << "no temporary file stays behind";
}

TEST(SyncDeviceStore, SaveFailuresKeepTheOldFile) {
  TempDir dir;
  // A bare file name has no parent folder, which save reports as an invalid path.
  auto no_parent = save_sync_config("mobile-sync-devices.json", sample_store());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().code, "SYNC_CONFIG_INVALID");
  EXPECT_EQ(no_parent.error().message, "手机联动配置路径无效。");

  // The store's name taken by a non-empty folder: the rename fails, its temporary goes.
  const fs::path blocked = dir.path() / "a" / "mobile-sync-devices.json";
  // Writing keep.txt inside a folder at the store's own path makes that path a non-empty
  // directory, which a rename onto it cannot replace.
  write_file(blocked / "keep.txt", "x");
  auto rename = save_sync_config(blocked, sample_store());
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(rename.error().message, "无法保存手机联动配置。");
  EXPECT_TRUE(rename.error().retryable);
  std::size_t entries = 0;
  // Only the blocking folder may remain in the parent; a leftover temporary would make the count
  // two.
  for (const auto& e : fs::directory_iterator(blocked.parent_path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);

  // Root ignores directory permission bits, so the read-only folder case runs only for other
  // users.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked" / "mobile-sync-devices.json";
    // A first save succeeds so that there is an old file whose content must survive the failed
    // save.
    ASSERT_TRUE(save_sync_config(locked, sample_store()));
    const std::string before = read_file(locked);
    ::chmod(locked.parent_path().c_str(), 0500);
    // With the folder at mode 0500 no new file can be created inside it, so the save fails at the
    // write step and gives the write message rather than the rename one.
    auto write = save_sync_config(locked, SyncConfig{"other", {}, {}, {}});
    ::chmod(locked.parent_path().c_str(), 0700);
    // Permissions are restored before any assertion, so a failure still lets TempDir remove the
    // folder.
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message, "无法写入手机联动配置。");
    EXPECT_EQ(read_file(locked), before);
  }
}

}  // namespace
}  // namespace qv::sync
