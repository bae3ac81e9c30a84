// Phone file uploads to POST /api/v1/files, spoken byte for byte over 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/command_calls.hpp"
#include "sync/pairing.hpp"
#include "sync/phone_files.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync::testing {
namespace {

namespace fs = std::filesystem;

// Keeps ASCII letters, digits, '-', '.' and '_', and writes every other byte as %XX in uppercase.
// A multibyte UTF-8 character therefore becomes several escapes, and a space becomes "%20".
std::string percent(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// The error_code overload makes a missing folder give an empty list instead of throwing. Sorting
// keeps comparisons independent of directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Pairs two phones in the constructor and keeps their secrets by id, so each upload can sign as
// either phone.
class PhoneFiles : public SyncFixture {
 public:
  PhoneFiles() {
    secrets_["phone-up-1"] = pair_phone("phone-up-1");
    secrets_["phone-up-2"] = pair_phone("phone-up-2", "另一部手机");
  }

  // POST /api/v1/files with the query keys given (each value percent-encoded).
  WireReply upload(const std::vector<std::pair<std::string, std::string>>& query, const std::string& body,
                   const std::string& device = "phone-up-1") {
    // The first pair gets '?' and the rest get '&'. Only the values are percent-encoded; the keys
    // are sent as written.
    std::string target = "/api/v1/files";
    for (std::size_t i = 0; i < query.size(); ++i)
      target += (i ? "&" : "?") + query[i].first + "=" + percent(query[i].second);
    // operator[] inserts an empty secret if the device was never paired.
    return send(request_text("POST", target, device_headers(device, secrets_[device]), body));
  }
  // The stored record of an upload that must succeed.
  Json stored(const std::vector<std::pair<std::string, std::string>>& query, const std::string& body,
              const std::string& device = "phone-up-1") {
    WireReply reply = upload(query, body, device);
    // EXPECT rather than ASSERT: a failed upload is reported, and whatever "data" holds is still
    // returned.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  std::size_t file_events() const {
    std::size_t n = 0;
    // Counts only events whose JSON payload is the string "file".
    for (const auto& payload : sync_events()) n += payload == "\"file\"";
    return n;
  }
  std::deque<UploadedFile> recorded() {
    auto s = server();
    // Copies the list under config_lock so the snapshot is not taken while the server is changing
    // it.
    auto guard = s->config_lock.lock();
    return s->config.uploaded_files;
  }

  fs::path transfer() const { return workspace_->root / "资源" / "手机文件传输"; }
  fs::path attachments(const std::string& type, const std::string& id) const {
    return workspace_->root / ".quorvane" / "attachments" / type / id;
  }
  std::map<std::string, std::string> secrets_;
};

TEST_F(PhoneFiles, FreeUploadsLandInTheTransferFolder) {
  const Json first = stored({}, "第一份");
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["name"], "手机文件.bin");
  EXPECT_EQ(first["path"], (transfer() / "手机文件.bin").string());
  EXPECT_EQ(first["size"], std::string("第一份").size());
  EXPECT_EQ(first["sha256"], sha256_hex("第一份"));
  // A free upload's key has the phone id followed by "free" and two empty owner parts.
  EXPECT_EQ(first["key"], "phone-up-1:free::");
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u) << "an upload without fileId gets a new id";
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "path", "sha256", "size"}));

  // The same content uploaded again is not deduplicated. It gets " (1)" inserted before the
  // extension.
  const Json second = stored({}, "第一份");
  EXPECT_EQ(second["name"], "手机文件 (1).bin");
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(read_file(transfer() / "手机文件 (1).bin"), "第一份");

  struct Case {
    std::string filename;
    std::string stored_name;
  };
  const std::string long_name(300, 'a');
  // Only the last path component survives, whether '/' or '\' separates the parts. Leading dots
  // and outer spaces are removed, and reserved characters become '_'. A 300-byte name is cut to
  // 180. Blank names and "dir/.." fall back to the default name, which takes counters (2) and (3)
  // because (1) is already in use.
  const std::vector<Case> cases = {
      {"..\\..\\evil.txt", "evil.txt"},
      {"../../../etc/passwd", "passwd"},
      {"C:\\Users\\老师\\教案.docx", "教案.docx"},
      {"...hidden", "hidden"},
      {"   ", "手机文件 (2).bin"},
      {"dir/..", "手机文件 (3).bin"},
      {"a<b>:c?.txt", "a_b__c_.txt"},
      {" 照片 .jpg ", "照片 .jpg"},
      {long_name, std::string(180, 'a')},
  };
  for (const auto& c : cases) {
    // Every case reuses one fileId. Free uploads are not indexed by it, so each one still writes
    // its own file.
    const Json record = stored({{"filename", c.filename}, {"fileId", "phone-file"}}, "x");
    EXPECT_EQ(record["name"], c.stored_name) << c.filename;
    EXPECT_EQ(fs::path(record["path"].get<std::string>()).parent_path(), transfer()) << c.filename;
    EXPECT_EQ(record["id"], "phone-file");
  }
  EXPECT_FALSE(fs::exists(workspace_->root / "evil.txt"));
  // No staging file may be left behind in the transfer folder.
  for (const auto& name : names_in(transfer())) EXPECT_FALSE(name.starts_with(".qv-tmp-")) << name;
  EXPECT_TRUE(recorded().empty()) << "free uploads are not remembered";
  // Two default uploads plus nine cases gives eleven file events.
  EXPECT_EQ(file_events(), 2 + cases.size());
}

TEST_F(PhoneFiles, RefusedUploadsWriteNothing) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::string error;
  };
  // An empty body is refused first. Owner types must match exactly ("Notification" and "task"
  // fail), and short ids such as "note-01" fail where "note-0001" passes. An owner upload needs a
  // fileId, path-like owner ids are refused, and folderId and folderName must come together, with
  // a name of at most 180 bytes.
  const std::vector<Case> cases = {
      {{}, "", "文件不能为空"},
      {{{"ownerType", "Notification"}, {"ownerId", "note-0001"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "task"}, {"ownerId", "note-0001"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "notification"}, {"ownerId", "note-01"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "notification"}, {"ownerId", "note-0001"}, {"fileId", "file-01"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "notification"}, {"ownerId", "note-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "notification"}, {"ownerId", "..\\..\\..\\x"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "homeroomEvent"}, {"ownerId", "../../../x"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"ownerType", "meetingResearch"}, {"ownerId", "C:record1"}, {"fileId", "file-0001"}}, "x", "文件归属信息无效"},
      {{{"folderId", "folder-0001"}}, "x", "文件归属信息无效"},
      {{{"folderName", "班会"}}, "x", "文件归属信息无效"},
      {{{"folderId", "folder1"}, {"folderName", "班会"}}, "x", "文件归属信息无效"},
      {{{"folderId", "folder-0001"}, {"folderName", std::string(181, 'f')}}, "x", "文件归属信息无效"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WireReply reply = upload(cases[i].query, cases[i].body);
    EXPECT_EQ(reply.status, 400) << i;
    EXPECT_EQ(reply.json(), (Json{{"error", cases[i].error}, {"ok", false}})) << i;
  }
  // None of the refusals may create the attachment or transfer folders.
  EXPECT_FALSE(fs::exists(workspace_->root / ".quorvane" / "attachments"));
  EXPECT_FALSE(fs::exists(transfer()));
  EXPECT_EQ(file_events(), 0u);
  // A folder name of exactly 180 bytes is accepted.
  EXPECT_EQ(upload({{"folderId", "folder-0001"}, {"folderName", std::string(180, 'f')}}, "x").status, 200);
}

TEST_F(PhoneFiles, OwnerBoundUploadsAreStoredOnceAndIndexed) {
  const std::vector<std::pair<std::string, std::string>> query = {
      {"ownerType", "notification"}, {"ownerId", "note-0001"}, {"fileId", "file-0001"}, {"filename", "photo.jpg"}};
  const Json record = stored(query, "jpeg-bytes");
  const fs::path folder = attachments("notification", "note-0001");
  const std::string name = record["name"];
  // The stored name is the 36-character upload id, a '-', then the nine bytes of "photo.jpg".
  ASSERT_EQ(name.size(), 36 + 1 + 9) << name;
  EXPECT_TRUE(name.ends_with("-photo.jpg"));
  EXPECT_EQ(record["path"], (folder / name).string());
  EXPECT_EQ(record["id"], "file-0001");
  EXPECT_EQ(record["key"], "phone-up-1:notification:note-0001:file-0001");
  EXPECT_EQ(read_file(folder / name), "jpeg-bytes");
  // The staging copy under mobile-sync-temp is removed after the move.
  EXPECT_TRUE(names_in(workspace_->root / ".quorvane" / "mobile-sync-temp").empty()) << "staging file removed";
  EXPECT_EQ(qv::testing::query_scalar(*workspace_->database,
                                      "SELECT owner_type || ':' || owner_id FROM file_records WHERE absolute_path = ?1",
                                      record["path"].get<std::string>()),
            "notification:note-0001");
  ASSERT_EQ(recorded().size(), 1u);
  // The in-memory store and the saved file must hold the same entries.
  EXPECT_EQ(load_sync_config(config_path()).uploaded_files, recorded()) << "the store is saved";
  EXPECT_EQ(file_events(), 1u);

  // A resend is answered from the store: same record, no new file, no event.
  const Json again = stored(query, "jpeg-bytes");
  EXPECT_EQ(again, record);
  EXPECT_EQ(names_in(folder).size(), 1u);
  EXPECT_EQ(file_events(), 1u);
  // The same file id from another phone or for another owner is another upload.
  EXPECT_NE(stored({{"ownerType", "notification"}, {"ownerId", "note-0001"}, {"fileId", "file-0001"}}, "b",
                   "phone-up-2")["key"],
            record["key"]);
  EXPECT_EQ(names_in(folder).size(), 2u);

  // Once the stored file is gone the upload is stored again and recorded a second time.
  fs::remove(folder / name);
  const Json renewed = stored(query, "jpeg-bytes");
  // A new upload id means a new name prefix and therefore a new path. Both entries keep the same
  // key, and a later resend is answered with the newer one.
  EXPECT_NE(renewed["path"], record["path"]);
  EXPECT_TRUE(fs::is_regular_file(renewed["path"].get<std::string>()));
  std::size_t same_key = 0;
  for (const auto& entry : recorded()) same_key += entry.key == record["key"];
  EXPECT_EQ(same_key, 2u);
  EXPECT_EQ(stored(query, "jpeg-bytes"), renewed);
}

TEST_F(PhoneFiles, FreeFoldersArePerPhoneAndReused) {
  // A folder of that name with other content is not reused; one that only holds the
  // missing-file note is.
  fs::create_directories(transfer() / "班会");
  write_file(transfer() / "班会" / "旧.txt", "old");
  fs::create_directories(transfer() / "周报");
  write_file(transfer() / "周报" / "留痕说明.txt", "File not found");

  const Json a = stored({{"folderId", "folder-0001"}, {"folderName", "班会"}, {"filename", "1.jpg"}}, "1");
  // The existing folder holds other content, so the first phone gets the folder with "(1)" and no
  // space, unlike the " (1)" used for file names.
  EXPECT_EQ(fs::path(a["path"].get<std::string>()).parent_path(), transfer() / "班会(1)");
  // The folderId alone picks the recorded folder; a different folderName is ignored.
  const Json b = stored({{"folderId", "folder-0001"}, {"folderName", "别的名字"}, {"filename", "2.jpg"}}, "2");
  EXPECT_EQ(fs::path(b["path"].get<std::string>()).parent_path(), transfer() / "班会(1)");
  // The same folderId from the other phone is a separate key and gets its own folder.
  const Json c = stored({{"folderId", "folder-0001"}, {"folderName", "班会"}, {"filename", "3.jpg"}}, "3", "phone-up-2");
  EXPECT_EQ(fs::path(c["path"].get<std::string>()).parent_path(), transfer() / "班会(2)");

  const auto entries = recorded();
  ASSERT_EQ(entries.size(), 2u);
  // A folder entry records size 0 and an empty digest.
  EXPECT_EQ(entries[0], (UploadedFile{"phone-up-1:free-folder:folder-0001", "folder-0001", "班会(1)",
                                      (transfer() / "班会(1)").string(), 0, ""}));
  EXPECT_EQ(entries[1].key, "phone-up-2:free-folder:folder-0001");

  // The note folder is taken over, and an upload of the note's name replaces the note.
  const Json note = stored({{"folderId", "folder-0002"}, {"folderName", "周报"}, {"filename", "留痕说明.txt"}}, "真的内容");
  EXPECT_EQ(note["path"], (transfer() / "周报" / "留痕说明.txt").string());
  EXPECT_EQ(read_file(transfer() / "周报" / "留痕说明.txt"), "真的内容");
  const Json second = stored({{"folderId", "folder-0002"}, {"folderName", "周报"}, {"filename", "留痕说明.txt"}}, "再一次");
  // A second upload of that name gets a counter, because the file now holds real content.
  EXPECT_EQ(second["name"], "留痕说明 (1).txt");

  // A removed folder is made again under its name.
  fs::remove_all(transfer() / "班会(1)");
  // The recorded folder is gone, so it is created again under the same name. That adds a fourth
  // entry after the two folders for folder-0001 and the one for folder-0002.
  const Json d = stored({{"folderId", "folder-0001"}, {"folderName", "班会"}, {"filename", "4.jpg"}}, "4");
  EXPECT_EQ(fs::path(d["path"].get<std::string>()).parent_path(), transfer() / "班会(1)");
  EXPECT_EQ(recorded().size(), 4u);
}

TEST_F(PhoneFiles, SimultaneousUploadsOfOneNameKeepEveryFile) {
  constexpr int kUploads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i)
    threads.emplace_back([this, i] {
      EXPECT_EQ(upload({{"filename", "同名.txt"}}, "content-" + std::to_string(i)).status, 200);
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> contents;
  for (const auto& name : names_in(transfer())) contents.insert(read_file(transfer() / name));
  // Eight distinct contents in eight files show that no concurrent upload overwrote another.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kUploads));
  EXPECT_EQ(names_in(transfer()).size(), static_cast<std::size_t>(kUploads));
}

TEST_F(PhoneFiles, NoWriteGoesThroughALink) {
  const fs::path outside = dir_.path() / "outside.txt";
  fs::create_directories(transfer());
  // The link points at a file that does not exist. Its name still counts as taken, so the upload
  // goes beside it and the target is never created.
  fs::create_symlink(outside, transfer() / "link.txt");
  const Json record = stored({{"filename", "link.txt"}}, "bytes");
  EXPECT_EQ(record["name"], "link (1).txt");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(transfer() / "link.txt"));
}

TEST_F(PhoneFiles, TheStoreKeepsTheNewestUploads) {
  {
    auto s = server();
    auto guard = s->config_lock.lock();
    ASSERT_TRUE(guard);
    // Fills the store to 2000 entries, so one more upload pushes out the oldest entry, "old:0".
    for (int i = 0; i < 2000; ++i)
      s->config.uploaded_files.push_back(UploadedFile{"old:" + std::to_string(i), "id", "n", "/nowhere", 1, "x"});
  }
  const Json record = stored({{"ownerType", "meetingResearch"}, {"ownerId", "record-0001"}, {"fileId", "audio-0001"},
                              {"filename", "录音.m4a"}},
                             "audio");
  const auto entries = recorded();
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().key, "old:1");
  EXPECT_EQ(entries.back().key, record["key"]);
  // The cap applies to the saved store as well as to memory.
  EXPECT_EQ(load_sync_config(config_path()).uploaded_files.size(), 2000u);
}

TEST(PhoneFileNames, UniquePathsCountUp) {
  TempDir dir;
  EXPECT_EQ(unique_upload_path(dir.path(), "a.tar.gz"), dir.path() / "a.tar.gz");
  write_file(dir.path() / "a.tar.gz", "");
  write_file(dir.path() / "a.tar (1).gz", "");
  // The counter goes before the last extension only, so "a.tar.gz" becomes "a.tar (n).gz". An
  // existing "(1)" pushes it to (2).
  EXPECT_EQ(unique_upload_path(dir.path(), "a.tar.gz"), dir.path() / "a.tar (2).gz");
  write_file(dir.path() / "notes", "");
  EXPECT_EQ(unique_upload_path(dir.path(), "notes"), dir.path() / "notes (1)");
  fs::create_directories(dir.path() / "folder.d");
  // A directory also makes a name count as taken.
  EXPECT_EQ(unique_upload_path(dir.path(), "folder.d"), dir.path() / "folder (1).d");
  // Keeps 180 characters: one three-byte character plus 179 letters, so this cut also counts
  // characters rather than bytes.
  EXPECT_EQ(phone_upload_file_name(std::string(200, 'a').insert(0, "名")), "名" + std::string(179, 'a'));
}

}  // namespace
}  // namespace qv::sync::testing
