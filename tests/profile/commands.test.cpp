/*
 * Tests the profile commands through the fixture's command entry. Each command must be bound and
 * must refuse to run while no workspace is open. profile_save normalises a profile, stores it and
 * answers the stored form, which profile_get then returns. A profile that does not decode is
 * refused before any row is written. personal_material_initialize makes and registers the fourteen
 * material folders; a failing folder creation is injected by swapping in a RealFileSystem subclass
 * through ScopedFileSystem.
 */
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "profile/support/profile_fixture.hpp"
#include "workspace/file_system.hpp"
#include "workspace/personal_material.hpp"

namespace qv::profile {
namespace {

using testing::code_and_message;
using testing::read_file;
using testing::write_file;
using ProfileCommands = testing::ProfileFixture;
namespace fs = std::filesystem;

TEST_F(ProfileCommands, EveryCommandIsBoundAndNeedsTheWorkspace) {
  // With the workspace closed, every call must fail with the same code and message before doing
  // any work, so the export's target file must never appear.
  close_workspace();
  const std::pair<const char*, Json> calls[] = {
      {"profile_get", Json::object()},
      {"profile_save", {{"profile", Json::object()}}},
      {"personal_material_initialize", Json::object()},
      {"profile_material_package_export",
       {{"targetPath", (outside() / "a.zip").string()}, {"summaryText", "s"}, {"entries", Json::array()}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_NE(commands::bound_function(name), nullptr) << name;
    EXPECT_EQ(code_and_message(err(name, args)), "WORKSPACE_NOT_INITIALIZED 请先选择或重新打开主工作区。") << name;
  }
  EXPECT_FALSE(fs::exists(outside() / "a.zip"));
}

TEST_F(ProfileCommands, SaveAnswersTheStoredProfileAndGetReadsIt) {
  // An empty store still answers every key, filled with its default: empty strings and lists, null
  // avatar and false notice flag.
  EXPECT_EQ(entry_->call("profile_get", "{}").text,
            R"({"ok":true,"data":{"nickname":"","avatarPath":null,"subjects":[],"education":[],"work":[],"honor":[],"teaching":[],)"
            R"("research":[],"student":[],"commonInfo":[],"materialPackages":[],"identityNoticeSeen":false}})");
  // Items may also be given as arrays: the commonInfo item {"a","电话","1"} decodes positionally
  // into id, label and value, and sensitive defaults to false, as the reply below shows.
  const Json profile = {
      {"nickname", "王老师"},
      {"subjects", {" 语文 "}},
      {"education", {{{"id", "e"}, {"kind", "education"}, {"studentName", "x"}, {"extra", {1, 2}}}}},
      {"commonInfo", {{"a", "电话", "1"}}},
      {"materialPackages", {{{"id", "m"}, {"name", "n"}, {"templateType", "t"}, {"createdAt", "c"}}}},
  };
  const std::string reply = entry_->call("profile_save", Json{{"profile", profile}}.dump()).text;
  EXPECT_NE(reply.find(R"("commonInfo":[{"id":"a","label":"电话","value":"1","sensitive":false}])"), std::string::npos)
      << reply;
  // The reply is the normalised, stored profile: " 语文 " is trimmed to "语文", the education entry's
  // studentName comes back null, and the missing commonInfoIds is filled as an empty array.
  Json saved = json::parse(reply)->at("data");
  EXPECT_EQ(saved["subjects"], Json({"语文"}));
  EXPECT_TRUE(saved["education"][0]["studentName"].is_null());
  EXPECT_EQ(saved["materialPackages"][0]["commonInfoIds"], Json::array());
  EXPECT_EQ(ok("profile_get", Json::object()), saved);

  // 81 characters is one over the 80 allowed; the refusal must leave the stored profile exactly as
  // it was.
  Json e = err("profile_save", {{"profile", {{"nickname", std::string(81, 'a')}}}});
  EXPECT_EQ(code_and_message(e), "INVALID_ARGUMENT 昵称不能超过 80 个字符。");
  EXPECT_EQ(ok("profile_get", Json::object()), saved);
}

TEST_F(ProfileCommands, AProfileThatDoesNotDecodeIsRefusedBeforeTheSave) {
  struct Case {
    Json args;
    const char* refusal;
  };
  // Each refusal is the decoder's own text wrapped with the argument and command name. The array
  // form maps onto the 12 profile fields, so 13 elements are refused as too many; null is refused
  // where a string is required.
  const Case cases[] = {
      {Json::object(),
       "invalid args `profile` for command `profile_save`: command profile_save missing required key profile"},
      {{{"profile", {{"commonInfo", {{{"id", "a"}, {"value", "v"}}}}}}},
       "invalid args `profile` for command `profile_save`: missing field `label`"},
      {{{"profile", Json::array()}},
       "invalid args `profile` for command `profile_save`: invalid length 1, expected struct PersonalProfileData "
       "with 12 elements"},
      {{{"profile", Json::parse(R"(["",null,[],[],[],[],[],[],[],[],[],false,1])")}},
       "invalid args `profile` for command `profile_save`: invalid length 13, expected fewer elements in array"},
      {{{"profile", {{"nickname", nullptr}}}},
       "invalid args `profile` for command `profile_save`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected("profile_save", c.args), c.refusal) << c.args.dump();
  // None of the refused cases may write a row.
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile"), 0);
}

TEST_F(ProfileCommands, MaterialFoldersAreMadeOnceAndKeptAfterwards) {
  Json first = ok("personal_material_initialize", Json::object());
  // One entry per folder, in the order of personal_material_paths, each registered as a directory
  // with no owner id.
  ASSERT_EQ(first.size(), 14u);
  const auto& paths = workspace::personal_material_paths();
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(first[i]["absolutePath"], (root() / std::string(paths[i])).string());
    EXPECT_EQ(first[i]["isDirectory"], true);
    EXPECT_EQ(first[i]["ownerType"], "personal_material");
    EXPECT_TRUE(first[i]["ownerId"].is_null());
  }

  write_file(root() / "个人信息" / "荣誉证书" / "a.pdf", "pdf");
  fs::remove_all(root() / "个人信息" / "学历材料");
  // A second run reuses the existing records (same ids), recreates a deleted folder together with
  // its nested subfolder, and leaves files already inside the folders untouched.
  Json second = ok("personal_material_initialize", Json::object());
  ASSERT_EQ(second.size(), 14u);
  EXPECT_EQ(second[0]["id"], first[0]["id"]);
  EXPECT_EQ(second[9]["id"], first[9]["id"]);
  EXPECT_TRUE(fs::is_directory(root() / "个人信息" / "学历材料" / "电子注册备案表"));
  EXPECT_EQ(read_file(root() / "个人信息" / "荣誉证书" / "a.pdf"), "pdf");

  // A plain file in a leaf's place is registered there.
  fs::remove_all(root() / "个人信息" / "身份证件");
  // A plain file standing where a leaf folder belongs is registered as it is, not a directory, and
  // its content is kept.
  write_file(root() / "个人信息" / "身份证件", "file");
  Json third = ok("personal_material_initialize", Json::object());
  ASSERT_EQ(third.size(), 14u);
  EXPECT_EQ(third[1]["isDirectory"], false);
  EXPECT_EQ(read_file(root() / "个人信息" / "身份证件"), "file");
}

TEST_F(ProfileCommands, AFileInTheHeadFolderPlaceIsReported) {
  // The head folder is different: a file in its place makes the whole run fail with
  // PATH_NOT_AUTHORIZED, and that file is left as it was.
  write_file(root() / "个人信息", "not a folder");
  Json e = err("personal_material_initialize", Json::object());
  EXPECT_EQ(e["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(e["message"], "目标必须是已存在的授权文件夹。");
  EXPECT_EQ(read_file(root() / "个人信息"), "not a folder");
}

class RefusingMkdir : public workspace::RealFileSystem {
 public:
  // Returns an errno-style code; every folder creation is refused with EACCES.
  int make_directory(const fs::path&, mode_t) override { return EACCES; }
};

TEST_F(ProfileCommands, AFolderThatCannotBeMadeEndsTheRun) {
  RefusingMkdir refusing;
  // With the refusing file system in place, the first folder that cannot be made ends the run: a
  // retryable PERMISSION_DENIED carrying the OS code, and no personal_material record written.
  workspace::ScopedFileSystem seam(refusing);
  Json e = err("personal_material_initialize", Json::object());
  EXPECT_EQ(code_and_message(e), "PERMISSION_DENIED 无法创建个人信息目录。");
  EXPECT_TRUE(e["retryable"].get<bool>());
  EXPECT_EQ(e["details"]["osCode"], EACCES);
  EXPECT_EQ(scalar("SELECT count(*) FROM file_records WHERE owner_type='personal_material'"), 0);
}

}  // namespace
}  // namespace qv::profile
