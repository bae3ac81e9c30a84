/*
 * Tests profile_material_package_export, which writes a ZIP holding a text summary followed by
 * chosen managed files under chosen archive paths. read_archive reopens the result with libzip and
 * names_in lists a folder, so a test can check both the entries and anything left beside the
 * archive. MaterialExport creates managed files with their records and builds request arguments.
 * RealFileSystem subclasses, swapped in through ScopedFileSystem, fake sizes, a filling disk and
 * failing reads, to check the size limit and that a failed export leaves an earlier archive
 * unchanged with no temporary file beside it.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <map>

#include "profile/material_package.hpp"
#include "profile/support/profile_fixture.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"

namespace qv::profile {
namespace {

using testing::code_and_message;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// One entry as read back: its stored name and its uncompressed bytes. The defaulted == lets whole
// archives be compared as vectors.
struct ArchiveEntry {
  std::string name;
  std::string bytes;
  bool operator==(const ArchiveEntry&) const = default;
};

std::vector<ArchiveEntry> read_archive(const fs::path& path) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a badly written
  // directory fails here, reporting the error code.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << "zip_open " << code;
  std::vector<ArchiveEntry> out;
  if (!archive) return out;
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // Every entry, the summary included, must be stored deflated.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    // st.size is the uncompressed size; the whole buffer must be filled by one read.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_fclose(f);
    // ZIP_FL_ENC_RAW returns the name bytes as stored, so the comparison checks the exact UTF-8
    // bytes written, not a converted name.
    out.push_back({zip_get_name(archive, i, ZIP_FL_ENC_RAW), bytes});
  }
  zip_close(archive);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Sorted so comparisons do not depend on directory order.
  std::sort(out.begin(), out.end());
  return out;
}

class MaterialExport : public testing::ProfileFixture {
 public:
  // A managed file of the workspace; its record id.
  std::string managed(const std::string& rel, const std::string& bytes) {
    write_file(root() / rel, bytes);
    // Writes the file and registers it as a record; on failure the expectation fails and "" is
    // returned, which no later lookup will find.
    auto r = workspace::upsert_file_record(workspace(), root() / rel, std::nullopt, "none", std::nullopt);
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->id : "";
  }
  // The target sits inside the workspace, in a folder SetUp creates before each test.
  fs::path target() const { return root() / "个人信息" / "材料包" / "申报.zip"; }
  Json args(const fs::path& path, const std::string& summary, const std::vector<Json>& entries = {}) {
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(e);
    return {{"targetPath", path.string()}, {"summaryText", summary}, {"entries", list}};
  }
  // One requested item: the record to copy and its path inside the archive.
  static Json entry(const std::string& id, const std::string& path) { return {{"recordId", id}, {"archivePath", path}}; }
  void SetUp() override { fs::create_directories(target().parent_path()); }
};

TEST_F(MaterialExport, WritesTheSummaryThenEachFileUnderItsPath) {
  const std::string a = managed("个人信息/荣誉证书/奖状.pdf", "pdf bytes");
  const std::string b = managed("教学/b.txt", std::string(200'000, 'x'));
  // Backslashes in an archive path become slashes ("荣誉\\2024\\奖状.pdf" is stored as
  // "荣誉/2024/奖状.pdf"). The same record may appear twice under different names. The summary always
  // comes first, named 个人信息与经历.txt, byte for byte including its \r\n.
  const Json reply = ok("profile_material_package_export",
                        args(target(), "姓名：王\r\n",
                             {entry(a, "荣誉\\2024\\奖状.pdf"), entry(b, "other/b.txt"), entry(a, "again.pdf")}));
  EXPECT_EQ(reply, target().string());
  EXPECT_EQ(read_archive(target()), (std::vector<ArchiveEntry>{{"个人信息与经历.txt", "姓名：王\r\n"},
                                                               {"荣誉/2024/奖状.pdf", "pdf bytes"},
                                                               {"other/b.txt", std::string(200'000, 'x')},
                                                               {"again.pdf", "pdf bytes"}}));
  // Every entry is dated 1980-01-01 00:00 and flagged as a UTF-8 name.
  const std::string bytes = read_file(target());
  // Local file header signature at offset 0.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4"));
  // Offsets 10–13 hold the DOS time and date, little-endian. Time 0 is 00:00; date 0x0021 has day
  // bits 1, month bits 1 and year bits 0, which is 1980-01-01.
  EXPECT_EQ(bytes.substr(10, 4), std::string("\0\0\x21\0", 4));
  // Byte 7 is the high byte of the general-purpose flags at offsets 6–7; 0x08 there is flag bit
  // 11, which marks the name as UTF-8.
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]) & 0x08, 0x08);
  // Nothing but the archive is left in the folder, and no record was made for it.
  EXPECT_EQ(names_in(target().parent_path()), std::vector<std::string>{"申报.zip"});
  // The archive itself gets no file record.
  EXPECT_EQ(scalar("SELECT count(*) FROM file_records WHERE file_name='申报.zip'"), 0);
}

TEST_F(MaterialExport, RefusesMalformedRequestsBeforeAnyFile) {
  const fs::path folder = target().parent_path();
  struct Case {
    std::string target;
    std::string summary;
    std::size_t entries;
    const char* error;
  };
  // The target must be an absolute path ending in .zip (not .zip.bak) with a non-empty stem, and
  // its folder must already exist. The summary must not be only whitespace, ideographic space
  // U+3000 included, and must be at most 2,097,152 bytes. 301 entries are refused.
  const Case cases[] = {
      {"relative/a.zip", "s", 0, "INVALID_ARGUMENT 材料包必须导出为本机 ZIP 文件。"},
      {(folder / "a.zip.bak").string(), "s", 0, "INVALID_ARGUMENT 材料包必须导出为本机 ZIP 文件。"},
      {(folder / "a").string(), "s", 0, "INVALID_ARGUMENT 材料包必须导出为本机 ZIP 文件。"},
      {(folder / ".zip").string(), "s", 0, "INVALID_ARGUMENT 材料包必须导出为本机 ZIP 文件。"},
      {(folder / "missing" / "a.zip").string(), "s", 0, "FILE_NOT_FOUND 材料包导出目录不存在，请重新选择位置。"},
      {(folder / "a.zip").string(), " \u3000\t", 0, "INVALID_ARGUMENT 材料包文字清单为空或内容过多。"},
      {(folder / "a.zip").string(), std::string(2'097'153, 'a'), 0, "INVALID_ARGUMENT 材料包文字清单为空或内容过多。"},
      {(folder / "a.zip").string(), "s", 301, "INVALID_ARGUMENT 材料包文字清单为空或内容过多。"},
  };
  for (const auto& c : cases) {
    Json list = Json::array();
    // The entries name record "r", which does not exist, yet each case fails on the request's
    // shape, so these checks run before any entry is looked up.
    for (std::size_t i = 0; i < c.entries; ++i) list.push_back(entry("r", "p" + std::to_string(i)));
    Json e = err("profile_material_package_export", {{"targetPath", c.target}, {"summaryText", c.summary}, {"entries", list}});
    EXPECT_EQ(code_and_message(e), c.error) << c.target;
    EXPECT_FALSE(e["retryable"].get<bool>());
  }
  // No refused request leaves any file, temporary or final, in the folder.
  EXPECT_TRUE(fs::is_empty(folder));
  // Letter case of the extension does not matter; the largest summary passes.
  const fs::path upper = folder / "A.ZIP";
  // "A.ZIP" passes the extension check, and exactly 2,097,152 bytes of summary is accepted; with
  // no entries the archive holds only the summary.
  EXPECT_EQ(ok("profile_material_package_export", args(upper, std::string(2'097'152, 'a'))), upper.string());
  EXPECT_EQ(read_archive(upper).size(), 1u);
}

TEST_F(MaterialExport, EntryProblemsAreFoundWhenTheExportReachesThem) {
  const std::string file = managed("教学/a.txt", "a");
  // The record of the folder 教学 itself; a folder is refused as a missing material, like a trashed
  // record or an unknown id.
  const std::string folder = *storage::find_active_file_record_by_path(db(), (root() / "教学").string())
                                  .value()
                                  .transform([](const auto& r) { return r.id; });
  const std::string trashed = managed("教学/t.txt", "t");
  ASSERT_TRUE(storage::set_file_record_status(db(), trashed, "trashed"));
  const std::string vanished = managed("教学/v.txt", "v");
  fs::remove(root() / "教学" / "v.txt");

  // An existing archive at the target must survive every failure below.
  write_file(target(), "earlier package");
  struct Case {
    Json entry;
    const char* error;
  };
  // Archive paths are checked after backslashes become slashes. They must be relative, have no
  // empty, "." or ".." segment, no drive prefix and no trailing slash, and must not be empty. A
  // name equal to the summary's is a duplicate that the ZIP writer rejects.
  const Case cases[] = {
      {entry(file, "/abs.txt"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, "a//b.txt"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, "a/./b.txt"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, "a\\..\\b.txt"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, "C:/b.txt"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, "dir/"), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(file, ""), "INVALID_ARGUMENT 材料包内文件路径无效。"},
      {entry(folder, "f"), "FILE_NOT_FOUND 所选材料已不存在，请刷新后重试。"},
      {entry(trashed, "t"), "FILE_NOT_FOUND 所选材料已不存在，请刷新后重试。"},
      {entry("no-such-id", "n"), "FILE_NOT_FOUND 所选材料已不存在，请刷新后重试。"},
      {entry(vanished, "v"), "FILE_NOT_FOUND 所选材料无法读取。"},
      {entry(file, "个人信息与经历.txt"), "FILE_WRITE_FAILED 写入材料包失败。"},
  };
  for (const auto& c : cases) {
    // Each bad entry follows a valid one, so the failure is found partway through the export,
    // after something has already been written.
    Json e = err("profile_material_package_export", args(target(), "s", {entry(file, "ok.txt"), c.entry}));
    EXPECT_EQ(code_and_message(e), c.error) << c.entry.dump();
  }
  // "x/a" and "x\\a" normalise to the same name, so the duplicate is caught by the ZIP writer:
  // retryable, with its error text in details.zipError.
  Json twice = err("profile_material_package_export", args(target(), "s", {entry(file, "x/a"), entry(file, "x\\a")}));
  EXPECT_EQ(code_and_message(twice), "FILE_WRITE_FAILED 写入材料包失败。");
  EXPECT_TRUE(twice["retryable"].get<bool>());
  EXPECT_TRUE(twice["details"]["zipError"].is_string());
  Json gone = err("profile_material_package_export", args(target(), "s", {entry(vanished, "v")}));
  // A record whose file was deleted reports details.kind "NotFound".
  EXPECT_EQ(gone["details"]["kind"], "NotFound");

  // A failed export leaves the earlier file as it was and no temporary beside it.
  EXPECT_EQ(read_file(target()), "earlier package");
  EXPECT_EQ(names_in(target().parent_path()), std::vector<std::string>{"申报.zip"});
}

// Reports chosen sizes for chosen files; everything else is real.
class ReportedSizes : public workspace::RealFileSystem {
 public:
  // Keyed by the path string exactly as it is passed to stat.
  std::map<std::string, std::uint64_t> sizes;
  int stat(const fs::path& path, workspace::FileStat& out, bool follow) override {
    const int r = workspace::RealFileSystem::stat(path, out, follow);
    // Only a successful stat of a listed path has its size replaced; every other result passes
    // through unchanged.
    if (auto it = sizes.find(path.string()); r == 0 && it != sizes.end()) out.size = it->second;
    return r;
  }
};

TEST_F(MaterialExport, TheTotalSizeMayReachOneGibibyteAndNoMore) {
  const std::string a = managed("教学/a.bin", "a");
  const std::string b = managed("教学/b.bin", "b");
  ReportedSizes fs_sizes;
  fs_sizes.sizes[(root() / "教学" / "a.bin").string()] = kPackageByteLimit / 2;
  fs_sizes.sizes[(root() / "教学" / "b.bin").string()] = kPackageByteLimit / 2;
  workspace::ScopedFileSystem seam(fs_sizes);
  // Half plus half reaches kPackageByteLimit exactly and is accepted. A third entry, even a repeat
  // of a, or one more byte on b, goes over the limit and is refused.
  ok("profile_material_package_export", args(target(), "s", {entry(a, "a"), entry(b, "b")}));
  Json e = err("profile_material_package_export", args(target(), "s", {entry(a, "a"), entry(b, "b"), entry(a, "c")}));
  EXPECT_EQ(code_and_message(e), "FILE_TOO_LARGE 材料包总大小不能超过 1 GB。");
  fs_sizes.sizes[(root() / "教学" / "b.bin").string()] = kPackageByteLimit / 2 + 1;
  e = err("profile_material_package_export", args(target(), "s", {entry(a, "a"), entry(b, "b")}));
  EXPECT_EQ(code_and_message(e), "FILE_TOO_LARGE 材料包总大小不能超过 1 GB。");
  // The three entries are the summary, a and b from the first export; the refused runs left that
  // archive as it was.
  EXPECT_EQ(read_archive(target()).size(), 3u);  // the first, successful export
}

// Writes fail once `budget` bytes have been written.
class FullDisk : public workspace::RealFileSystem {
 public:
  // Bytes still allowed. A write larger than what remains fails whole with ENOSPC and writes
  // nothing; a smaller one is taken from the budget.
  std::size_t budget = 0;
  int write(int fd, const void* buffer, std::size_t size) override {
    if (size > budget) return ENOSPC;
    budget -= size;
    return workspace::RealFileSystem::write(fd, buffer, size);
  }
};

class FailingRead : public workspace::RealFileSystem {
 public:
  // Every read fails with EIO.
  int read(int, void*, std::size_t, std::size_t&) override { return EIO; }
};

TEST_F(MaterialExport, WriteAndReadFailuresKeepTheEarlierFile) {
  const std::string a = managed("教学/a.bin", std::string(300'000, 'q'));
  write_file(target(), "earlier package");
  {
    FullDisk disk;
    workspace::ScopedFileSystem seam(disk);
    Json e = err("profile_material_package_export", args(target(), "summary", {entry(a, "a")}));
    EXPECT_EQ(e["code"], "FILE_WRITE_FAILED");  // the summary's own header already fails
    // With 60 bytes the failure still falls within the summary and gets that step's own message
    // with kind StorageFull. With 200 bytes it moves past the summary to the file entry and
    // reports the raw ENOSPC code instead.
    disk.budget = 60;
    e = err("profile_material_package_export", args(target(), "summary", {entry(a, "a")}));
    EXPECT_EQ(code_and_message(e), "FILE_WRITE_FAILED 无法写入材料包文字清单。");
    EXPECT_EQ(e["details"]["kind"], "StorageFull");
    disk.budget = 200;
    e = err("profile_material_package_export", args(target(), "summary", {entry(a, "a")}));
    EXPECT_EQ(code_and_message(e), "FILE_WRITE_FAILED 写入材料包失败。");
    EXPECT_EQ(e["details"]["osCode"], ENOSPC);
  }
  {
    FailingRead failing;
    workspace::ScopedFileSystem seam(failing);
    Json e = err("profile_material_package_export", args(target(), "summary", {entry(a, "a")}));
    EXPECT_EQ(code_and_message(e), "FILE_READ_FAILED 读取材料文件失败。");
    // A read failure is retryable.
    EXPECT_TRUE(e["retryable"].get<bool>());
  }
  EXPECT_EQ(read_file(target()), "earlier package");
  EXPECT_EQ(names_in(target().parent_path()), std::vector<std::string>{"申报.zip"});
  // A later export replaces it with a complete archive.
  ok("profile_material_package_export", args(target(), "summary", {entry(a, "a")}));
  // Index 1 is the copied file, since the summary comes first.
  EXPECT_EQ(read_archive(target())[1].bytes, std::string(300'000, 'q'));
}

TEST_F(MaterialExport, TargetsOutsideTheWorkspaceNeedAGrant) {
  const fs::path outside_target = outside() / "包.zip";
  // A target outside the workspace is refused without a grant and nothing is created there; once
  // grant_path covers it, the same request succeeds.
  Json e = err("profile_material_package_export", args(outside_target, "s"));
  EXPECT_EQ(e["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(fs::exists(outside_target));
  ASSERT_TRUE(workspace::grant_path(outside_target));
  EXPECT_EQ(ok("profile_material_package_export", args(outside_target, "s")), outside_target.string());
  EXPECT_EQ(read_archive(outside_target), (std::vector<ArchiveEntry>{{"个人信息与经历.txt", "s"}}));
}

}  // namespace
}  // namespace qv::profile
