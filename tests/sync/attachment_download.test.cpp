/*
 * Tests the phone-facing attachment downloads. The first test covers the media type chosen from a
 * path's final extension. The remaining tests use a fixture that stores a homeroom document as a
 * workspace setting or adds file records, then sends GET requests and checks the status, the
 * headers and the JSON error body. Event attachments are found by class, event and attachment id
 * in that document; notification attachments are found through an active file record of that
 * notification. Files outside the root, files reached through a link, missing files and folders
 * are refused with 403, and an unpaired request gets 401.
 */
#include <gtest/gtest.h>

#include "storage/settings.hpp"
#include "sync/attachment_download.hpp"
#include "sync/support/download_support.hpp"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::PhoneReadFixture;
using testing::WireReply;
using testing::write_file;

TEST(SyncMediaTypes, ExtensionOfTheLastComponentPicksTheType) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Matching ignores letter case and looks only at the extension after the last dot of the last
  // component. Unlisted extensions (doc, mp3, gz), a name that is only a dot-prefixed word, a name
  // without an extension, an extension on a directory component and bytes that are not valid UTF-8
  // all fall back to application/octet-stream.
  const Case cases[] = {
      {"/w/report.PDF", "application/pdf"},
      {"notes.Md", "text/plain; charset=utf-8"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"photo.JPeG", "image/jpeg"},
      {"x.jpg", "image/jpeg"},
      {"x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"教案.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"x.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"archive.tar.gz", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"old.doc", "application/octet-stream"},
      {"song.mp3", "application/octet-stream"},
      {"dir.pdf/file", "application/octet-stream"},
      {"bad.\xff\xfe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_extension(c.path), c.type) << c.path;
}

class AttachmentDownload : public PhoneReadFixture {
 public:
  // Replaces the homeroom setting with one class c1 that holds one event e1 whose only attachment
  // is the given one; each call overwrites the previous document.
  void store_homeroom(const Json& attachment) {
    Json doc = {{"classes",
                 {{{"id", "c1"},
                   {"studentEvents", {{{"id", "e1"}, {"attachments", {attachment}}}}}}}}};
    ASSERT_TRUE(storage::save_setting(*workspace_->database, "homeroom.workspace.v1", doc).has_value());
  }
  // The default query names exactly the attachment that store_homeroom writes.
  WireReply event(const std::string& query = "classId=c1&eventId=e1&attachmentId=a1") {
    return get("/api/v1/event-attachments?" + query);
  }
};

TEST_F(AttachmentDownload, EventAttachmentSendsTheWorkspaceFileWithItsType) {
  const fs::path file = root() / "班级" / "report.PDF";
  // The explicit length keeps the embedded NUL, so the 10-byte body checks that the file is sent
  // as raw bytes.
  write_file(file, std::string("%PDF\0bytes", 10));
  // absolutePath is preferred over path: path points elsewhere, yet the file is served.
  store_homeroom({{"id", "a1"}, {"absolutePath", file.string()}, {"path", "/elsewhere"}});
  WireReply r = event("classId=c1&eventId=e1&attachmentId=a1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string("%PDF\0bytes", 10));
  EXPECT_NE(r.head.find("Content-Type: application/pdf\r\n"), std::string::npos) << r.head;
  EXPECT_NE(r.head.find("Content-Length: 10\r\n"), std::string::npos) << r.head;

  store_homeroom({{"id", "a1"}, {"path", file.string()}});
  EXPECT_EQ(event().status, 200) << "\"path\" serves when \"absolutePath\" is absent";
}

TEST_F(AttachmentDownload, EventAttachmentRefusals) {
  // Without a homeroom setting, the reply is a 404 with an ok=false JSON body.
  EXPECT_EQ(event().json(), Json({{"error", "班务数据不存在。"}, {"ok", false}}));
  EXPECT_EQ(event().status, 404);

  const fs::path inside = root() / "a.txt";
  write_file(inside, "x");
  testing::TempDir outside_dir;
  const fs::path outside = outside_dir.path() / "secret.txt";
  write_file(outside, "secret");
  fs::create_directories(root() / "folder");
  // link.txt lies inside the root but points to a file outside it.
  fs::create_symlink(outside, root() / "link.txt");

  struct Case {
    Json attachment;
    std::string query;
    int status;
    const char* error;
  };
  const std::string q = "classId=c1&eventId=e1&attachmentId=a1";
  // An empty or missing attachmentId gives 400, and an unknown class, event or attachment id gives
  // 404. A null absolutePath gives the no-file 404 even when path is set, and so does having no
  // path at all. A path outside the root, a link, a folder, a missing file, a path that climbs out
  // through "..", and a relative path all give 403.
  const Case cases[] = {
      {{{"id", "a1"}, {"path", inside.string()}}, "classId=c1&eventId=e1&attachmentId=", 400, "材料归属信息不完整。"},
      {{{"id", "a1"}, {"path", inside.string()}}, "classId=c1&eventId=e1", 400, "材料归属信息不完整。"},
      {{{"id", "a1"}, {"path", inside.string()}}, "classId=c2&eventId=e1&attachmentId=a1", 404,
       "该事件材料不存在或已被移除。"},
      {{{"id", "a1"}, {"path", inside.string()}}, "classId=c1&eventId=e2&attachmentId=a1", 404,
       "该事件材料不存在或已被移除。"},
      {{{"id", "a2"}, {"path", inside.string()}}, q, 404, "该事件材料不存在或已被移除。"},
      {{{"id", "a1"}, {"absolutePath", nullptr}, {"path", inside.string()}}, q, 404, "该材料没有可读取的电脑文件。"},
      {{{"id", "a1"}}, q, 404, "该材料没有可读取的电脑文件。"},
      {{{"id", "a1"}, {"path", outside.string()}}, q, 403, "材料文件不可读取。"},
      {{{"id", "a1"}, {"path", (root() / "link.txt").string()}}, q, 403, "材料文件不可读取。"},
      {{{"id", "a1"}, {"path", (root() / "folder").string()}}, q, 403, "材料文件不可读取。"},
      {{{"id", "a1"}, {"path", (root() / "missing.txt").string()}}, q, 403, "材料文件不可读取。"},
      {{{"id", "a1"}, {"path", (root() / "folder" / ".." / ".." / outside_dir.path().filename() / "secret.txt").string()}},
       q, 403, "材料文件不可读取。"},
      {{{"id", "a1"}, {"path", "a.txt"}}, q, 403, "材料文件不可读取。"},
  };
  // Each case rewrites the setting before its request, so no case carries over into the next.
  for (const auto& c : cases) {
    store_homeroom(c.attachment);
    WireReply r = event(c.query);
    EXPECT_EQ(r.status, c.status) << c.attachment.dump() << " " << c.query;
    EXPECT_EQ(r.json(), Json({{"error", c.error}, {"ok", false}})) << c.attachment.dump() << " " << c.query;
  }
}

TEST_F(AttachmentDownload, NotificationAttachmentNeedsAnActiveFileOfThatNotification) {
  const fs::path file = root() / "通知" / "notes.Md";
  write_file(file, "# 会议");
  // The same file also has a trashed record, and a sibling file belongs to another notification;
  // only f1 is an active record of n1.
  add_file_record("f-trashed", file, "notification", "n1", "trashed");
  add_file_record("f-other", file.parent_path() / "x.md", "notification", "n2");
  add_file_record("f1", file, "notification", "n1");
  // f-dir points at the folder and gets the same 404 as an unknown id, not the 403 used for
  // unreadable files.
  add_file_record("f-dir", root() / "通知", "notification", "n1", "active", true);

  WireReply ok = get("/api/v1/notification-attachments?notificationId=n1&attachmentId=f1");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "# 会议");
  // The .Md extension is served as UTF-8 plain text.
  EXPECT_NE(ok.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);

  struct Case {
    const char* query;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"notificationId=n1&attachmentId=", 400, "通知附件归属信息不完整。"},
      {"attachmentId=f1", 400, "通知附件归属信息不完整。"},
      {"notificationId=n1&attachmentId=f-trashed", 404, "该通知附件不存在或已被移除。"},
      {"notificationId=n1&attachmentId=f-other", 404, "该通知附件不存在或已被移除。"},
      {"notificationId=n1&attachmentId=f-dir", 404, "该通知附件不存在或已被移除。"},
      {"notificationId=n1&attachmentId=nope", 404, "该通知附件不存在或已被移除。"},
  };
  for (const auto& c : cases) {
    WireReply r = get(std::string("/api/v1/notification-attachments?") + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.json(), Json({{"error", c.error}, {"ok", false}})) << c.query;
  }
}

// For notification files, 403 covers a record that points outside the root, one that points at an
// in-root link to an outside file, and one whose file does not exist.
TEST_F(AttachmentDownload, NotificationAttachmentOutsideTheWorkspaceIsRefused) {
  testing::TempDir outside_dir;
  const fs::path outside = outside_dir.path() / "secret.pdf";
  write_file(outside, "secret");
  fs::create_symlink(outside, root() / "inside-link.pdf");
  add_file_record("f-out", outside, "notification", "n1");
  add_file_record("f-link", root() / "inside-link.pdf", "notification", "n1");
  add_file_record("f-gone", root() / "gone.pdf", "notification", "n1");
  for (const char* id : {"f-out", "f-link", "f-gone"}) {
    WireReply r = get(std::string("/api/v1/notification-attachments?notificationId=n1&attachmentId=") + id);
    EXPECT_EQ(r.status, 403) << id;
    EXPECT_EQ(r.json(), Json({{"error", "通知附件文件不可读取。"}, {"ok", false}})) << id;
  }
}

TEST_F(AttachmentDownload, UnpairedPhonesGetNothing) {
  write_file(root() / "a.txt", "x");
  add_file_record("f1", root() / "a.txt", "notification", "n1");
  WireReply r = send(testing::request_text("GET", "/api/v1/notification-attachments?notificationId=n1&attachmentId=f1"));
  EXPECT_EQ(r.status, 401);
  // The 401 reply must not carry the file's content.
  EXPECT_EQ(r.body.find('x'), std::string::npos);
}

}  // namespace
}  // namespace qv::sync
