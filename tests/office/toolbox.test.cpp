// Installing and exporting the classroom-tool packages: the package format as an
// independent reader sees it, the unpack of untrusted archives into a temporary
// folder committed by rename, and the two commands through the command entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "office/toolbox_install.hpp"
#include "office/toolbox_packages.hpp"
#include "support/office_test_support.hpp"
#include "support/opening_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Pins the catalogue at twelve tools and checks every package on disk with zip tools outside the
// package writer.
TEST(ToolboxPackages, EveryToolHasANameAndAPackageInTheToolboxFormat) {
  ASSERT_EQ(toolbox_tool_ids().size(), 12u);
  EXPECT_EQ(toolbox_tool_name("roll-call"), "点名器");
  EXPECT_EQ(toolbox_tool_name("qr-generator"), "二维码生成器");
  EXPECT_EQ(toolbox_tool_name("fullscreen-text"), "全屏文字板");
  // Lookups match the id exactly: a case change, a trailing space or an empty id finds neither a
  // name nor a package.
  for (std::string_view unknown : {"Roll-Call", "roll-call ", "", "remote-download"}) {
    EXPECT_FALSE(toolbox_tool_name(unknown)) << unknown;
    EXPECT_FALSE(toolbox_package_bytes(unknown)) << unknown;
  }

  TempDir dir;
  for (std::string_view id : toolbox_tool_ids()) {
    SCOPED_TRACE(std::string(id));
    ASSERT_TRUE(toolbox_tool_name(id));
    auto bytes = toolbox_package_bytes(id);
    ASSERT_TRUE(bytes);
    const fs::path zip = dir / (std::string(id) + ".zip");
    // Each package is written to a file first, because unzip_test_passes and zip_dump both take a
    // path.
    write_file(zip, *bytes);
    EXPECT_TRUE(testing::unzip_test_passes(zip));
    const Json dump = testing::zip_dump(zip);
    EXPECT_EQ(dump["comment"], "");
    ASSERT_FALSE(dump["entries"].empty());
    for (const auto& e : dump["entries"]) {
      // The central directory and the local header of each entry must both give method 0, so the
      // two copies agree.
      EXPECT_EQ(e["method"], 0);
      EXPECT_EQ(e["localMethod"], 0);
      // Only this flag bit is tested; other bits in flags may differ without failing.
      EXPECT_EQ(e["flags"].get<int>() & 0x800, 0x800);
      EXPECT_EQ(e["date"], Json::parse("[2026,9,9,15,58,30]"));
      EXPECT_EQ(e["isDir"], false);
      // The dump gives the extra field as text at two characters per byte, so this ties the local
      // header's extra length to the central one.
      EXPECT_EQ(e["localExtraLength"].get<std::size_t>() * 2, e["extra"].get<std::string>().size());
      EXPECT_EQ(e["extra"].get<std::string>().substr(0, 4), "7570");  // Info-ZIP Unicode Path
      // No entry name contains '/', so every package unpacks flat into the tool's folder.
      EXPECT_EQ(e["name"].get<std::string>().find('/'), std::string::npos);
    }
  }

  // Version made by 2.0 and needed 1.0, as Python reads the central directory.
  const auto versions = testing::run_command(
      "python3 -c 'import sys,zipfile; print(sorted({(i.create_version, i.extract_version) for a in sys.argv[1:] "
      "for i in zipfile.ZipFile(a).infolist()}))' " +
      testing::shell_quote(dir / "roll-call.zip") + " " + testing::shell_quote(dir / "qr-generator.zip"));
  EXPECT_EQ(versions.status, 0);
  // The output is a sorted set of (made-by, needed) pairs over both archives, so a single pair
  // means every entry in the two archives agrees.
  EXPECT_EQ(versions.output, "[(20, 10)]\n");

  // The roll-call list: a commented header, the priority weight, then names.
  const Json roll = testing::zip_dump(dir / "roll-call.zip");
  ASSERT_EQ(roll["entries"].size(), 1u);
  EXPECT_EQ(roll["entries"][0]["name"], "名单.txt");
  // The list is checked by markers only: a first character '#', a line that is exactly 权重=3, and
  // at least one line starting with '*'.
  const std::string names = roll["entries"][0]["text"];
  EXPECT_EQ(names.substr(0, 1), "#");
  EXPECT_NE(names.find("\n权重=3\n"), std::string::npos);
  EXPECT_NE(names.find("\n*"), std::string::npos);
  const Json qr = testing::zip_dump(dir / "qr-generator.zip");
  const std::string note = qr["entries"][0]["text"];
  // All three headings must appear in the QR note; their order is not checked.
  for (const char* heading : {"作用", "使用方法", "说明"}) EXPECT_NE(note.find(heading), std::string::npos);
}

// The archive named entries, each holding its own name as bytes.
std::string package_of(const std::vector<std::string>& names) {
  std::vector<ToolboxEntry> entries;
  // Using each name as its own content lets the unpack tests read a file back and tell which entry
  // produced it.
  for (const auto& n : names) entries.push_back({n, n});
  return build_toolbox_package(entries);
}

// Some cases list a good name first, so the whole package must be refused even after an acceptable
// entry, with nothing left written.
TEST(ToolboxUnpack, NamesThatLeaveTheArchiveTopAreRefusedAndLeaveTheRootAsItWas) {
  // The cases cover parent steps that climb above the top, absolute paths with either slash, and
  // drive-letter forms with and without a slash.
  const std::vector<std::vector<std::string>> unsafe = {
      {"../escape.txt"},           {"ok.txt", "a/../../escape.txt"}, {"/etc/escape.txt"},
      {"\\escape.txt"},            {"C:/escape.txt"},                {"c:escape.txt"},
      {"ok.txt", "..\\escape.txt"}, {"./../escape.txt"},
  };
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "keep");
  for (const auto& names : unsafe) {
    SCOPED_TRACE(names.back());
    auto r = unpack_tool_package("工具", package_of(names), root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "FILE_INVALID");
    EXPECT_EQ(r.error().message, "工具包包含不安全的文件路径。");
    EXPECT_FALSE(r.error().retryable);
    EXPECT_FALSE(r.error().details);
    // root keeps only the folder made before the loop and dir holds only root, so neither a tool
    // folder nor a temporary folder is left beside it.
    EXPECT_EQ(folder_names(root), std::vector<std::string>{"keep"});
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"root"});
  }
}

// Names are resolved lexically before writing: a/../top.txt lands at the top, a backslash acts as
// a separator, a leading ./ is dropped, and a trailing slash makes an empty folder.
TEST(ToolboxUnpack, NamesThatStayInsideTheArchiveAreUnpackedBelowTheToolFolder) {
  TempDir dir;
  auto r = unpack_tool_package("工具", package_of({"a/../top.txt", "docs/", "sub\\inner.txt", "./x/y/z.txt"}),
                               dir.path());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, dir / "工具");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"工具"});
  EXPECT_EQ(read_file(*r / "top.txt"), "a/../top.txt");
  EXPECT_TRUE(fs::is_directory(*r / "docs"));
  EXPECT_EQ(read_file(*r / "sub" / "inner.txt"), "sub\\inner.txt");
  EXPECT_EQ(read_file(*r / "x" / "y" / "z.txt"), "./x/y/z.txt");
  // No folder a appears, because a/.. is collapsed in the name rather than created and climbed out
  // of.
  EXPECT_FALSE(fs::exists(*r / "a"));
}

TEST(ToolboxUnpack, AnEntryMarkedAsALinkBecomesAnOrdinaryFile) {
  TempDir dir;
  const fs::path zip = dir / "link.zip";
  // Python writes an entry whose Unix mode, in the upper 16 bits of external_attr, marks it as a
  // symbolic link whose target text is /etc/passwd.
  const auto made = testing::run_command(
      "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\"); i=zipfile.ZipInfo(\"link\"); "
      "i.create_system=3; i.external_attr=0o120777<<16; z.writestr(i,\"/etc/passwd\"); z.close()' " +
      testing::shell_quote(zip));
  ASSERT_EQ(made.status, 0) << made.output;
  auto r = unpack_tool_package("工具", read_file(zip), dir.path());
  ASSERT_TRUE(r) << r.error().message;
  // The link mode is ignored and the stored text is written as ordinary file content.
  EXPECT_FALSE(fs::is_symlink(*r / "link"));
  EXPECT_EQ(read_file(*r / "link"), "/etc/passwd");
}

TEST(ToolboxUnpack, AFailureOnAnyEntryRemovesTheTemporaryFolder) {
  std::string corrupt = package_of({"first.txt", "second.txt"});
  // Damage the first entry's data (after its 30-byte header, name and extra field),
  // so that its checksum no longer matches.
  const std::size_t data_at = 30 + 9 + (9 + 9);
  ASSERT_EQ(corrupt.substr(data_at, 9), "first.txt");
  corrupt[data_at] = 'F';
  std::vector<std::string> many_names;
  // The loop runs from 0 to kToolboxMaxEntries inclusive, giving one name more than the limit
  // allows.
  for (int i = 0; i <= static_cast<int>(kToolboxMaxEntries); ++i) many_names.push_back("n" + std::to_string(i));

  struct Case {
    const char* what;
    std::string package;
    std::string code;
    std::string message;
    bool retryable;
    const char* detail;
  };
  // Malformed archives fail as FILE_INVALID, not retryable, with a reason detail. A file and a
  // folder sharing a name fail as retryable PERMISSION_DENIED with an OS code, whichever of the
  // two comes first in the archive.
  const std::vector<Case> cases = {
      {"not a zip", "not a zip archive at all", "FILE_INVALID", "工具包无法读取。", false, "reason"},
      {"bad checksum", corrupt, "FILE_INVALID", "工具包内容无法读取。", false, "reason"},
      {"too many entries", package_of(many_names), "FILE_INVALID", "工具包无法读取。", false,
       "reason"},
      {"file where a folder goes", package_of({"a", "a/b.txt"}), "PERMISSION_DENIED", "无法创建工具子目录。", true,
       "osCode"},
      {"folder entry over a file", package_of({"a", "a/"}), "PERMISSION_DENIED", "无法创建工具子目录。", true,
       "osCode"},
      {"file over a folder", package_of({"a/", "a"}), "PERMISSION_DENIED",
       "无法写入工具文件，请关闭正在运行的同名工具后重试。", true, "osCode"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = unpack_tool_package("工具", c.package, dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().retryable, c.retryable);
    ASSERT_TRUE(r.error().details);
    EXPECT_TRUE(r.error().details->contains(c.detail)) << r.error().details->dump();
    // dir is empty after every failure, so the temporary folder was removed and no tool folder was
    // committed.
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

TEST(ToolboxUnpack, ATemporaryFolderThatCannotBeCreatedLeavesNothingBehind) {
  // Nobody, root included, can make a folder at the top of /proc.
  auto r = unpack_tool_package("工具", package_of({"a.txt"}), "/proc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(r.error().message, "无法创建工具文件夹，请选择其他位置。");
  EXPECT_TRUE(r.error().retryable);
  ASSERT_TRUE(r.error().details);
  // Besides the OS code, the error names the kind of failure, and no folder named after the tool
  // appears.
  EXPECT_TRUE(r.error().details->contains("osCode"));
  EXPECT_TRUE(r.error().details->contains("kind"));
  EXPECT_FALSE(fs::exists("/proc/工具"));
}

// Free names are probed as 工具, then 工具 (2), (3) and so on. A file or a link pointing nowhere
// counts as taken, so the probe must not follow links, and 工具 (4) is chosen here.
TEST(ToolboxUnpack, TakenNamesGetTheNextNumberAndLinksCountAsTaken) {
  TempDir dir;
  fs::create_directories(dir / "工具");
  write_file(dir / "工具 (2)", "a file");
  fs::create_symlink(dir / "nowhere", dir / "工具 (3)");
  auto r = unpack_tool_package("工具", package_of({"a.txt"}), dir.path());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, dir / "工具 (4)");
  EXPECT_EQ(read_file(*r / "a.txt"), "a.txt");
}

using opening_testing::OpeningFixture;

class ToolboxCommands : public OpeningFixture {
 protected:
  // Grants made in a test are cleared so they cannot authorise paths in the next one.
  ~ToolboxCommands() override { workspace::clear_grants(); }
  // A folder inside the workspace, an authorised root.
  fs::path folder(const std::string& name) {
    const fs::path p = root() / name;
    fs::create_directories(p);
    return p;
  }
};

// The tool id and the destination are both trimmed of surrounding whitespace, and the two taken
// names push the install to 点名器 (3).
TEST_F(ToolboxCommands, InstallUnpacksTheToolIntoTheNextFreeFolderAndShowsIt) {
  const fs::path dest = folder("工具");
  fs::create_directories(dest / "点名器");
  fs::create_directories(dest / "点名器 (2)");

  const Json reply = ok("toolbox_install_package", {{"toolId", "  roll-call\n"}, {"destinationRoot", " " + dest.string() + " "}});
  const fs::path installed = dest / "点名器 (3)";
  EXPECT_EQ(reply, installed.string());
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"点名器", "点名器 (2)", "点名器 (3)"}));
  EXPECT_EQ(folder_names(installed), std::vector<std::string>{"名单.txt"});
  EXPECT_NE(read_file(installed / "名单.txt").find("权重=3"), std::string::npos);

  // Exactly one launch is recorded: xdg-open, started with the installed folder as its argument.
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].kind, "start");
  EXPECT_EQ(fs::path(launcher_->calls[0].target).filename(), "xdg-open");
  EXPECT_EQ(launcher_->calls[0].argument, installed.string());

  // The file manager failing to start changes nothing in the reply.
  launcher_->start_succeeds = false;
  EXPECT_EQ(ok("toolbox_install_package", {{"toolId", "qr-generator"}, {"destinationRoot", dest.string()}}),
            (dest / "二维码生成器").string());
  // The QR package holds a single file, 使用说明.txt.
  EXPECT_EQ(folder_names(dest / "二维码生成器"), std::vector<std::string>{"使用说明.txt"});
}

// The destination root is checked before the tool. A missing folder, a plain file or blank text
// fails with the folder message even when the tool id is also unknown, and the tool id is matched
// case-sensitively. No failure here is retryable.
TEST_F(ToolboxCommands, InstallChecksTheRootBeforeTheToolAndRefusesUngrantedFolders) {
  const fs::path dest = folder("工具");
  write_file(dest / "a-file", "x");
  struct Case {
    std::string tool;
    std::string root;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no-such-tool", (dest / "missing").string(), "PERMISSION_DENIED", "选择的保存文件夹不存在。"},
      {"roll-call", (dest / "a-file").string(), "PERMISSION_DENIED", "选择的保存文件夹不存在。"},
      {"roll-call", "   ", "PERMISSION_DENIED", "选择的保存文件夹不存在。"},
      {"no-such-tool", dest.string(), "FILE_NOT_FOUND", "未找到对应的工具，请更新 Quorvane 后重试。"},
      {"Roll-Call", dest.string(), "FILE_NOT_FOUND", "未找到对应的工具，请更新 Quorvane 后重试。"},
      {"roll-call", outside().string(), "PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.root);
    const Json e = err("toolbox_install_package", {{"toolId", c.tool}, {"destinationRoot", c.root}});
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["retryable"], false);
  }
  // None of the refused calls created anything or started the file manager.
  EXPECT_EQ(folder_names(dest), std::vector<std::string>{"a-file"});
  EXPECT_TRUE(folder_names(outside()).empty());
  EXPECT_TRUE(launcher_->calls.empty());

  // A folder the teacher picked is granted and accepted.
  ASSERT_TRUE(workspace::grant_path(outside()));
  // Once granted, a folder outside the workspace is accepted, and the tool takes its plain name
  // because nothing there is taken.
  EXPECT_EQ(ok("toolbox_install_package", {{"toolId", "lucky-wheel"}, {"destinationRoot", outside().string()}}),
            (outside() / "幸运转盘").string());
}

// The tool id and path are trimmed, including a leading tab, and the written bytes must equal
// toolbox_package_bytes exactly.
TEST_F(ToolboxCommands, ExportWritesThePackageAndReplacesAnExistingFile) {
  const fs::path dest = folder("导出");
  const fs::path zip = dest / "计分板.zip";
  write_file(zip, "an older file");
  // A leftover temporary file is replaced, and a link in its place is never written through.
  const fs::path elsewhere = dest / "elsewhere.txt";
  write_file(elsewhere, "keep me");
  // The leftover .part entry is a link to elsewhere.txt, and the unchanged elsewhere.txt proves
  // the export replaced the link itself.
  fs::create_symlink(elsewhere, dest / "计分板.zip.part");

  EXPECT_EQ(ok("toolbox_export_package", {{"toolId", " classroom-scoreboard "}, {"destinationPath", "\t" + zip.string()}}),
            zip.string());
  EXPECT_EQ(read_file(zip), *toolbox_package_bytes("classroom-scoreboard"));
  EXPECT_EQ(read_file(elsewhere), "keep me");
  // Only elsewhere.txt and the zip remain, so no .part entry is left after the export.
  EXPECT_EQ(folder_names(dest), (std::vector<std::string>{"elsewhere.txt", "计分板.zip"}));
  EXPECT_TRUE(testing::unzip_test_passes(zip));
}

// Refused: an unknown or miscased tool id, a path not ending in lowercase .zip or naming only
// .zip, a missing parent or a relative path, an unauthorised folder, and a folder standing at the
// target name. Only the last is retryable, and it carries osCode and kind.
TEST_F(ToolboxCommands, ExportRefusalsLeaveEverythingAsItWas) {
  const fs::path dest = folder("导出");
  fs::create_directories(dest / "占用.zip");
  write_file(dest / "占用.zip" / "inside.txt", "x");
  struct Case {
    std::string tool;
    std::string path;
    std::string code;
    std::string message;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"nope", (dest / "a.zip").string(), "FILE_NOT_FOUND", "未找到对应的工具包，请更新 Quorvane 后重试。", false},
      {"Roll-Call", (dest / "a.zip").string(), "FILE_NOT_FOUND", "未找到对应的工具包，请更新 Quorvane 后重试。", false},
      {"roll-call", (dest / "a.ZIP").string(), "FILE_UNSUPPORTED", "工具包必须保存为 ZIP 文件。", false},
      {"roll-call", (dest / "a.Zip").string(), "FILE_UNSUPPORTED", "工具包必须保存为 ZIP 文件。", false},
      {"roll-call", (dest / "a").string(), "FILE_UNSUPPORTED", "工具包必须保存为 ZIP 文件。", false},
      {"roll-call", (dest / ".zip").string(), "FILE_UNSUPPORTED", "工具包必须保存为 ZIP 文件。", false},
      {"roll-call", (dest / "missing" / "a.zip").string(), "PERMISSION_DENIED", "选择的保存文件夹不存在。", false},
      {"roll-call", "a.zip", "PERMISSION_DENIED", "选择的保存文件夹不存在。", false},
      {"roll-call", (outside() / "a.zip").string(), "PATH_NOT_AUTHORIZED",
       "该路径不在主工作区或已绑定目录中，未执行操作。", false},
      {"roll-call", (dest / "占用.zip").string(), "PERMISSION_DENIED",
       "无法替换已有工具包，请关闭正在占用该文件的程序。", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.path);
    const Json e = err("toolbox_export_package", {{"toolId", c.tool}, {"destinationPath", c.path}});
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["retryable"], c.retryable);
    if (c.retryable) {
      EXPECT_TRUE(e["details"].contains("osCode"));
      EXPECT_TRUE(e["details"].contains("kind"));
    }
  }
  // The occupying folder and its file are untouched, and nothing was written outside the
  // workspace.
  EXPECT_EQ(folder_names(dest), std::vector<std::string>{"占用.zip"});
  EXPECT_EQ(folder_names(dest / "占用.zip"), std::vector<std::string>{"inside.txt"});
  EXPECT_TRUE(folder_names(outside()).empty());

  // A grant on the single file path is enough to authorise exporting to it.
  ASSERT_TRUE(workspace::grant_path(outside() / "granted.zip"));
  EXPECT_EQ(ok("toolbox_export_package", {{"toolId", "roll-call"}, {"destinationPath", (outside() / "granted.zip").string()}}),
            (outside() / "granted.zip").string());
}

}  // namespace
}  // namespace qv::office
