/*
 * Tests the homeroom module's file export and read. homeroom_export_file writes given bytes to an
 * absolute path after checking, in order, the path form, the size against kHomeroomFileLimit, the
 * extension and the parent folder. It authorises the path against the workspace root, bound
 * directories and host grants. homeroom_read_file_bytes returns a regular file's bytes under the
 * same kinds of authorisation. Most tests go through the command entry with the fixture's ok, err
 * and rejected; some call the functions directly with a roots loader. FailingWrite and FailingRead
 * are installed with ScopedFileSystem to inject OS errors, and the last test holds the host's
 * byte-level reply to the command's JSON reply.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/byte_replies.hpp"
#include "commands/entry.hpp"
#include "storage/bound_directory_store.hpp"
#include "timetable/homeroom_files.hpp"
#include "timetable/support/homeroom_fixture.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"

namespace qv::timetable {
namespace {

using testing::byte_array;
using testing::code_and_message;
using testing::names_in;
using testing::read_file;
using testing::write_file;
using HomeroomExport = testing::HomeroomFixture;
using HomeroomRead = testing::HomeroomFixture;

// Builds the command's arguments, with the bytes turned by byte_array into the array form the
// entry expects.
Json export_args(const std::string& path, std::string_view bytes) {
  return {{"filePath", path}, {"bytes", byte_array(bytes)}};
}

// A roots loader that yields no roots, so only host grants could authorise a path.
RootsLoader no_roots() {
  return [] { return Result<std::vector<fs::path>>(std::vector<fs::path>{}); };
}

// The extension is whatever follows the last dot, with its case kept. ".png" and ".." have none,
// while a trailing dot gives an empty extension that still counts as present.
TEST(HomeroomFileExtension, FollowsTheLastDotOfTheName) {
  struct Case {
    const char* name;
    bool has;
    const char* extension;
  };
  for (const Case& c : std::initializer_list<Case>{{"座位表.png", true, "png"},
                                                   {"a.b.XLSX", true, "XLSX"},
                                                   {"noext", false, ""},
                                                   {".png", false, ""},
                                                   {"..", false, ""},
                                                   {"name.", true, ""},
                                                   {".hidden.json", true, "json"}}) {
    std::string ext;
    EXPECT_EQ(homeroom_file_extension(c.name, ext), c.has) << c.name;
    if (c.has) {
      EXPECT_EQ(ext, c.extension) << c.name;
    }
  }
}

// The table traces the check order. A relative path is refused even with empty bytes, and empty
// bytes are refused before the .txt extension is looked at. An unsupported extension is refused
// before the missing folder is noticed. A drive-letter form counts as relative here. Every refusal
// is non-retryable, carries no details and leaves the folder empty.
TEST_F(HomeroomExport, RefusalsComeInTheirOrderAndTouchNothing) {
  const std::string in = (root() / "班主任").string();
  struct Case {
    std::string path;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"班主任/座位表.txt", "", "PATH_OUTSIDE_ALLOWED_ROOTS 导出路径必须是本机绝对路径。"},
      {"C:座位表.png", "x", "PATH_OUTSIDE_ALLOWED_ROOTS 导出路径必须是本机绝对路径。"},
      {"", "x", "PATH_OUTSIDE_ALLOWED_ROOTS 导出路径必须是本机绝对路径。"},
      {in + "/座位表.txt", "", "FILE_TOO_LARGE 导出文件为空或超过 80 MB，已取消写入。"},
      {in + "/座位表.txt", "x", "FILE_UNSUPPORTED 仅允许导出班主任模块支持的文档格式。"},
      {in + "/座位表.xls", "x", "FILE_UNSUPPORTED 仅允许导出班主任模块支持的文档格式。"},
      {in + "/座位表", "x", "FILE_UNSUPPORTED 仅允许导出班主任模块支持的文档格式。"},
      {in + "/座位表.", "x", "FILE_UNSUPPORTED 仅允许导出班主任模块支持的文档格式。"},
      {in + "/.png", "x", "FILE_UNSUPPORTED 仅允许导出班主任模块支持的文档格式。"},
      {in + "/无此目录/座位表.png", "x", "FILE_NOT_FOUND 导出目录不存在，请重新选择位置。"},
  };
  for (const auto& c : cases) {
    Json e = err("homeroom_export_file", export_args(c.path, c.bytes));
    EXPECT_EQ(code_and_message(e), c.expected) << c.path;
    EXPECT_FALSE(e.value("retryable", true)) << c.path;
    EXPECT_FALSE(e.contains("details")) << c.path;
  }
  EXPECT_TRUE(names_in(root() / "班主任").empty());
}

TEST_F(HomeroomExport, AcceptsTheSevenExtensionsInAnyCase) {
  // The seven extensions match in any letter case, and the reply is the path.
  for (const char* name : {"a.csv", "b.ZIP", "c.Png", "d.PDF", "e.xlsx", "f.Json", "g.docx"}) {
    const std::string path = (root() / "班主任" / name).string();
    EXPECT_EQ(ok("homeroom_export_file", export_args(path, "data")), path);
    EXPECT_EQ(read_file(path), "data");
  }
}

TEST_F(HomeroomExport, TheCommandEntryRefusesBytesThatAreNotBytes) {
  const std::string path = (root() / "班主任" / "a.csv").string();
  // The entry rejects byte values outside 0 to 255, fractions and non-arrays before the command
  // runs, so nothing is created. 0 and 255 themselves pass.
  for (const Json& bad : {Json::array({256}), Json::array({-1}), Json::array({1.5}), Json("abc")}) {
    const std::string text = rejected("homeroom_export_file", {{"filePath", path}, {"bytes", bad}});
    EXPECT_NE(text.find("invalid args `bytes` for command `homeroom_export_file`"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ok("homeroom_export_file", {{"filePath", path}, {"bytes", Json::array({0, 255})}}), path);
  EXPECT_EQ(read_file(path), std::string("\x00\xff", 2));
}

TEST_F(HomeroomExport, ReplacesAnExistingFileWholeAndAnswersThePathAsSent) {
  const fs::path target = root() / "班主任" / "座位表.png";
  write_file(target, "the old, longer content");
  ::chmod(target.c_str(), 0640);
  // Written as sent, with a detour through the folder.
  const std::string sent = (root() / "班主任" / ".." / "班主任" / "座位表.png").string();
  // The answer is the path as sent, with ".." included, not a normalised form.
  EXPECT_EQ(ok("homeroom_export_file", export_args(sent, "new")), sent);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the target remains, so no temporary file is left behind.
  EXPECT_EQ(names_in(root() / "班主任"), std::vector<std::string>{"座位表.png"});
}

// Outside the workspace a path needs a host grant, and a grant covers that one file only. After
// close_workspace the workspace root no longer authorises anything, yet the grant still does.
TEST_F(HomeroomExport, OnlyGrantedPathsOutsideTheWorkspace) {
  const fs::path target = outside() / "成绩.xlsx";
  Json e = err("homeroom_export_file", export_args(target.string(), "x"));
  EXPECT_EQ(code_and_message(e), "PATH_NOT_AUTHORIZED 该路径不在主工作区或已绑定目录中，未执行操作。");
  EXPECT_FALSE(fs::exists(target));

  // What the save dialog answered is granted by the host.
  ASSERT_TRUE(workspace::grant_path(target));
  EXPECT_EQ(ok("homeroom_export_file", export_args(target.string(), "x")), target.string());
  EXPECT_EQ(read_file(target), "x");
  // A grant of one file covers no other beside it.
  e = err("homeroom_export_file", export_args((outside() / "其他.xlsx").string(), "x"));
  EXPECT_EQ(e.value("code", ""), "PATH_NOT_AUTHORIZED");

  // Without a workspace only the grants count.
  close_workspace();
  e = err("homeroom_export_file", export_args((root() / "班主任" / "a.csv").string(), "x"));
  EXPECT_EQ(e.value("code", ""), "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(ok("homeroom_export_file", export_args(target.string(), "y")), target.string());
}

// Both a file link and a folder link inside the workspace that lead outside are refused, and
// nothing is written at the far end.
TEST_F(HomeroomExport, ALinkInsideTheWorkspaceDoesNotLeadOutOfIt) {
  write_file(outside() / "victim.csv", "keep");
  fs::create_symlink(outside() / "victim.csv", root() / "班主任" / "link.csv");
  Json e = err("homeroom_export_file", export_args((root() / "班主任" / "link.csv").string(), "evil"));
  EXPECT_EQ(e.value("code", ""), "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(read_file(outside() / "victim.csv"), "keep");

  fs::create_directory_symlink(outside(), root() / "out");
  e = err("homeroom_export_file", export_args((root() / "out" / "new.csv").string(), "evil"));
  EXPECT_EQ(e.value("code", ""), "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(fs::exists(outside() / "new.csv"));
}

class FailingWrite : public workspace::RealFileSystem {
 public:
  // Passes half the bytes to the real write, then reports ENOSPC, so the failure comes after some
  // bytes have been written.
  int write(int fd, const void* buffer, std::size_t size) override {
    // Half the bytes reach the disk, then it is full.
    workspace::RealFileSystem::write(fd, buffer, size / 2);
    return ENOSPC;
  }
};

TEST_F(HomeroomExport, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = root() / "班主任" / "名单.csv";
  write_file(target, "old content");
  {
    FailingWrite failing;
    workspace::ScopedFileSystem seam(failing);
    Json e = err("homeroom_export_file", export_args(target.string(), "new content that fails"));
    // ENOSPC maps to PERMISSION_DENIED, retryable, with the OS code and the kind StorageFull in
    // details.
    EXPECT_EQ(code_and_message(e), "PERMISSION_DENIED 无法写入导出文件，请检查文件是否被占用。");
    EXPECT_TRUE(e.value("retryable", false));
    EXPECT_EQ(e["details"]["osCode"], ENOSPC);
    EXPECT_EQ(e["details"]["kind"], "StorageFull");
  }
  // Once the seam's scope ends, the old content and the lone file show that the half-written bytes
  // did not land in the target and were not left beside it.
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names_in(root() / "班主任"), std::vector<std::string>{"名单.csv"});
}

// A folder at the target's name, and a file used as a parent, both fail at write time with EISDIR
// or ENOTDIR, retryable, rather than as FILE_NOT_FOUND.
TEST_F(HomeroomExport, TargetsThatCannotTakeAFileFailAsWrites) {
  // A folder under the target's name, and a "folder" that is a file.
  fs::create_directories(root() / "班主任" / "folder.csv");
  write_file(root() / "班主任" / "plain.json", "{}");
  struct Case {
    fs::path path;
    int os_code;
  };
  for (const Case& c : {Case{root() / "班主任" / "folder.csv", EISDIR},
                        Case{root() / "班主任" / "plain.json" / "inner.csv", ENOTDIR}}) {
    Json e = err("homeroom_export_file", export_args(c.path.string(), "x"));
    EXPECT_EQ(code_and_message(e), "PERMISSION_DENIED 无法写入导出文件，请检查文件是否被占用。") << c.path;
    EXPECT_TRUE(e.value("retryable", false));
    EXPECT_EQ(e["details"]["osCode"], c.os_code) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(root() / "班主任" / "folder.csv"));
  EXPECT_EQ(read_file(root() / "班主任" / "plain.json"), "{}");
  EXPECT_EQ(names_in(root() / "班主任"), (std::vector<std::string>{"folder.csv", "plain.json"}));
}

// Exactly kHomeroomFileLimit bytes are written. One byte more is refused as FILE_TOO_LARGE even
// with no roots, so size is checked before authorisation, and the earlier file keeps its size.
TEST_F(HomeroomExport, SizeBoundsAreInclusive) {
  const fs::path target = root() / "班主任" / "big.zip";
  std::vector<std::uint8_t> bytes(kHomeroomFileLimit, 7);
  auto written = homeroom_export_file(target.string(), bytes, [&] {
    return Result<std::vector<fs::path>>(std::vector<fs::path>{root()});
  });
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(fs::file_size(target), kHomeroomFileLimit);
  bytes.push_back(7);
  auto refused = homeroom_export_file(target.string(), bytes, no_roots());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "FILE_TOO_LARGE");
  EXPECT_EQ(fs::file_size(target), kHomeroomFileLimit);
}

// The workspace check comes before any path test, even for a relative path.
TEST_F(HomeroomRead, NeedsTheWorkspaceBeforeAnyPathTest) {
  close_workspace();
  EXPECT_EQ(err("homeroom_read_file_bytes", {{"filePath", "relative.png"}}).value("code", ""),
            "WORKSPACE_NOT_INITIALIZED");
}

// An empty file answers an empty array, and a directory registered as bound authorises reads
// beneath it.
TEST_F(HomeroomRead, AnswersTheBytesOfAuthorisedRegularFiles) {
  write_file(root() / "班主任" / "abc.txt", "abc");
  write_file(root() / "班主任" / "empty.png", "");
  EXPECT_EQ(ok("homeroom_read_file_bytes", {{"filePath", (root() / "班主任" / "abc.txt").string()}}),
            Json::array({97, 98, 99}));
  EXPECT_EQ(ok("homeroom_read_file_bytes", {{"filePath", (root() / "班主任" / "empty.png").string()}}),
            Json::array());

  const fs::path bound = outside() / "bound";
  write_file(bound / "a.bin", "\x01");
  ASSERT_TRUE(storage::insert_bound_directory(*workspace().database, bound.string(), "bound"));
  EXPECT_EQ(ok("homeroom_read_file_bytes", {{"filePath", (bound / "a.bin").string()}}), Json::array({1}));
}

// A relative path is refused first. A missing file gets the generic not-found message and a folder
// the not-a-regular-file one, while an existing file outside every root is unauthorised.
TEST_F(HomeroomRead, Refusals) {
  write_file(outside() / "secret.txt", "s");
  write_file(root() / "inside.txt", "i");
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"inside.txt", "PATH_OUTSIDE_ALLOWED_ROOTS 读取路径必须是本机绝对路径。"},
      {(root() / "missing.txt").string(), "FILE_NOT_FOUND 路径不存在、不可访问或未获得授权。"},
      {(root() / "班主任").string(), "FILE_NOT_FOUND 附件文件不存在或不是普通文件。"},
      {(outside() / "secret.txt").string(), "PATH_NOT_AUTHORIZED 该路径不在主工作区或已绑定目录中，未执行操作。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_and_message(err("homeroom_read_file_bytes", {{"filePath", c.path}})), c.expected) << c.path;
  }
}

TEST_F(HomeroomRead, SizeLimitIsInclusive) {
  // Sparse files: the size is what counts.
  const fs::path at = root() / "at-limit.bin";
  const fs::path over = root() / "over-limit.bin";
  write_file(at, "");
  write_file(over, "");
  // truncate grows each file to its size without writing data, so both sides of the limit are
  // tested cheaply.
  ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(kHomeroomFileLimit)), 0);
  ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kHomeroomFileLimit + 1)), 0);
  // At the limit, the direct call returns every byte.
  auto bytes = homeroom_read_file_bytes(workspace(), at.string());
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->size(), kHomeroomFileLimit);
  EXPECT_EQ(code_and_message(err("homeroom_read_file_bytes", {{"filePath", over.string()}})),
            "FILE_TOO_LARGE 单个附件超过 80 MB，已跳过读取。");
}

class FailingRead : public workspace::RealFileSystem {
 public:
  // Every read fails with EIO.
  int read(int, void*, std::size_t, std::size_t&) override { return EIO; }
};

// The command's byte-level reply (what the desktop host stages for the page) against the
// command itself: the same bytes, and every refusal in the same envelope, to the byte.
TEST_F(HomeroomRead, TheByteLevelReplyIsTheCommandsOwn) {
  // The byte producer bound to this command; null would mean the command has no byte-level reply.
  const auto produce = commands::bound_byte_reply("homeroom_read_file_bytes");
  ASSERT_NE(produce, nullptr);
  const fs::path bound = outside() / "bound";
  write_file(root() / "班主任" / "abc.txt", "abc");
  write_file(root() / "班主任" / "empty.png", "");
  write_file(root() / "班主任" / "all.bin", std::string("\x00\x7f\x80\xff", 4));
  write_file(bound / "a.bin", "\x01");
  write_file(outside() / "granted.bin", "g");
  write_file(outside() / "secret.txt", "s");
  fs::create_symlink(outside() / "secret.txt", root() / "link.txt");
  write_file(root() / "over.bin", "");
  ASSERT_EQ(::truncate((root() / "over.bin").c_str(), static_cast<off_t>(kHomeroomFileLimit + 1)), 0);
  ASSERT_TRUE(storage::insert_bound_directory(*workspace().database, bound.string(), "bound"));
  ASSERT_TRUE(workspace::grant_path(outside() / "granted.bin"));

  // Runs one path both ways and compares them. The entry's JSON text is the expected reply. The
  // producer's bytes are serialised with append_bytes, or its error is passed through, and then
  // rendered by reply_text, so success and refusal must match to the byte. Returns whether bytes
  // came back.
  const auto compare = [&](const std::string& path) {
    SCOPED_TRACE(path);
    const std::string expected = entry_->call("homeroom_read_file_bytes", Json{{"filePath", path}}.dump()).text;
    const commands::CommandDescriptor* d = commands::find_command("homeroom_read_file_bytes");
    commands::CommandCall call(*d, {commands::ArgValue(path)}, state_.get(), app_.get());
    Result<std::vector<std::uint8_t>> bytes = produce(call);
    // A placeholder that both branches below overwrite.
    Result<JsonText> as_json = fail(app_error("UNSET", "", false));
    if (bytes) {
      as_json = JsonText{};
      json::append_bytes(as_json->text, *bytes);
    } else {
      as_json = fail(bytes.error());
    }
    EXPECT_EQ(commands::reply_text(as_json), expected);
    return bytes.has_value();
  };
  // Successes cover the workspace, the four edge byte values, a bound directory and a granted
  // file.
  for (const fs::path& p : {root() / "班主任" / "abc.txt", root() / "班主任" / "empty.png", root() / "班主任" / "all.bin",
                            bound / "a.bin", outside() / "granted.bin"}) {
    EXPECT_TRUE(compare(p.string()));
  }
  // Failures cover each refusal, including a link inside the workspace that points at an outside
  // file.
  for (const std::string& p : {std::string("inside.txt"), (root() / "missing.txt").string(), (root() / "班主任").string(),
                               (outside() / "secret.txt").string(), (root() / "link.txt").string(),
                               (root() / "over.bin").string()}) {
    EXPECT_FALSE(compare(p));
  }
  {
    FailingRead failing;
    workspace::ScopedFileSystem seam(failing);
    // An EIO read must fail the same way through both paths.
    EXPECT_FALSE(compare((root() / "班主任" / "abc.txt").string()));
  }
  close_workspace();
  // With the workspace closed, both paths fail alike.
  EXPECT_FALSE(compare((root() / "班主任" / "abc.txt").string()));
}

}  // namespace
}  // namespace qv::timetable
