/*
 * Exercises the meeting-research attachment commands (upload of raw bytes, import of a file by
 * path, removal) and the standalone check_meeting_research_attachment validator. The fixture sends
 * each command through the RecordsFixture helpers and builds the expected storage folder,
 * root/.quorvane/attachments/meetingResearch/<recordId>, so returned paths can be compared with
 * it. Path grants made with workspace::grant_path are cleared in the destructor after every test.
 * Several tests check that a rejected request writes nothing to disk. Others check that removal
 * and upload never reach outside the record's own folder, even through "..", a look-alike sibling
 * folder or a symlink.
 */
#include <gtest/gtest.h>

#include <regex>

#include "records/meeting_attachments.hpp"
#include "records/support/records_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::records {
namespace {

namespace fs = std::filesystem;
using testing::code_and_message;
using testing::read_file;
using testing::write_file;

class MeetingAttachments : public testing::RecordsFixture {
 public:
  // Grants are held by the workspace module rather than by the fixture, so clearing them here
  // keeps a grant made in one test from authorising imports in the next.
  ~MeetingAttachments() override { workspace::clear_grants(); }
  // Built by plain path joining with no normalisation, so the tests can name exactly the folder
  // the commands are expected to use, including a symlinked one.
  fs::path folder(const std::string& id) const { return root() / ".quorvane" / "attachments" / "meetingResearch" / id; }
  // Each byte becomes one JSON number from 0 to 255. Iterating as unsigned char keeps high bytes
  // from turning negative. The whole reply ({ok, data} or {ok, error}) is returned unwrapped so
  // tests can look at either side. Duration defaults to JSON null.
  Json upload(const std::string& record, const std::string& kind, const std::string& name, const std::string& bytes,
              Json duration = nullptr) {
    Json array = Json::array();
    for (unsigned char c : bytes) array.push_back(c);
    return call("meeting_research_attachment_upload",
                {{"recordId", record}, {"kind", kind}, {"fileName", name}, {"bytes", array}, {"duration", duration}});
  }
};

TEST_F(MeetingAttachments, UploadStoresTheBytesUnderAPrefixedSafeName) {
  // The string is built with an explicit length of 6 because it contains a NUL byte; without the
  // length the constructor would stop at that byte and store fewer bytes.
  Json r = upload("m1", "image", "Photo.PNG", std::string("\x89PNG\0\x01", 6), 3.5);
  ASSERT_EQ(r["ok"], true) << r.dump();
  Json item = r["data"];
  EXPECT_EQ(item["name"], "Photo.PNG");
  EXPECT_EQ(item["size"], 6);
  EXPECT_EQ(item["duration"], 3.5);
  EXPECT_TRUE(item["transcript"].is_null());
  const fs::path path = item["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), folder("m1"));
  // A stored name is eight lowercase hex characters, a hyphen and the original name. The next line
  // ties those eight characters to the start of the returned id.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[0-9a-f]{8}-Photo\\.PNG")));
  EXPECT_EQ(path.filename().string().substr(0, 8), item["id"].get<std::string>().substr(0, 8));
  EXPECT_EQ(read_file(path), std::string("\x89PNG\0\x01", 6));
  // Only the stored file: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder("m1")), fs::directory_iterator()), 1);

  // This is a second upload into the same folder. ':' and '?' become '_' only in the stored file
  // name, and the reported name keeps them: 会议:记录?.m4a is stored as xxxxxxxx-会议_记录_.m4a. Leaving
  // out duration gives null.
  Json audio = upload("m1", "audio", "会议:记录?.m4a", "abc")["data"];
  EXPECT_EQ(audio["name"], "会议:记录?.m4a");
  EXPECT_TRUE(audio["duration"].is_null());
  EXPECT_TRUE(std::regex_match(fs::path(audio["path"].get<std::string>()).filename().string(),
                               std::regex("[0-9a-f]{8}-会议_记录_\\.m4a")));
  // Storing for a record without a row is fine; the row comes with the save.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meeting_research_records"), 0);
}

// A kind must match exactly ("Image" and "video" fail), but extensions match case-insensitively
// ("a.WebP", "x.AAC" pass). A name with no extension, one ending in a dot, or one made only of
// ".png" is refused. Size limits are inclusive: 10485760 (10 × 1024 × 1024) passes for an image
// and one byte more fails. 26214400 (25 × 1024 × 1024) is the audio limit. Size zero gives
// EMPTY_FILE with a kind-specific message.
TEST_F(MeetingAttachments, KindExtensionAndSizeChecks) {
  struct Case {
    const char* kind;
    const char* name;
    std::uint64_t size;
    const char* expected;  // empty: accepted
  } cases[] = {
      {"image", "scan.jpeg", 1, ""},
      {"image", "a.WebP", 1, ""},
      {"audio", "x.AAC", 1, ""},
      {"Image", "a.png", 1, "INVALID_ARGUMENT 附件类型无效。"},
      {"video", "a.mp4", 1, "INVALID_ARGUMENT 附件类型无效。"},
      {"image", "noext", 1,
       "UNSUPPORTED_FILE_TYPE 不支持的图片格式。图片仅支持 JPG、PNG、WEBP；语音仅支持 MP3、WAV、M4A、AAC。"},
      {"image", "ends.", 1,
       "UNSUPPORTED_FILE_TYPE 不支持的图片格式。图片仅支持 JPG、PNG、WEBP；语音仅支持 MP3、WAV、M4A、AAC。"},
      {"image", ".png", 1,
       "UNSUPPORTED_FILE_TYPE 不支持的图片格式。图片仅支持 JPG、PNG、WEBP；语音仅支持 MP3、WAV、M4A、AAC。"},
      {"audio", "a.png", 1,
       "UNSUPPORTED_FILE_TYPE 不支持的语音格式。图片仅支持 JPG、PNG、WEBP；语音仅支持 MP3、WAV、M4A、AAC。"},
      {"image", "a.png", 0, "EMPTY_FILE 图片文件不能为空。"},
      {"audio", "a.mp3", 0, "EMPTY_FILE 语音文件不能为空。"},
      {"image", "a.png", 10485760, ""},
      {"image", "a.png", 10485761, "FILE_TOO_LARGE 单个图片不能超过 10 MB。"},
      {"audio", "a.wav", 26214400, ""},
      {"audio", "a.wav", 26214401, "FILE_TOO_LARGE 单个语音不能超过 25 MB。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name + " " + std::to_string(c.size));
    auto r = check_meeting_research_attachment(c.kind, c.name, c.size);
    // Reading the first character means an empty expected string counts as "accepted".
    if (!*c.expected) {
      EXPECT_TRUE(r);
    } else {
      // ASSERT rather than EXPECT, because r.error() below must not be read from a successful
      // result. A failure here ends the whole test, not just this case.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code + " " + r.error().message, c.expected);
      EXPECT_FALSE(r.error().retryable);
    }
  }
  // The same checks reach the command, before anything is written.
  EXPECT_EQ(code_and_message(upload("m1", "image", ".png", "x")["error"]).substr(0, 21), "UNSUPPORTED_FILE_TYPE");
  EXPECT_EQ(code_and_message(upload("m1", "audio", "a.mp3", "")["error"]), "EMPTY_FILE 语音文件不能为空。");
  // Neither rejected upload created the record folder, so the checks run before any directory is
  // made.
  EXPECT_FALSE(fs::exists(folder("m1")));
}

// Every id here is refused with INVALID_ARGUMENT by all three commands: empty, "." and "..",
// either slash, a colon, and a tab. text_path is a real workspace file, so import and remove would
// otherwise have a valid target.
TEST_F(MeetingAttachments, RecordIdsMustBeOnePlainFolderName) {
  const std::string text_path = (root() / "note.png").string();
  write_file(text_path, "png");
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "a:b", "tab\there"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(upload(id, "image", "a.png", "x")["error"]["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(err("meeting_research_attachment_import_path",
                  {{"recordId", id}, {"kind", "image"}, {"sourcePath", text_path}})["code"],
              "INVALID_ARGUMENT");
    EXPECT_EQ(err("meeting_research_attachment_remove", {{"recordId", id}, {"attachmentPath", text_path}})["code"],
              "INVALID_ARGUMENT");
  }
  // No attachments tree exists at all, so the id check comes before any folder is created. The
  // file still existing shows that remove did not touch it.
  EXPECT_FALSE(fs::exists(root() / ".quorvane" / "attachments"));
  EXPECT_TRUE(fs::exists(text_path));
}

// A file outside the workspace is refused until its parent folder is granted. Files under the
// workspace root need no grant. Import copies the source: the outside file still holds its bytes
// afterwards.
TEST_F(MeetingAttachments, ImportByPathNeedsAGrantedOrAuthorisedRegularFile) {
  const fs::path outside = dir_.path() / "outside" / "录音.mp3";
  write_file(outside, "mp3 bytes");
  Json args = {{"recordId", "m1"}, {"kind", "audio"}, {"sourcePath", outside.string()}, {"duration", nullptr}};

  // The refusal also happens before anything is written, since the record folder does not exist
  // yet.
  Json refused = err("meeting_research_attachment_import_path", args);
  EXPECT_EQ(refused["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(fs::exists(folder("m1")));

  ASSERT_TRUE(workspace::grant_path(outside.parent_path()));
  Json item = ok("meeting_research_attachment_import_path", args);
  EXPECT_EQ(item["name"], "录音.mp3");
  // size is the byte count of "mp3 bytes" (9), read from the source file.
  EXPECT_EQ(item["size"], 9);
  EXPECT_TRUE(item["duration"].is_null());
  EXPECT_EQ(read_file(item["path"].get<std::string>()), "mp3 bytes");
  EXPECT_EQ(read_file(outside), "mp3 bytes");

  // Inside the workspace no grant is needed.
  write_file(root() / "资料" / "板书.jpg", "jpg");
  Json inside = ok("meeting_research_attachment_import_path", {{"recordId", "m1"},
                                                               {"kind", "image"},
                                                               {"sourcePath", (root() / "资料" / "板书.jpg").string()},
                                                               {"duration", 2}});
  EXPECT_EQ(inside["duration"], 2.0);

  // A directory as source gives FILE_UNSUPPORTED. A missing file gives FILE_NOT_FOUND, carries the
  // OS error code under details.osCode and is marked retryable, unlike the validation errors.
  Json folder_source = err("meeting_research_attachment_import_path",
                           {{"recordId", "m1"}, {"kind", "image"}, {"sourcePath", (root() / "资料").string()}});
  EXPECT_EQ(code_and_message(folder_source), "FILE_UNSUPPORTED 会议附件只能拖入文件，不能拖入文件夹。");
  Json missing = err("meeting_research_attachment_import_path",
                     {{"recordId", "m1"}, {"kind", "image"}, {"sourcePath", (root() / "none.png").string()}});
  EXPECT_EQ(code_and_message(missing), "FILE_NOT_FOUND 拖入的附件不存在或无法读取。");
  EXPECT_EQ(missing["details"]["osCode"], 2);
  EXPECT_EQ(missing["retryable"], true);
}

// resize_file gives the file its size without writing content. The over-limit case therefore has
// to be refused from the file's size before its bytes are copied. The limit itself, exactly
// kMaxImageBytes, is then accepted and copied in full.
TEST_F(MeetingAttachments, ImportChecksTheSizeBeforeReading) {
  const fs::path big = root() / "big.png";
  write_file(big, "");
  fs::resize_file(big, kMaxImageBytes + 1);
  Json e = err("meeting_research_attachment_import_path",
               {{"recordId", "m1"}, {"kind", "image"}, {"sourcePath", big.string()}});
  EXPECT_EQ(code_and_message(e), "FILE_TOO_LARGE 单个图片不能超过 10 MB。");
  fs::resize_file(big, kMaxImageBytes);
  Json item = ok("meeting_research_attachment_import_path",
                 {{"recordId", "m1"}, {"kind", "image"}, {"sourcePath", big.string()}});
  EXPECT_EQ(item["size"], kMaxImageBytes);
  EXPECT_EQ(fs::file_size(item["path"].get<std::string>()), kMaxImageBytes);
}

// For record m1, three paths are refused: one that climbs out through "..", another record's file,
// and a file in "m1x", a folder whose name only starts with "m1". The check therefore works on
// normalised whole path components, not on a string prefix. Both foreign files survive the
// refusals.
TEST_F(MeetingAttachments, RemoveDeletesOnlyInsideTheRecordsOwnFolder) {
  const std::string mine = upload("m1", "image", "a.png", "a")["data"]["path"];
  const std::string theirs = upload("m2", "image", "b.png", "b")["data"]["path"];
  const fs::path sibling = root() / ".quorvane" / "attachments" / "meetingResearch" / "m1x" / "c.png";
  write_file(sibling, "c");

  const std::string via_dots = (folder("m1") / ".." / "m2" / fs::path(theirs).filename()).string();
  for (const std::string& path : {via_dots, theirs, sibling.string()}) {
    EXPECT_EQ(
        code_and_message(err("meeting_research_attachment_remove", {{"recordId", "m1"}, {"attachmentPath", path}})),
        "PERMISSION_DENIED 不能删除记录目录之外的文件。");
  }
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(sibling));

  // A successful remove returns null data. Removing the same path again reports the attachment
  // missing, while an id with no folder reports the folder missing.
  EXPECT_TRUE(ok("meeting_research_attachment_remove", {{"recordId", "m1"}, {"attachmentPath", mine}}).is_null());
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(code_and_message(err("meeting_research_attachment_remove", {{"recordId", "m1"}, {"attachmentPath", mine}})),
            "NOT_FOUND 附件不存在。");
  EXPECT_EQ(
      code_and_message(err("meeting_research_attachment_remove", {{"recordId", "never"}, {"attachmentPath", mine}})),
      "NOT_FOUND 附件目录不存在。");
  // Naming the record folder itself is refused with PERMISSION_DENIED under a different message,
  // and unlike the containment refusal it is retryable.
  Json folder_itself =
      err("meeting_research_attachment_remove", {{"recordId", "m1"}, {"attachmentPath", folder("m1").string()}});
  EXPECT_EQ(code_and_message(folder_itself), "PERMISSION_DENIED 附件删除失败。");
  EXPECT_EQ(folder_itself["retryable"], true);
}

// folder("link") is a directory symlink to a folder outside the attachments tree. Remove and
// upload for record "link" are both refused. The target still holds only its one file, so upload
// wrote nothing through the link.
TEST_F(MeetingAttachments, AFolderReachedThroughALinkIsNotTheRecordsFolder) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_file(elsewhere / "keep.png", "keep");
  // meetingResearch has to exist before the symlink can be created inside it.
  fs::create_directories(folder("m1").parent_path());
  fs::create_directory_symlink(elsewhere, folder("link"));
  Json e = err("meeting_research_attachment_remove",
               {{"recordId", "link"}, {"attachmentPath", (folder("link") / "keep.png").string()}});
  EXPECT_EQ(code_and_message(e), "PERMISSION_DENIED 不能删除记录目录之外的文件。");
  EXPECT_TRUE(fs::exists(elsewhere / "keep.png"));
  EXPECT_EQ(upload("link", "image", "a.png", "x")["error"]["code"], "PERMISSION_DENIED");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qv::records
