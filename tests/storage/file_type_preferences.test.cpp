/*
 * Tests storing the program chosen for each file extension. An extension without a row loads as
 * none. Choosing a program and then going back to the system default keeps a single row, with the
 * program fields cleared. Extensions match case-sensitively, and a wrongly typed column fails the
 * load.
 */
#include <gtest/gtest.h>

#include "storage/file_type_preferences.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;

class FileTypePreferencesTest : public StorageTest {};

TEST_F(FileTypePreferencesTest, AnExtensionWithoutARowGivesNone) {
  auto none = load_file_type_preference(*db, "docx");
  QV_ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(FileTypePreferencesTest, GoingBackToTheDefaultKeepsOneRowWithoutTheProgram) {
  // The save returns the stored preference; with a program given, it reports available with no
  // warning.
  auto chosen = save_file_type_preference(*db, "docx", std::string("wps"), std::string("WPS 文字"),
                                          std::string("/opt/kingsoft/wps-office/office6/wps"), false);
  QV_ASSERT_OK(chosen);
  EXPECT_EQ(chosen->app_id, "wps");
  EXPECT_EQ(chosen->display_name, "WPS 文字");
  EXPECT_FALSE(chosen->use_system_default);
  EXPECT_TRUE(chosen->available);
  EXPECT_FALSE(chosen->warning.has_value());
  {
    auto c = lock();
    // Backdating updated_at lets the next save be seen to refresh it.
    QV_ASSERT_OK(c.run("UPDATE file_type_preferences SET updated_at='2000-01-01T00:00:00.000Z'"));
  }

  // Passing nullopt for the program fields with use_system_default true overwrites the same row
  // and leaves those fields NULL.
  auto fallback = save_file_type_preference(*db, "docx", std::nullopt, std::nullopt, std::nullopt, true);
  QV_ASSERT_OK(fallback);
  auto loaded = load_file_type_preference(*db, "docx");
  QV_ASSERT_OK(loaded);
  ASSERT_TRUE(loaded->has_value());
  // The value loaded back equals the value the save returned.
  EXPECT_EQ(**loaded, *fallback);
  EXPECT_TRUE((*loaded)->use_system_default);
  EXPECT_FALSE((*loaded)->app_id.has_value());
  EXPECT_FALSE((*loaded)->display_name.has_value());
  EXPECT_FALSE((*loaded)->executable_path.has_value());
  EXPECT_TRUE((*loaded)->available);
  EXPECT_GT((*loaded)->updated_at, std::string("2000-01-01T00:00:00.000Z"));

  auto c = lock();
  EXPECT_EQ(testing::count_rows(c, "SELECT count(*) FROM file_type_preferences"), 1);
  EXPECT_EQ(testing::count_rows(c, "SELECT count(*) FROM file_type_preferences WHERE extension='docx' AND "
                                   "app_id IS NULL AND display_name IS NULL AND executable_path IS NULL AND "
                                   "use_system_default=1"),
            1);
}

TEST_F(FileTypePreferencesTest, ExtensionsAreMatchedExactly) {
  QV_ASSERT_OK(save_file_type_preference(*db, "docx", std::string("a"), std::string("A"), std::string("/a"), false));
  // Only an exact match of the extension text finds the row; "DOCX" does not find "docx".
  auto upper = load_file_type_preference(*db, "DOCX");
  QV_ASSERT_OK(upper);
  EXPECT_FALSE(upper->has_value());
}

TEST_F(FileTypePreferencesTest, AWronglyTypedColumnFailsTheRead) {
  {
    auto c = lock();
    // A blob in app_id cannot be read as text, so the whole load fails instead of skipping the
    // column.
    QV_ASSERT_OK(c.run("INSERT INTO file_type_preferences(extension,app_id,use_system_default,updated_at) "
                       "VALUES('pdf',X'00ff',0,'2024-01-01T00:00:00.000Z')"));
  }
  auto r = load_file_type_preference(*db, "pdf");
  ASSERT_FALSE(r.has_value());
  // Read failures also use the write-failure code and carry details.
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_TRUE(r.error().details.has_value());
}

}  // namespace
}  // namespace qv::storage
