/*
 * Tests the pure path and name rules: component-wise containment without case folding, comparison
 * keys and relative paths, canonicalisation errors, authorisation of sources and target folders
 * through symlinks and .., item-name validation, conflict names, record extensions, transient-name
 * detection and upload-name sanitising. Only the match-key, canonicalisation and authorisation
 * tests touch the disk, inside a TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "workspace/support/workspace_fixture.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

struct ContainmentCase {
  const char* path;
  const char* root;
  bool inside;
};

TEST(PathPolicy, ContainmentComparesWholeComponentsExactly) {
  // Doubled slashes, . parts and trailing slashes on either side are ignored; a shared text prefix
  // such as Workshop against Work is not containment; letter case, non-ASCII included, must match
  // exactly; / contains every path.
  const ContainmentCase cases[] = {
      {"/srv/Work/Sub", "/srv/Work", true},
      {"/srv/Work", "/srv/Work", true},
      {"/srv/Work/", "/srv/Work", true},
      {"/srv/Work", "/srv/Work/", true},
      {"/srv//Work/./a", "/srv/Work", true},
      {"/srv/Workshop", "/srv/Work", false},
      {"/srv/Workshop/a", "/srv/Work", false},
      {"/srv/work/a", "/srv/Work", false},  // no case folding
      {"/srv/WORK", "/srv/Work", false},
      {"/srv/Übung/a", "/srv/übung", false},
      {"/srv", "/srv/Work", false},
      {"/anything/at/all", "/", true},
      {"/srv/Work\\a", "/srv/Work", false},  // a backslash is part of the name
      {"/srv/Work\\a/b", "/srv/Work\\a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_same_or_descendant(c.path, c.root), c.inside) << c.path << " under " << c.root;
  }
}

TEST(PathPolicy, TextFormsAndRelativePaths) {
  // Trailing slashes, however many, are stripped and letter case is kept.
  EXPECT_EQ(path_compare_key("/srv/Work/A/"), "/srv/Work/A");
  EXPECT_EQ(path_compare_key("/srv/Work/A///"), "/srv/Work/A");
  EXPECT_EQ(path_compare_key("/"), "");
  EXPECT_EQ(path_compare_key("/srv/Work/A"), "/srv/Work/A");  // letter case kept
  // A byte that is not valid UTF-8 is replaced by the replacement-character sequence rather than
  // being rejected.
  EXPECT_EQ(normalize_path_text(std::string("/srv/\xff.txt")), "/srv/\xEF\xBF\xBD.txt");
  // The root itself gives an empty relative path, while a sibling sharing only a text prefix gives
  // nullopt.
  EXPECT_EQ(relative_path_under_root("/srv/Work", "/srv/Work"), fs::path(""));
  EXPECT_EQ(relative_path_under_root("/srv/Work/教学/a.docx", "/srv/Work"), fs::path("教学/a.docx"));
  EXPECT_EQ(relative_path_under_root("/srv/Workshop/a", "/srv/Work"), std::nullopt);
}

TEST(PathPolicy, MatchKeysAddTheCanonicalFormOnlyWhenItDiffers) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A missing path and a real folder give one key each; a symlink adds its resolved target as the
  // second key.
  EXPECT_EQ(path_match_keys(dir / "missing").size(), 1u);
  EXPECT_EQ(path_match_keys(dir / "real").size(), 1u);
  const auto keys = path_match_keys(dir / "link");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], (dir / "real").string());
}

TEST(PathPolicy, CanonicalisationErrorsByKind) {
  TempDir dir;
  auto missing = canonicalize_path(dir / "nope" / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(missing.error().message, "路径不存在、不可访问或未获得授权。");
  EXPECT_TRUE(missing.error().retryable);
  EXPECT_EQ((*missing.error().details)["kind"], "NotFound");
  // osCode carries the OS error number, 2 being ENOENT on POSIX systems.
  EXPECT_EQ((*missing.error().details)["osCode"], 2);

  write_file(dir / "file", "x");
  // A path running through a regular file is refused as not authorised rather than reported as not
  // found.
  auto through_file = canonicalize_path(dir / "file" / "x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().code, "PATH_NOT_AUTHORIZED");

  // The explicit length 6 keeps the embedded NUL, which a plain literal would cut off; such a path
  // is refused outright.
  auto with_nul = canonicalize_path(std::string((dir / "file").string() + std::string("\0/../x", 6)));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().code, "PATH_NOT_AUTHORIZED");
}

TEST(PathPolicy, AuthorisationResolvesLinksAndDotDot) {
  TempDir dir;
  const fs::path root = dir / "Work";
  fs::create_directories(root / "Sub");
  fs::create_directories(dir / "Workshop");
  fs::create_directories(dir / "outside");
  write_file(dir / "outside" / "secret.txt", "s");
  write_file(root / "Sub" / "a.txt", "a");
  fs::create_directory_symlink(dir / "outside", root / "escape");
  const std::vector<fs::path> roots{root};

  EXPECT_TRUE(authorize_source_path(root / "Sub" / "a.txt", roots));
  // Sources are canonicalised first, so a .. that stays inside the root passes.
  EXPECT_TRUE(authorize_source_path(root / "Sub" / ".." / "Sub" / "a.txt", roots));

  // Leaving by .., leaving through a symlinked folder, and a sibling sharing a text prefix are all
  // refused the same way.
  for (const fs::path& outside : {root / ".." / "outside" / "secret.txt", root / "escape" / "secret.txt",
                                  dir / "Workshop"}) {
    auto r = authorize_source_path(outside, roots);
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED");
    EXPECT_EQ(r.error().message, "该路径不在主工作区或已绑定目录中，未执行操作。");
    EXPECT_FALSE(r.error().retryable);
    const auto& d = *r.error().details;
    EXPECT_EQ(d["rejectedBecause"], "path_is_not_same_as_or_descendant_of_any_authorized_root");
    EXPECT_EQ(d["authorizedRootsNormalized"], nlohmann::json::array({root.string()}));
  }

  auto target = authorize_target_directory(root / "Sub", roots);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, root / "Sub");
  // A target that exists but is a file gets its own message and no details.
  auto file_target = authorize_target_directory(root / "Sub" / "a.txt", roots);
  ASSERT_FALSE(file_target);
  EXPECT_EQ(file_target.error().message, "目标必须是已存在的授权文件夹。");
  EXPECT_FALSE(file_target.error().details);
  // A symlinked target folder is resolved and judged by where it points, which the details report
  // as targetNormalized.
  auto linked_target = authorize_target_directory(root / "escape", roots);
  ASSERT_FALSE(linked_target);
  EXPECT_EQ(linked_target.error().message, "目标文件夹不在主工作区或已绑定目录中。");
  EXPECT_EQ((*linked_target.error().details)["targetNormalized"], (dir / "outside").string());
}

TEST(PathPolicy, ItemNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Trailing dots or spaces and device names such as CON are accepted; only empty or
  // whitespace-only names (ideographic spaces included), . and .., the listed punctuation and NUL
  // are refused.
  const Case cases[] = {
      {"a.", true},
      {" .", true},
      {"plan.docx", true},
      {"CON", true},
      {"教学 计划", true},
      {"", false},
      {"   ", false},
      {"\t\n", false},
      {"\xE3\x80\x80\xE3\x80\x80\xE3\x80\x80", false},  // three U+3000
      {".", false},
      {"..", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto r = validate_item_name(c.name);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << "[" << c.name << "]";
    if (!r) {
      EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED");
      EXPECT_EQ(r.error().message, "名称为空或包含系统不允许的字符。");
    }
  }
}

TEST(Names, SplittingAndConflictNames) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  // The suffix goes before the last extension and numbering starts at 2; a name whose only dot is
  // the first character has no extension, and 2024.09 splits into 2024 and 09.
  const Case cases[] = {
      {"Report.docx", "Report - 副本.docx", "Report - 副本 2.docx"},
      {"a.tar.gz", "a.tar - 副本.gz", "a.tar - 副本 2.gz"},
      {".gitignore", ".gitignore - 副本", ".gitignore - 副本 2"},
      {"notes.", "notes - 副本.", "notes - 副本 2."},
      {"Unit 3", "Unit 3 - 副本", "Unit 3 - 副本 2"},
      {"2024.09", "2024 - 副本.09", "2024 - 副本 2.09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conflict_name(c.name, 1), c.first);
    EXPECT_EQ(conflict_name(c.name, 2), c.second);
  }
  EXPECT_EQ(conflict_name("Report.docx", 3), "Report - 副本 3.docx");

  // Only the last extension counts and only A–Z are lowered; a leading-dot name or a dotless one
  // has none, a trailing dot gives an empty one, and invalid UTF-8 gives none.
  EXPECT_EQ(record_extension("Report.DOCX"), "docx");
  EXPECT_EQ(record_extension("a.tar.GZ"), "gz");
  EXPECT_EQ(record_extension(".gitignore"), std::nullopt);
  EXPECT_EQ(record_extension("README"), std::nullopt);
  EXPECT_EQ(record_extension("notes."), "");
  EXPECT_EQ(record_extension("lesson.Ü"), "Ü");  // only A-Z are lowered
  EXPECT_EQ(record_extension(std::string("a.\xff")), std::nullopt);
}

TEST(Names, TransientNames) {
  // Only the last component is judged, ignoring a trailing slash or /.; prefixes and the .tmp
  // ending match without regard to case, while .tmp alone or ~wr are too short to count.
  const std::pair<const char*, bool> cases[] = {
      {"/w/~$Lesson plan.docx", true},
      {"/w/~WRD0001.tmp", true},
      {"/w/~wrl2345.tmp", true},
      {"/w/Notes.TMP", true},
      {"/w/.QV-TMP-8f2c", true},
      {"/w/.qv-tmp-0f8c2a7e-5b1d-4c3e-9a64-2e7f13b0c5d9", true},
      {"/w/backup.asd", true},
      {"/w/~$", true},
      {"/w/~$x/", true},
      {"/w/~$x/.", true},
      {"/w/plan.tmp.docx", false},
      {"/w/plan.tmpx", false},
      {"/w/tmp", false},
      {"/w/.tmp", false},
      {"/w/~", false},
      {"/w/~wr", false},
      {"/w/~$x/a.docx", false},
      {"/w/..", false},
      {"/", false},
      {"", false},
  };
  for (const auto& [path, transient] : cases) {
    EXPECT_EQ(is_transient_file_name(path), transient) << path;
  }
}

TEST(Names, Sanitising) {
  // Forbidden punctuation and control characters, C1 ones such as U+0085 included, become
  // underscores; U+00A0 is kept, and an empty name or spaces with dots pass through unchanged.
  EXPECT_EQ(sanitize_upload_file_name("会议:记录?.m4a"), "会议_记录_.m4a");
  // The attachment variant replaces both kinds of slash as well.
  EXPECT_EQ(sanitize_attachment_file_name("a/b\\c"), "a_b_c");
  EXPECT_EQ(sanitize_upload_file_name("a\tb\nc"), "a_b_c");
  EXPECT_EQ(sanitize_upload_file_name("x\xC2\x85y\xC2\xA0z"), "x_y\xC2\xA0z");  // U+0085 vs U+00A0
  EXPECT_EQ(sanitize_upload_file_name(""), "");
  EXPECT_EQ(sanitize_upload_file_name(" .. "), " .. ");
}

}  // namespace
}  // namespace qv::workspace
