/*
 * Tests backup creation end to end. create_backup and the backup_create and backup_list commands
 * write a .qvbackup ZIP archive into a backups folder and register it. Each archive is checked
 * with a Python zipfile script and with unzip, so readers other than the code under test must
 * accept it. The tests pin entry order, fixed dates and Unix attributes, and the manifest layout.
 * They also cover links, backup folders inside the workspace, the size and count limits shared
 * with restore, path authorisation, and an archive large enough to need ZIP64 that staging reads
 * back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "storage/backup.hpp"
#include "storage/restore.hpp"
#include "storage/support/backup_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::storage {
namespace {

using testing::BackupCommandTest;
using testing::read_file;
using testing::sha256_of;
using testing::write_file;

// Reads an archive with Python's zipfile and writes what it sees as JSON.
constexpr const char* inspect_script = R"PY(
import hashlib, json, sys, zipfile
out = {"entries": []}
with zipfile.ZipFile(sys.argv[1]) as z:
    out["testzip"] = z.testzip()
    for i in z.infolist():
        data = b"" if i.is_dir() else z.read(i)
        out["entries"].append({"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
            "attr": i.external_attr, "system": i.create_system, "size": i.file_size,
            "sha": hashlib.sha256(data).hexdigest()})
    out["manifest"] = z.read("manifest.json").decode("utf-8")
json.dump(out, open(sys.argv[2], "w"))
)PY";

class Backup : public BackupCommandTest {
 protected:
  // Runs the script with the archive and an output path in the fixture's home folder, then parses
  // what it wrote. On failure it records a test failure and returns an empty object so the caller
  // can go on.
  Json inspect(const std::string& archive) {
    const auto out = home.path() / "inspect.json";
    EXPECT_EQ(testing::run_python(home.path(), inspect_script, {archive, out.string()}), 0);
    auto parsed = json::parse(read_file(out));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Json::object();
  }
  static std::vector<std::string> names(const Json& inspected) {
    std::vector<std::string> out;
    for (const auto& e : inspected["entries"]) out.push_back(e["name"]);
    return out;
  }
  // Returns -1 when the database cannot be locked, so a lock failure cannot pass as an unchanged
  // count.
  std::int64_t register_rows() {
    auto c = db().lock();
    return c ? testing::count_rows(*c, "SELECT COUNT(*) FROM backup_records") : -1;
  }
};

TEST_F(Backup, ArchiveLayoutManifestAndRecord) {
  populate();
  const Json record = make_backup();
  const std::string path = record["filePath"];
  const std::string id = record["id"];
  // The archive name comes from the record id, and the temporary database copy named after that id
  // is gone afterwards.
  EXPECT_EQ(path, (backups() / ("quorvane-" + id + ".qvbackup")).string());
  EXPECT_FALSE(fs::exists(backups() / (".qv-backup-" + id + ".sqlite3")));

  // The record: keys in order, checksum and size of the file on disk.
  const std::string text = call_text("backup_list");
  // The raw list text is searched because key order matters.
  EXPECT_NE(text.find(R"({"id":")" + id + R"(","backupType":"manual","filePath":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("schemaVersion":21,"status":"ready","checksum":")"), std::string::npos);
  // The checksum and size describe the archive file as it sits on disk.
  EXPECT_EQ(record["checksum"], sha256_of(read_file(path)));
  EXPECT_EQ(record["sizeBytes"].get<std::int64_t>(), static_cast<std::int64_t>(fs::file_size(path)));

  const Json z = inspect(path);
  // testzip yields null when every entry's CRC matches.
  EXPECT_TRUE(z["testzip"].is_null());
  EXPECT_EQ(std::system(("unzip -tqq '" + path + "' >/dev/null").c_str()), 0);
  const auto entry_names = names(z);
  ASSERT_GE(entry_names.size(), 3u);
  // The database entry comes first and the manifest last, with workspace entries in between.
  EXPECT_EQ(entry_names.front(), "database/app.db");
  EXPECT_EQ(entry_names.back(), "manifest.json");

  std::set<std::string> seen_folders;
  std::vector<std::string> folders, files;
  for (const auto& e : z["entries"]) {
    const std::string name = e["name"];
    SCOPED_TRACE(name);
    // Every entry must be deflated (method 8), dated 1980-01-01 00:00:00 and made by Unix (system
    // 3). Its mode sits in the upper 16 bits of external_attr: 0040755 for folders and 0100644 for
    // files.
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["date"], Json({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(e["system"], 3);
    const bool folder = name.back() == '/';
    EXPECT_EQ(e["attr"].get<std::uint32_t>(), (folder ? 0040755u : 0100644u) << 16);
    if (name.starts_with("files/")) {
      // A folder comes before its contents.
      const std::string rel = name.substr(6, name.size() - 6 - (folder ? 1 : 0));
      const auto slash = rel.rfind('/');
      if (slash != std::string::npos && rel.substr(0, slash) != ".quorvane") {
        EXPECT_TRUE(seen_folders.contains(rel.substr(0, slash))) << rel;
      }
      (folder ? folders : files).push_back(rel);
      if (folder) seen_folders.insert(rel);
    }
  }
  // The expected files include nested names with spaces and non-ASCII text, an empty file and an
  // attachment. The empty folder appears only as a folder entry, and .quorvane itself never does.
  const std::set<std::string> file_set(files.begin(), files.end());
  EXPECT_EQ(file_set, (std::set<std::string>{"教学/一年级/语文/第一课 春天.docx", "教学/一年级/数学.txt",
                                             "资源/图片/大图.bin", "资源/空文件.txt", "notes.md",
                                             ".quorvane/attachments/task/附件.png"}));
  EXPECT_TRUE(seen_folders.contains("模板/空文件夹"));
  EXPECT_TRUE(seen_folders.contains(".quorvane/attachments"));
  EXPECT_FALSE(seen_folders.contains(".quorvane"));

  // The manifest: indented, keys in order, digests of exactly the stored bytes.
  const std::string manifest_text = z["manifest"];
  EXPECT_TRUE(manifest_text.starts_with("{\n  \"formatVersion\": 1,\n  \"schemaVersion\": 21,\n  \"createdAt\": \""))
      << manifest_text.substr(0, 200);
  // Each key is searched from the previous match onward, so all seven must appear in this order.
  const auto order = {"\"createdAt\"", "\"databaseSha256\"", "\"managedFileCount\"", "\"externalReferenceCount\"",
                      "\"includesAttachments\": true", "\"directories\"", "\"files\""};
  std::size_t at = 0;
  for (const char* key : order) {
    const auto found = manifest_text.find(key, at);
    EXPECT_NE(found, std::string::npos) << key;
    at = found;
  }
  const Json manifest = *json::parse(manifest_text);
  // The manifest's database digest must equal the hash of the stored database entry, and its
  // directory list must match the folder entries in archive order.
  EXPECT_EQ(manifest["databaseSha256"], z["entries"][0]["sha"]);
  EXPECT_EQ(manifest["managedFileCount"], files.size());
  EXPECT_EQ(record["managedFileCount"], files.size());
  EXPECT_EQ(manifest["directories"].get<std::vector<std::string>>(), folders);
  ASSERT_EQ(manifest["files"].size(), files.size());
  for (const auto& f : manifest["files"]) {
    for (const auto& e : z["entries"]) {
      if (e["name"] == "files/" + f["path"].get<std::string>()) {
        EXPECT_EQ(f["sha256"], e["sha"]);
        EXPECT_EQ(f["sizeBytes"], e["size"]);
      }
    }
  }
  EXPECT_NE(manifest_text.find("\"sizeBytes\": 3145745"), std::string::npos);
}

TEST_F(Backup, EmptyWorkspaceHoldsDatabaseAttachmentsFolderAndManifest) {
  // With only the attachments folder present, the archive holds exactly three entries, and the
  // manifest prints an empty file list as [].
  fs::create_directories(root() / ".quorvane" / "attachments");
  const Json z = inspect(make_backup()["filePath"]);
  EXPECT_EQ(names(z), (std::vector<std::string>{"database/app.db", "files/.quorvane/attachments/", "manifest.json"}));
  const std::string manifest = z["manifest"];
  EXPECT_NE(manifest.find("\"managedFileCount\": 0,"), std::string::npos);
  EXPECT_NE(manifest.find("\"directories\": [\n    \".quorvane/attachments\"\n  ],"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"files\": []\n}"), std::string::npos) << manifest;
}

TEST_F(Backup, LinksAreNeitherFollowedNorStored) {
  testing::TempDir outside;
  write_file(outside.path() / "secret.txt", "outside bytes");
  write_file(root() / "inside.txt", "inside");
  // The test creates three links: one to a folder outside, one to a file outside and one dangling.
  // None of them may produce an entry, while the ordinary file beside them is stored.
  fs::create_directory_symlink(outside.path(), root() / "外部目录");
  fs::create_symlink(outside.path() / "secret.txt", root() / "secret.txt");
  fs::create_symlink(root() / "missing", root() / "dangling");
  const Json z = inspect(make_backup()["filePath"]);
  const auto n = names(z);
  EXPECT_NE(std::find(n.begin(), n.end(), "files/inside.txt"), n.end());
  for (const auto& name : n) {
    EXPECT_EQ(name.find("外部目录"), std::string::npos);
    EXPECT_EQ(name.find("secret"), std::string::npos);
    EXPECT_EQ(name.find("dangling"), std::string::npos);
  }
}

TEST_F(Backup, BackupFolderInsideTheWorkspaceIsNeverStored) {
  write_file(root() / "a.txt", "a");
  const fs::path inside = root() / "备份";
  const auto args = Json{{"backupDirectory", inside.string()}, {"backupType", "manual"}}.dump();
  call_ok("backup_create", args);
  // The first backup places an archive inside the workspace, and the second must not store that
  // folder.
  const Json second = call_ok("backup_create", args);
  for (const auto& name : names(inspect(second["filePath"]))) EXPECT_FALSE(name.starts_with("files/备份")) << name;

  // The root itself as backup folder: an archive never holds itself or its database copy.
  const Json in_root = call_ok("backup_create", Json{{"backupDirectory", root().string()}, {"backupType", "x"}}.dump());
  const std::string own = fs::path(in_root["filePath"].get<std::string>()).filename().string();
  for (const auto& name : names(inspect(in_root["filePath"]))) {
    EXPECT_EQ(name.find(own), std::string::npos);
    EXPECT_EQ(name.find(".qv-backup-"), std::string::npos);
  }
}

TEST_F(Backup, RefusesWhatTheRestoreWouldRefuse) {
  populate();
  struct Case {
    const char* what;
    ArchiveLimits limits;
    std::string message;
  };
  // Lowers one field of the default limits per case, so each case trips a single limit. The
  // message still names the default limit.
  auto with = [](auto set) {
    ArchiveLimits l;
    set(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"entry", with([](ArchiveLimits& l) { l.entry_bytes = 4096; }), "工作区中有单个文件超过 1 GB 安全上限，无法备份。"},
      {"database", with([](ArchiveLimits& l) { l.database_bytes = 4096; }), "数据库超过 512 MB 安全上限，无法备份。"},
      {"archive", with([](ArchiveLimits& l) { l.archive_bytes = 1 << 20; }), "备份包超过 2 GB 安全上限，无法备份。"},
      {"count", with([](ArchiveLimits& l) { l.entry_count = 6; }), "工作区条目数量超过 100000 个安全上限，无法备份。"},
      {"total", with([](ArchiveLimits& l) { l.total_bytes = 2 << 20; }), "工作区文件总大小超过 8 GB 安全上限，无法备份。"},
  };
  // Each refused attempt must leave the backups folder empty and add no row to backup_records.
  const auto before = register_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackupOptions options;
    options.limits = c.limits;
    auto r = create_backup(root(), db(), backups(), "manual", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "BACKUP_FAILED");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().retryable);
    // Nothing half-written stays behind.
    EXPECT_TRUE(fs::is_empty(backups()));
  }
  EXPECT_EQ(register_rows(), before);

  // The real limit, against a sparse file one byte over 1 GiB: refused before it is read.
  const fs::path big = root() / "大文件.iso";
  write_file(big, "");
  // Makes a sparse file of 2^30 + 1 = 1073741825 bytes, one over 1 GiB. The error details carry
  // its path relative to the root and that size.
  fs::resize_file(big, (1ull << 30) + 1);
  auto r = create_backup(root(), db(), backups(), "manual");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "工作区中有单个文件超过 1 GB 安全上限，无法备份。");
  EXPECT_EQ(r.error().details->at("path"), "大文件.iso");
  EXPECT_EQ(r.error().details->at("sizeBytes"), (1ull << 30) + 1);
}

TEST_F(Backup, RefusesNamesTheRestoreCannotTellApart) {
  // The file a\b.txt and the file b.txt inside folder a are a pair restore cannot tell apart, so
  // the backup is refused.
  write_file(root() / "a\\b.txt", "backslash in the name");
  write_file(root() / "a" / "b.txt", "a folder and a file");
  auto r = create_backup(root(), db(), backups(), "manual");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "工作区中有无法安全恢复的文件名，无法备份。");
  fs::remove_all(root() / "a");
  // Alone, a backslash is an ordinary character of the name.
  EXPECT_TRUE(create_backup(root(), db(), backups(), "manual").has_value());
}

TEST_F(Backup, CommandsListNewestFirstAndAuthoriseTheFolder) {
  // An empty backupDirectory falls back to the default backups folder, and an empty backupType is
  // kept as given.
  const Json first = call_ok("backup_create", R"({"backupDirectory":"","backupType":""})");
  EXPECT_EQ(first["backupType"], "");
  EXPECT_TRUE(fs::exists(first["filePath"].get<std::string>()));
  EXPECT_EQ(fs::path(first["filePath"].get<std::string>()).parent_path(), backups());
  const Json second = make_backup("pre_restore");
  // The later backup is listed first, and the earlier one is listed exactly as backup_create
  // returned it.
  const Json list = call_ok("backup_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second["id"]);
  EXPECT_EQ(list[1], first);

  testing::TempDir outside;
  const fs::path target = outside.path() / "新建" / "备份";
  const auto args = Json{{"backupDirectory", target.string()}, {"backupType", "manual"}}.dump();
  // An ungranted folder outside the workspace gets PATH_NOT_AUTHORIZED, and not even its missing
  // parent is created.
  const Json refused = call_error("backup_create", args);
  EXPECT_EQ(refused["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(fs::exists(outside.path() / "新建"));
  // "..": resolved on the disk, never lexically past a link.
  const Json climbing =
      call_error("backup_create", Json{{"backupDirectory", (root() / "教学" / ".." / ".." / "x").string()},
                                       {"backupType", "manual"}}.dump());
  // Climbing out of the root through ".." gives PERMISSION_DENIED, a different code from an
  // unauthorised folder.
  EXPECT_EQ(climbing["code"], "PERMISSION_DENIED");

  // Once the outside folder is granted, the same request succeeds and creates the missing folders.
  // clear_grants removes the grant again, and the result is compared with the canonical target
  // path.
  ASSERT_TRUE(workspace::grant_path(outside.path()).has_value());
  const Json granted = call_ok("backup_create", args);
  workspace::clear_grants();
  EXPECT_EQ(fs::path(granted["filePath"].get<std::string>()).parent_path(), fs::canonical(target));

  close_workspace();
  // With the workspace closed, even listing fails with WORKSPACE_NOT_INITIALIZED.
  EXPECT_EQ(call_error("backup_list")["code"], "WORKSPACE_NOT_INITIALIZED");
}

}  // namespace
}  // namespace qv::storage

namespace qv::storage {
namespace {

TEST_F(Backup, MoreEntriesThanTheEndRecordCountsStillReadBack) {
  // 66,000 entries: the count needs the ZIP64 end records, which other readers accept too.
  for (int d = 0; d < 66; ++d) {
    const fs::path folder = root() / ("d" + std::to_string(d));
    fs::create_directories(folder);
    // 66 × 1000 files plus 66 folder entries is more than 65,535, the largest entry count a
    // classic ZIP end record can hold.
    for (int f = 0; f < 1000; ++f) write_file(folder / std::to_string(f), "");
  }
  auto record = create_backup(root(), db(), backups(), "manual");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(record->managed_file_count, 66000);
  EXPECT_EQ(std::system(("unzip -tqq '" + record->file_path + "' >/dev/null").c_str()), 0);
  // Staging must extract every entry, checked through the last file d65/999. The staging tree is
  // then removed without following links.
  auto staged = stage_backup_archive(root(), record->file_path);
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  EXPECT_TRUE(fs::exists(staged->staging / "files" / "d65" / "999"));
  remove_tree_nofollow(staged->staging);
}

}  // namespace
}  // namespace qv::storage
