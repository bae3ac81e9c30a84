/*
 * Checks the import diagnostic log. Each append_import_diagnostic call writes one JSON line to the
 * file named by import_log_path under the workspace. Each line starts with a UTC timestamp in
 * milliseconds and a temporary flag, followed by the stage payload. The stage builders
 * received_stage, validation_stage, rejected_stage and completed_stage fix the key order inside
 * that payload. Appending is best effort: when the logs folder is missing, nothing is written and
 * nothing is created.
 */
#include <gtest/gtest.h>

#include <regex>

#include "workspace/import_log.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::read_file;

class ImportLog : public testing::WorkspaceTest {};

TEST_F(ImportLog, OneCompactLinePerCallWithTheStageKeysInOrder) {
  append_import_diagnostic(root(), received_stage("copy", "copy", "/外部/课件.pptx", root().string(), root().string()));
  append_import_diagnostic(root(), validation_stage("move", "/外部/课件.pptx", root() / "教学", root(), true));
  append_import_diagnostic(
      root(), rejected_stage("copy", "copy", "/a", "/b",
                             set_error_details(app_error("TARGET_CONFLICT", "目标已有同名内容，已取消操作。", false),
                                               nlohmann::json{{"z", 1}, {"a", 2}})));
  append_import_diagnostic(root(), rejected_stage("copy", "move", "/a", "/b", app_error("X", "y。", false)));
  const std::string text = read_file(import_log_path(root()));
  std::vector<std::string> lines;
  // Only lines ended by '\n' are collected, so each append must finish its line for the count of
  // four to hold.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 4u);
  // Every line must open with the same three keys in this order, before any key that belongs to a
  // particular stage.
  const std::regex head(R"(^\{"at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","temporary":true,"payload":\{"stage":")");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, head)) << l;
  EXPECT_NE(lines[0].find("\"stage\":\"backend_received\",\"frontEndSelectedMode\":\"copy\",\"modeParameter\":"
                          "\"copy\",\"sourceRaw\":\"/外部/课件.pptx\""),
            std::string::npos);
  EXPECT_NE(lines[0].find("\"backendParameterContract\":\"file_import(uiMode, mode, sourcePath, targetDirectory, "
                          "conflict, ownerType, ownerId)\"}}"),
            std::string::npos);
  EXPECT_NE(lines[1].find("{\"stage\":\"move_path_validation\",\"mode\":\"move\",\"sourceNormalized\":"),
            std::string::npos);
  EXPECT_TRUE(lines[1].ends_with("\"sourceAcceptedWithoutWorkspaceMembership\":true,\"targetAccepted\":true}}"));
  // The details object was built with "z" before "a" but comes out with its keys sorted, as
  // nlohmann::json's default object keeps them.
  EXPECT_TRUE(lines[2].ends_with("\"errorCode\":\"TARGET_CONFLICT\",\"errorMessage\":\"目标已有同名内容，已取消操作。\","
                                 "\"finalRejectedCondition\":{\"a\":2,\"z\":1}}}"));
  // Without details, the rejected condition is written as null rather than left out.
  EXPECT_TRUE(lines[3].ends_with("\"finalRejectedCondition\":null}}"));
  EXPECT_TRUE(is_private_owner_type("identity_material"));
  EXPECT_TRUE(is_private_owner_type("personal_avatar"));
  // The owner-type match is case-sensitive, so a capitalized variant is not private.
  EXPECT_FALSE(is_private_owner_type("Personal_avatar"));
}

TEST_F(ImportLog, WithoutTheLogsFolderTheLineIsLostQuietly) {
  fs::remove_all(root() / ".quorvane" / "logs");
  append_import_diagnostic(root(), completed_stage("copy", "copy"));
  // The append does not recreate the missing folder.
  EXPECT_FALSE(fs::exists(root() / ".quorvane" / "logs"));
}

}  // namespace
}  // namespace qv::workspace
