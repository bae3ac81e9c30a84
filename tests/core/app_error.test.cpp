/*
 * Checks how application errors are built. IO failures become a code, a message and a retry flag,
 * with details naming the IO kind and OS code. Database and archive failures get fixed codes and
 * messages with one detail each, and details can be replaced afterwards. Windows error numbers map
 * onto the same kind names.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv {
namespace {

TEST(AppError, FromIoCarriesKindAndOsCode) {
  struct Case {
    IoError io;
    Json details;
  };
  // An errno outside the known set keeps its number but gets the kind Uncategorized. A made error
  // has a kind but no OS code, so osCode is written as null rather than left out.
  const Case cases[] = {
      {IoError::from_errno(ENOENT), Json{{"kind", "NotFound"}, {"osCode", ENOENT}}},
      {IoError::from_errno(EACCES), Json{{"kind", "PermissionDenied"}, {"osCode", EACCES}}},
      {IoError::from_errno(EEXIST), Json{{"kind", "AlreadyExists"}, {"osCode", EEXIST}}},
      {IoError::from_errno(ENOSPC), Json{{"kind", "StorageFull"}, {"osCode", ENOSPC}}},
      {IoError::from_errno(EXDEV), Json{{"kind", "CrossesDevices"}, {"osCode", EXDEV}}},
      {IoError::from_errno(9999), Json{{"kind", "Uncategorized"}, {"osCode", 9999}}},
      {IoError::made("UnexpectedEof"), Json{{"kind", "UnexpectedEof"}, {"osCode", nullptr}}},
  };
  for (const auto& c : cases) {
    // The code and retryable flag passed here are carried into the error unchanged.
    const auto e = app_error_from_io("FILE_READ_FAILED", "读取失败。", c.io, true);
    EXPECT_EQ(e.code, "FILE_READ_FAILED");
    EXPECT_TRUE(e.retryable);
    ASSERT_TRUE(e.details);
    EXPECT_EQ(*e.details, c.details) << c.io.kind;
    // Details are written with their keys in byte order: kind before osCode.
    EXPECT_EQ(json::free_text(*e.details).find("\"kind\""), 1u);
  }
}

TEST(AppError, WindowsCodesMapToTheirCategory) {
  EXPECT_EQ(io_kind_for_windows_code(2), "NotFound");
  EXPECT_EQ(io_kind_for_windows_code(32), "Uncategorized");  // sharing violation is not listed
  EXPECT_EQ(io_kind_for_windows_code(183), "AlreadyExists");
  EXPECT_EQ(io_kind_for_windows_code(10061), "ConnectionRefused");
  EXPECT_EQ(io_kind_for_windows_code(15403), "TimedOut");
}

TEST(AppError, DatabaseAndZipConversionsAreRetryableWithTheirOneDetail) {
  const auto db = database_write_error("no such table: x");
  EXPECT_EQ(db.code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(db.message, "本地数据库操作失败，真实文件未被标记为成功。");
  EXPECT_TRUE(db.retryable);
  EXPECT_EQ(*db.details, (Json{{"databaseError", "no such table: x"}}));

  const auto zip = temp_write_error("write failed");
  EXPECT_EQ(zip.code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(zip.message, "创建 Office 文件包失败，未生成正式文件。");
  EXPECT_EQ(*zip.details, (Json{{"zipError", "write failed"}}));

  const auto plain = app_error("X", "消息。", false);
  // An error built without details has none at all, not an empty object.
  EXPECT_FALSE(plain.details);
  // The returned error's details hold only the new object; databaseError is not merged in.
  const auto replaced = set_error_details(db, Json{{"cause", "boom"}});
  EXPECT_EQ(*replaced.details, (Json{{"cause", "boom"}}));
}

}  // namespace
}  // namespace qv
