// The file-operation commands as the interface calls them through the command entry.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "state/app_state.hpp"
#include "workspace/grants.hpp"
#include "workspace/support/workspace_fixture.hpp"
#include "workspace/workspace_commands.hpp"

namespace qv::workspace {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Drives each command the way the interface does: by name, with JSON arguments as text, through
// one CommandEntry.
class FileOperationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Grants are shared beyond one test, so they are cleared both here and in TearDown.
    clear_grants();
    bind_workspace_commands();
    // Watcher threads may outlive a test: the handle is never freed.
    app = new RecordingAppHandle(dir / "data");
    // The app state is built from a locator file under the handle's data folder and installed on
    // the handle before the entry is created.
    app->manage_state(app::build_app_state(dir / "data" / "workspace-locator.json", *app, false));
    entry = std::make_unique<commands::CommandEntry>(*app, 1);
    outside = dir / "outside";
    fs::create_directories(outside);
    // The outside folder is granted so it can serve as a copy or import source.
    ASSERT_TRUE(grant_path(outside));
  }
  void TearDown() override {
    // Drops the managed state before the grants are cleared.
    app->manage_state(nullptr);
    clear_grants();
  }
  // Initializes a new workspace under dir; the workspace root is the fixed folder name below dir
  // that later tests use.
  void open_workspace() {
    auto r = call("workspace_initialize", Json{{"rootPath", dir.path().string()}, {"reopenExisting", false}});
    ASSERT_EQ(r["ok"], true) << r;
    root = dir / "Quorvane Work";
  }
  // When the entry rejects the arguments the answer is unresolved; this records a failure and
  // returns an empty Json.
  Json call(const std::string& name, const Json& args) {
    auto a = entry->call(name, args.dump());
    EXPECT_TRUE(a.resolved) << name << ": " << a.text;
    return a.resolved ? Json::parse(a.text) : Json();
  }
  // Returns the answer text unparsed and skips the resolved check, for tests that look at the
  // exact serialised form.
  std::string raw(const std::string& name, const Json& args) { return entry->call(name, args.dump()).text; }

  TempDir dir;
  RecordingAppHandle* app = nullptr;
  std::unique_ptr<commands::CommandEntry> entry;
  fs::path outside;
  fs::path root;
};

// No workspace is open, so each command must answer WORKSPACE_NOT_INITIALIZED before looking at
// its paths; the only one answered otherwise is a retry that asks for a simulated failure.
TEST_F(FileOperationCommands, EveryCommandNeedsAWorkspaceButASimulatedRetry) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"file_copy", {{"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", "cancel"}}},
      {"file_move", {{"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", "cancel"}}},
      {"file_import_copy", {{"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", "cancel"}, {"ownerType", "none"}}},
      {"file_import_move", {{"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", "cancel"}, {"ownerType", "none"}}},
      {"file_import",
       {{"request",
         {{"uiMode", "copy"}, {"mode", "copy"}, {"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", "cancel"},
          {"ownerType", "none"}}}}},
      {"file_create_text", {{"targetDirectory", "/b"}, {"conflict", "cancel"}, {"ownerType", "none"}}},
      {"file_create_blank", {{"targetDirectory", "/b"}, {"kind", "document"}, {"conflict", "cancel"}, {"ownerType", "none"}}},
      {"create_blank_office_file", {{"targetDirectory", "/b"}, {"kind", "document"}}},
      {"directory_create", {{"targetDirectory", "/b"}, {"name", "x"}}},
      {"file_rename", {{"recordId", "r"}, {"newName", "x"}, {"conflict", "cancel"}}},
      {"file_relocate", {{"recordId", "r"}, {"replacementPath", "/x"}}},
      {"file_link", {{"sourcePath", "/a"}, {"ownerType", "task"}}},
      {"attachment_add", {{"sourcePath", "/a"}, {"ownerType", "task"}, {"ownerId", "t"}}},
      {"bound_directory_add", {{"rootPath", "/x"}}},
      {"ai_save_result_as_word", {{"resultText", "text"}, {"targetDirectory", "/b"}}},
      {"retry_blocked_file_operation",
       {{"request", {{"operation", "delete"}, {"conflict", "cancel"}, {"simulateFailure", "none"}}}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = call(name, args);
    EXPECT_EQ(r["error"]["code"], "WORKSPACE_NOT_INITIALIZED") << name << ": " << r;
  }
  // A simulated failure is answered even without a workspace, and its details mark it as
  // simulated.
  auto simulated = call("retry_blocked_file_operation",
                        {{"request", {{"operation", "delete"}, {"conflict", "cancel"}, {"simulateFailure", "permission_denied"}}}});
  EXPECT_EQ(simulated["error"]["code"], "PERMISSION_DENIED");
  EXPECT_EQ(simulated["error"]["details"], (Json{{"simulated", true}}));
}

TEST_F(FileOperationCommands, CopyMoveAndImportAnswerTheOutcome) {
  open_workspace();
  write_file(outside / "a.docx", "a");
  const std::string teaching = (root / "教学").string();
  const std::string copied = raw("file_copy", {{"sourcePath", (outside / "a.docx").string()},
                                               {"targetDirectory", teaching},
                                               {"conflict", "auto_rename"}});
  // Checks the serialised key order: "ok" first, then "data" beginning with operationId.
  EXPECT_TRUE(copied.starts_with(R"({"ok":true,"data":{"operationId":")")) << copied;
  const Json c = Json::parse(copied)["data"];
  // file_copy takes no owner, so the record has owner type "none" and a null owner id.
  EXPECT_EQ(c["record"]["ownerType"], "none");
  EXPECT_EQ(c["record"]["ownerId"], nullptr);
  EXPECT_EQ(c["message"], "复制完成，源文件保持不变。");
  EXPECT_EQ(c["partial"], false);

  auto imported = call("file_import_copy", {{"sourcePath", (outside / "a.docx").string()},
                                            {"targetDirectory", teaching},
                                            {"conflict", "auto_rename"},
                                            {"ownerType", "task"},
                                            {"ownerId", "t-1"}});
  // a.docx already exists in 教学 from the file_copy above, so auto_rename picks the "副本" name.
  EXPECT_EQ(imported["data"]["record"]["fileName"], "a - 副本.docx");
  EXPECT_EQ(imported["data"]["record"]["ownerId"], "t-1");

  fs::create_directories(root / "资源" / "Sub");
  // Moves the copy made by file_copy; the record id is unchanged, so a move keeps the existing
  // record.
  auto moved = call("file_move", {{"sourcePath", (root / "教学" / "a.docx").string()},
                                  {"targetDirectory", (root / "资源" / "Sub").string()},
                                  {"conflict", "cancel"}});
  ASSERT_EQ(moved["ok"], true) << moved;
  EXPECT_EQ(moved["data"]["record"]["id"], c["record"]["id"]);
  EXPECT_EQ(moved["data"]["message"], "移动完成，目标校验成功后才删除源文件。");

  // Moves the file back into 教学 with an explicit null ownerId.
  auto owned = call("file_import_move", {{"sourcePath", (root / "资源" / "Sub" / "a.docx").string()},
                                         {"targetDirectory", teaching},
                                         {"conflict", "cancel"},
                                         {"ownerType", "none"},
                                         {"ownerId", nullptr}});
  ASSERT_EQ(owned["ok"], true) << owned;
  EXPECT_EQ(owned["data"]["record"]["ownerType"], "none");

  write_file(outside / "b.txt", "b");
  auto request = Json{{"uiMode", "move"},
                      {"mode", "move"},
                      {"sourcePath", (outside / "b.txt").string()},
                      {"targetDirectory", teaching},
                      {"conflict", "auto_rename"},
                      {"ownerType", "none"},
                      {"ownerId", nullptr},
                      {"blockedPolicy", "ask"},
                      {"skipPaths", Json::array()}};
  auto via_import = call("file_import", {{"request", request}});
  ASSERT_EQ(via_import["ok"], true) << via_import;
  EXPECT_FALSE(fs::exists(outside / "b.txt"));
  // Changing only uiMode triggers the mismatch, and its details carry both values.
  request["uiMode"] = "copy";
  auto mismatch = call("file_import", {{"request", request}});
  EXPECT_EQ(mismatch["error"]["details"], (Json{{"mode", "move"}, {"uiMode", "copy"}}));

  // Enumerations are exact: the entry rejects these before anything runs.
  for (const char* bad : {"Replace", " replace"}) {
    EXPECT_FALSE(entry->call("file_copy", Json{{"sourcePath", "/a"}, {"targetDirectory", "/b"}, {"conflict", bad}}.dump())
                     .resolved);
  }
}

TEST_F(FileOperationCommands, CreationsRenamesAndRelocations) {
  open_workspace();
  const std::string teaching = (root / "教学").string();
  // directory_create takes no conflict policy, so the second call with the same name fails with
  // TARGET_CONFLICT.
  auto folder = call("directory_create", {{"targetDirectory", teaching}, {"name", "Unit 3"}});
  ASSERT_EQ(folder["ok"], true) << folder;
  EXPECT_EQ(folder["data"]["isDirectory"], true);
  EXPECT_EQ(call("directory_create", {{"targetDirectory", teaching}, {"name", "Unit 3"}})["error"]["code"],
            "TARGET_CONFLICT");

  auto text = call("file_create_text", {{"targetDirectory", teaching}, {"conflict", "auto_rename"}, {"ownerType", "task"},
                                        {"ownerId", "t-1"}});
  ASSERT_EQ(text["ok"], true) << text;
  EXPECT_EQ(text["data"]["record"]["fileName"], "新建文本.txt");
  auto sheet = call("file_create_blank", {{"targetDirectory", teaching}, {"kind", "spreadsheet"},
                                          {"conflict", "auto_rename"}, {"ownerType", "none"}});
  EXPECT_EQ(sheet["data"]["record"]["fileName"], "新建表格.xlsx");
  auto slides = call("create_blank_office_file", {{"targetDirectory", teaching}, {"kind", "presentation"}});
  EXPECT_EQ(slides["data"]["record"]["fileName"], "新建课件.pptx");
  auto word = call("ai_save_result_as_word", {{"resultText", "答案"}, {"targetDirectory", teaching}});
  EXPECT_EQ(word["data"]["message"], "AI 结果已保存为独立 Word 文件。");
  // Whitespace-only result text with an unreachable folder is answered with INVALID_ARGUMENT.
  EXPECT_EQ(call("ai_save_result_as_word", {{"resultText", " \n"}, {"targetDirectory", "/nowhere"}})["error"]["code"],
            "INVALID_ARGUMENT");

  const std::string id = text["data"]["record"]["id"];
  // A rename keeps the record id and renames the file on disk.
  auto renamed = call("file_rename", {{"recordId", id}, {"newName", "笔记.txt"}, {"conflict", "cancel"}});
  ASSERT_EQ(renamed["ok"], true) << renamed;
  EXPECT_EQ(renamed["data"]["id"], id);
  EXPECT_TRUE(fs::exists(root / "教学" / "笔记.txt"));
  // Changing the extension from .txt to .md is refused with FILE_UNSUPPORTED.
  EXPECT_EQ(call("file_rename", {{"recordId", id}, {"newName", "笔记.md"}, {"conflict", "cancel"}})["error"]["code"],
            "FILE_UNSUPPORTED");

  // The record is active and its file exists, so relocation is refused.
  auto active = call("file_relocate", {{"recordId", id}, {"replacementPath", (root / "教学" / "笔记.txt").string()}});
  EXPECT_EQ(active["error"]["message"], "只有失效或离线文件可以重新定位。");
}

TEST_F(FileOperationCommands, AttachmentsAndLinks) {
  open_workspace();
  write_file(outside / "photo.png", "png");
  auto added = call("attachment_add", {{"sourcePath", (outside / "photo.png").string()}, {"ownerType", "homeroom_memory"},
                                       {"ownerId", "m-1"}});
  ASSERT_EQ(added["ok"], true) << added;
  EXPECT_EQ(added["data"]["ownerType"], "homeroom_memory");
  // Attachments are copied under .quorvane/attachments/<ownerType>/<ownerId>/ with their own file
  // name.
  EXPECT_TRUE(fs::exists(root / ".quorvane" / "attachments" / "homeroom_memory" / "m-1" / "photo.png"));
  auto listed = call("attachment_list", {{"ownerType", "homeroom_memory"}, {"ownerId", "m-1"}});
  ASSERT_EQ(listed["data"].size(), 1u);
  EXPECT_EQ(listed["data"][0]["id"], added["data"]["id"]);
  // attachment_add requires the owner id; file_link takes it optional and refuses it missing.
  EXPECT_FALSE(entry->call("attachment_add", Json{{"sourcePath", "/a"}, {"ownerType", "task"}}.dump()).resolved);
  // Without an ownerId the call still resolves, and the refusal comes from the command itself.
  EXPECT_EQ(call("file_link", {{"sourcePath", (outside / "photo.png").string()}, {"ownerType", "task"}})["error"]["message"],
            "附件缺少归属对象。");
  auto linked = call("file_link", {{"sourcePath", (outside / "photo.png").string()}, {"ownerType", "note"},
                                   {"ownerId", "n-1"}});
  ASSERT_EQ(linked["ok"], true) << linked;
  EXPECT_EQ(linked["data"]["ownerType"], "note");
}

// Binding a folder must install a new watcher object in the managed state.
TEST_F(FileOperationCommands, BindingReplacesTheWatcher) {
  open_workspace();
  write_file(outside / "Shared" / "a.pdf", "a");
  auto state = app->managed_state();
  const auto before = state->watcher;
  ASSERT_TRUE(before);
  auto bound = call("bound_directory_add", {{"rootPath", (outside / "Shared").string()}});
  ASSERT_EQ(bound["ok"], true) << bound;
  // lastScannedAt is null in the add answer but is a string when listed, so the folder has been
  // scanned in between.
  EXPECT_EQ(bound["data"]["lastScannedAt"], nullptr);
  EXPECT_NE(state->watcher, before);
  auto listed = call("bound_directory_list", Json::object());
  ASSERT_EQ(listed["data"].size(), 1u);
  EXPECT_TRUE(listed["data"][0]["lastScannedAt"].is_string());
  auto records = call("file_list", Json::object());
  bool found = false;
  // Files from the bound folder show up in file_list with sourceType "external".
  for (const auto& r : records["data"]) found |= r["fileName"] == "a.pdf" && r["sourceType"] == "external";
  EXPECT_TRUE(found);
  // Binding the same folder again is refused as overlapping an existing binding.
  EXPECT_EQ(call("bound_directory_add", {{"rootPath", (outside / "Shared").string()}})["error"]["message"],
            "外部目录不能与主工作区或其他绑定目录相互嵌套。");
}

TEST_F(FileOperationCommands, RetryThroughTheEntry) {
  open_workspace();
  write_file(root / "教学" / "a.docx", "a");
  // a.docx was written straight to disk, so it is indexed here before the retried move.
  auto idx = call("workspace_index_path", {{"path", (root / "教学" / "a.docx").string()}});
  ASSERT_EQ(idx["ok"], true) << idx;
  auto missing = call("retry_blocked_file_operation",
                      {{"request", {{"operation", "rename"}, {"newName", "   "}, {"recordId", "x"},
                                    {"conflict", "cancel"}, {"simulateFailure", "none"}}}});
  // A whitespace-only newName is refused, and the details name the field.
  EXPECT_EQ(missing["error"]["details"], (Json{{"field", "newName"}}));
  // An unknown key in the request is accepted, and the move runs for real.
  auto moved = call("retry_blocked_file_operation",
                    {{"request", {{"operation", "move"}, {"sourcePath", (root / "教学" / "a.docx").string()},
                                  {"targetDirectory", (root / "资源").string()}, {"conflict", "cancel"},
                                  {"simulateFailure", "none"}, {"unknownKey", 12}}}});
  ASSERT_EQ(moved["ok"], true) << moved;
  EXPECT_EQ(moved["data"]["operation"], "move");
  EXPECT_EQ(moved["data"]["message"], "操作已由用户主动重试。");
  // A retry answer leaves record and recycleEntry null at the top and nests the operation's own
  // result under operationOutcome.
  EXPECT_EQ(moved["data"]["record"], nullptr);
  EXPECT_EQ(moved["data"]["recycleEntry"], nullptr);
  EXPECT_EQ(moved["data"]["operationOutcome"]["record"]["fileName"], "a.docx");
  EXPECT_EQ(read_file(root / "资源" / "a.docx"), "a");
  // Without simulateFailure the request is rejected before it runs.
  EXPECT_FALSE(entry->call("retry_blocked_file_operation",
                           Json{{"request", {{"operation", "delete"}, {"conflict", "cancel"}}}}.dump())
                   .resolved);
}

}  // namespace
}  // namespace qv::workspace
