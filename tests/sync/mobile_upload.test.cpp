// The phone upload page: its session commands and its own small HTTP server, spoken to
// byte for byte over 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/sync_fixture.hpp"
#include "sync/mobile_upload.hpp"
#include "sync/phone_upload_page.hpp"

namespace qv::sync::testing {
namespace {

namespace fs = std::filesystem;

class UploadFixture : public SyncFixture {
 public:
  UploadFixture() {
    set_upload_address_selector([] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); });
  }
  ~UploadFixture() override {
    stop_mobile_upload(*state_);
    set_upload_address_selector(select_lan_ipv4);
  }

  // Reads the current session under mobile_upload_lock; a failed lock gives null instead of an
  // unguarded read.
  std::shared_ptr<MobileUploadSession> session() {
    auto guard = state_->mobile_upload_lock.lock();
    return guard ? state_->mobile_upload : nullptr;
  }
  Json start() { return ok("mobile_upload_start"); }
  // Accepted uploads land in this folder under the workspace root.
  fs::path receive_folder() const { return workspace_->root / "资源" / "手机文件传输"; }

  // Builds a bare request line with only a Host header, so the method and target reach the server
  // exactly as written, including a lowercase method.
  WireReply get(const Json& status, const std::string& target, const std::string& method = "GET") {
    return send_raw(static_cast<std::uint16_t>(status["port"].get<int>()),
                    method + " " + target + " HTTP/1.1\r\nHost: desktop\r\n\r\n");
  }
  // The token always goes in the query; an empty filename leaves the filename parameter out
  // entirely.
  WireReply upload(const Json& status, const std::string& filename, const std::string& body) {
    std::string target = "/upload?token=" + status["token"].get<std::string>();
    if (!filename.empty()) target += "&filename=" + filename;
    return send_raw(static_cast<std::uint16_t>(status["port"].get<int>()),
                    request_text("POST", target, "Content-Type: application/octet-stream\r\n", body));
  }
};

bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST_F(UploadFixture, SessionCommandsStartReplaceAndStop) {
  Json idle = ok("mobile_upload_status");
  EXPECT_EQ(idle["active"], false);
  EXPECT_TRUE(idle["uploadUrl"].is_null());
  EXPECT_TRUE(idle["error"].is_null());
  // The computer name is reported even when no session is running.
  EXPECT_EQ(idle["computerName"], "教研室电脑");

  // Keys come out in the record's order.
  const auto raw = entry_->call("mobile_upload_start", "{}");
  std::size_t at = 0;
  for (const char* key : {"\"active\"", "\"uploadUrl\"", "\"token\"", "\"lanIp\"", "\"port\"", "\"expiresAt\"",
                          "\"sessionUploadCount\"", "\"computerName\"", "\"error\""}) {
    const auto next = raw.text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << raw.text;
    at = next;
  }
  Json first = ok("mobile_upload_status");
  EXPECT_EQ(first["active"], true);
  const std::string token = first["token"];
  // A token is 32 lowercase hexadecimal characters.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first["lanIp"], "127.0.0.1");
  EXPECT_EQ(first["uploadUrl"], "http://127.0.0.1:" + std::to_string(first["port"].get<int>()) + "/upload?token=" + token);
  EXPECT_EQ(first["sessionUploadCount"], 0);
  EXPECT_TRUE(first["error"].is_null());
  const std::string expires = first["expiresAt"];
  // 25 characters fit a UTC timestamp of the form YYYY-MM-DDTHH:MM:SS+00:00.
  EXPECT_EQ(expires.size(), 25u);
  EXPECT_TRUE(expires.ends_with("+00:00"));

  // A second start ends the first session: new token and port, the old address is dead.
  Json second = start();
  EXPECT_NE(second["token"], first["token"]);
  EXPECT_NE(second["port"], first["port"]);
  // The old port either refuses the connection or, if something still answers there, must reply
  // 403 with session expired.
  const auto old = get(first, "/upload?token=" + token);
  EXPECT_TRUE(old.status == 0 || (old.status == 403 && old.body == "session expired")) << old.status;
  EXPECT_EQ(get(second, "/?token=" + second["token"].get<std::string>()).status, 200);

  Json stopped = ok("mobile_upload_stop");
  EXPECT_EQ(stopped["active"], false);
  EXPECT_TRUE(stopped["error"].is_null());
  EXPECT_TRUE(ok("mobile_upload_status")["error"].is_null());
  // The accept loop ends at once: the listener goes away.
  const auto port = static_cast<std::uint16_t>(second["port"].get<int>());
  bool closed = false;
  // Polls up to 100 times at 20 ms for the listener to disappear.
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !port_accepts(port);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(closed);
}

TEST_F(UploadFixture, StartWithoutWorkspaceOrAddressFails) {
  set_upload_address_selector([] { return std::optional<Ipv4>(); });
  Json e = err("mobile_upload_start");
  EXPECT_EQ(e["code"], "NETWORK_UNAVAILABLE");
  EXPECT_EQ(e["message"], "暂时无法开启手机传入，请检查网络或防火墙设置。");
  EXPECT_EQ(e["retryable"], true);

  ASSERT_TRUE(app::replace_workspace(*state_, nullptr));
  // With the workspace removed and still no address, the workspace error is the one reported, so
  // the workspace is checked before the address.
  EXPECT_EQ(err("mobile_upload_start")["code"], "WORKSPACE_NOT_INITIALIZED");
}

// One request answered by a connection thread of the session, over a socket pair.
std::string answer_directly(std::shared_ptr<MobileUploadSession> session, const std::string& request) {
  // A connected socket pair lets handle_upload_request serve one end directly, without the
  // listener and its accept loop.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  ::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fds[0], SHUT_WR);
  // The request is already sent and the write half shut, so the handler reads a complete request
  // followed by end of input.
  std::thread handler(handle_upload_request, fds[1], std::move(session));
  std::string out;
  char buf[4096];
  // Reads until the handler closes its end, which marks the end of the reply.
  for (ssize_t n; (n = ::recv(fds[0], buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  handler.join();
  ::close(fds[0]);
  return out;
}

TEST_F(UploadFixture, ExpiredSessionRefusesEveryRequest) {
  Json status = start();
  const std::string token = status["token"];
  const auto running = session();
  ASSERT_NE(running, nullptr);
  // Moves the expiry into the past without waiting, so every following request finds the session
  // expired.
  running->set_expires_at(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // A real route and an unknown path both get 403 session expired, so expiry is checked before
  // routing.
  for (const char* target : {"/upload", "/nowhere"}) {
    const std::string reply =
        answer_directly(running, "GET " + std::string(target) + "?token=" + token + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nsession expired")) << reply;
  }
  Json after = ok("mobile_upload_status");
  EXPECT_EQ(after["active"], false);
  // An expired session ends itself and leaves an error for the next status read, which consumes
  // it: the second read gives null.
  EXPECT_EQ(after["error"], "二维码已失效，请重新尝试。");
  EXPECT_EQ(ok("mobile_upload_status")["error"], nullptr);
  // The session object itself is marked stopped.
  EXPECT_TRUE(running->stopped.load());
}

TEST_F(UploadFixture, RoutesAndSessionChecks) {
  Json status = start();
  const std::string token = status["token"];
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // empty: the page
  };
  // Only GET, in any letter case, on / or /upload reaches the page. A missing or shortened token
  // gives 403, HEAD or another path with a good token gives 404, and a trailing slash makes a
  // different path.
  const Case cases[] = {
      {"GET", "/?token=" + token, 200, ""},
      {"GET", "/upload?token=" + token, 200, ""},
      {"get", "/upload?token=" + token, 200, ""},
      {"GET", "/upload", 403, "invalid token"},
      {"GET", "/upload?token=" + token.substr(1), 403, "invalid token"},
      {"HEAD", "/upload?token=" + token, 404, "not found"},
      {"POST", "/other?token=" + token, 404, "not found"},
      {"GET", "/upload/?token=" + token, 404, "not found"},
  };
  for (const auto& c : cases) {
    const auto reply = get(status, c.target, c.method);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (c.body.empty()) {
      EXPECT_NE(reply.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
      EXPECT_NE(reply.body.find("<title>传到 Quorvane</title>"), std::string::npos);
      EXPECT_NE(reply.body.find("当前电脑：教研室电脑"), std::string::npos);
    } else {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_NE(reply.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    }
    // Every reply, page or error alike, closes the connection and allows any origin.
    EXPECT_NE(reply.head.find("Connection: close\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos);
  }
  // HEAD without a token gets 403 rather than 404, so the token is checked before the method.
  EXPECT_EQ(get(status, "/upload", "HEAD").head.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n");
}

TEST_F(UploadFixture, PageEscapesTheComputerName) {
  ::setenv("HOSTNAME", "A&B<script>\"x\"</script>", 1);
  // The page shows the HOSTNAME set above as the computer name, so its markup characters must
  // arrive only as entities.
  Json status = start();
  const auto reply = get(status, "/upload?token=" + status["token"].get<std::string>());
  EXPECT_NE(reply.body.find("当前电脑：A&amp;B&lt;script&gt;&quot;x&quot;&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(reply.body.find("<script>\"x\""), std::string::npos);
  // Existing entities are escaped again, and single quotes are left as they are.
  EXPECT_EQ(html_escape("&lt; 'a'"), "&amp;lt; 'a'");
}

TEST_F(UploadFixture, UploadLengthAndTypeChecks) {
  Json status = start();
  const std::string token = status["token"];
  const auto port = static_cast<std::uint16_t>(status["port"].get<int>());
  // A shared request line for the cases; each case adds its own headers and maybe a body.
  const std::string target = "POST /upload?token=" + token + "&filename=a.jpg HTTP/1.1\r\n";
  struct Case {
    std::string head;
    int status;
    std::string body;
  };
  // The limit is 209715200 bytes, 200 MiB. One byte more, a zero length, no length, or a space
  // before the colon gives 413. A non-numeric first Content-Length is skipped for the later one,
  // matched without case, so 209715200 is accepted; only three body bytes then arrive, giving 400.
  // With a valid length, a missing filename is refused like an .exe name with 415.
  const Case cases[] = {
      {target + "Content-Length: 0\r\n\r\n", 413, "file too large or empty"},
      {target + "\r\n", 413, "file too large or empty"},
      {target + "Content-Length: 209715201\r\n\r\n", 413, "file too large or empty"},
      {target + "Content-Length : 5\r\n\r\n", 413, "file too large or empty"},
      {target + "Content-Length: five\r\nCONTENT-LENGTH: 209715200\r\n\r\nabc", 400, "incomplete upload"},
      {"POST /upload?token=" + token + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 415, "file type not allowed"},
      {"POST /upload?token=" + token + "&filename=run.exe HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 415,
       "file type not allowed"},
  };
  for (const auto& c : cases) {
    const auto reply = send_raw(port, c.head, true);
    EXPECT_EQ(reply.status, c.status) << c.head;
    EXPECT_EQ(reply.body, c.body) << c.head;
  }
  // The incomplete upload left nothing behind, and nothing was counted.
  EXPECT_TRUE(fs::is_empty(receive_folder()));
  EXPECT_EQ(ok("mobile_upload_status")["sessionUploadCount"], 0);
}

TEST_F(UploadFixture, StoresFilesUnderSafeUniqueNames) {
  Json status = start();
  struct Case {
    std::string filename;  // as sent in the query
    std::string stored;
  };
  // Names are percent-decoded, then sanitised. Path parts before a slash or backslash are dropped,
  // leading dots go, and characters not allowed in file names become underscores. For example,
  // x%3Cb%3E%3Fc.md decodes to x<b>?c.md and is stored as x_b__c.md. A name that is already taken
  // gets a numbered suffix before its extension.
  const Case cases[] = {
      {"photo.JPG", "photo.JPG"},
      {"photo.JPG", "photo (1).JPG"},
      {"..%5C..%5Cevil.txt", "evil.txt"},
      {"..%2F..%2F..%2Fetc%2Fpasswd.txt", "passwd.txt"},
      {"...hidden.png", "hidden.png"},
      {"%E7%8F%AD%E4%BC%9A%20%E7%85%A7%E7%89%87.webp", "班会 照片.webp"},
      {"x%3Cb%3E%3Fc.md", "x_b__c.md"},
  };
  for (const auto& c : cases) {
    // Each body names its expected stored file, so a mix-up between cases shows up in the content
    // check.
    const auto reply = upload(status, c.filename, "bytes of " + c.stored);
    ASSERT_EQ(reply.status, 200) << c.filename << " " << reply.body;
    EXPECT_EQ(reply.body, R"({"ok":true,"message":"uploaded"})");
    EXPECT_NE(reply.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(read_file(receive_folder() / c.stored), "bytes of " + c.stored) << c.filename;
  }
  // Seven distinct files exist, so the repeated photo.JPG got its own file instead of overwriting
  // the first.
  EXPECT_EQ(std::distance(fs::directory_iterator(receive_folder()), fs::directory_iterator()), 7);
  // Decoded path parts never place a file outside the receive folder.
  EXPECT_FALSE(fs::exists(workspace_->root / "evil.txt"));
  EXPECT_EQ(ok("mobile_upload_status")["sessionUploadCount"], 7);

  // The received list leaves out files that were removed since.
  fs::remove(receive_folder() / "evil.txt");
  Json list = ok("mobile_upload_list_received");
  ASSERT_EQ(list.size(), 6u);
  // Each entry's size is checked against the file on disk, and its name against the last part of
  // its path.
  for (const auto& f : list) {
    EXPECT_NE(f["name"], "evil.txt");
    EXPECT_EQ(f["isDirectory"], false);
    EXPECT_EQ(f["sizeBytes"], read_file(f["path"].get<std::string>()).size());
    EXPECT_TRUE(f["modifiedAt"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(fs::path(f["path"].get<std::string>()).filename().string(), f["name"]);
  }
}

TEST_F(UploadFixture, UploadDoesNotWriteThroughALinkInTheReceiveFolder) {
  Json status = start();
  fs::create_directories(receive_folder());
  const fs::path outside = dir_.path() / "outside.txt";
  fs::create_symlink(outside, receive_folder() / "note.txt");  // dangling
  // The link's name counts as taken even though its target is missing, so the upload gets a
  // numbered name and nothing is written at the outside target.
  ASSERT_EQ(upload(status, "note.txt", "hello").status, 200);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read_file(receive_folder() / "note (1).txt"), "hello");
}

TEST_F(UploadFixture, LegacyInboxMovesInAtTheFirstAcceptedUpload) {
  // Files in this older inbox folder move into the receive folder; subfolders stay where they are,
  // and clashing names are renumbered.
  const fs::path inbox = workspace_->root / ".quorvane" / "resources" / "mobile-inbox";
  fs::create_directories(inbox / "sub");
  write_file(inbox / "old.jpg", "old");
  fs::create_directories(receive_folder());
  write_file(receive_folder() / "old.jpg", "taken");
  Json status = start();
  // A refused upload does not migrate.
  EXPECT_EQ(upload(status, "x.exe", "x").status, 415);
  EXPECT_TRUE(fs::exists(inbox / "old.jpg"));

  ASSERT_EQ(upload(status, "new.pdf", "new").status, 200);
  EXPECT_FALSE(fs::exists(inbox / "old.jpg"));
  EXPECT_TRUE(fs::is_directory(inbox / "sub"));
  // old.jpg is already taken in the receive folder, so the moved file takes the first free
  // numbered name.
  EXPECT_EQ(read_file(receive_folder() / "old (1).jpg"), "old");
  Json list = ok("mobile_upload_list_received");
  std::set<std::string> names;
  for (const auto& f : list) names.insert(f["name"].get<std::string>());
  // The listing holds only the uploaded and moved-in files; the old.jpg that was already in the
  // folder is left out.
  EXPECT_EQ(names, (std::set<std::string>{"old (1).jpg", "new.pdf"}));
  // Only the new upload counts toward the session; the moved-in file does not.
  EXPECT_EQ(ok("mobile_upload_status")["sessionUploadCount"], 1);
}

TEST(UploadNames, SanitizeUploadName) {
  // Sanitising keeps the last path part, trims ordinary and ideographic spaces, then strips
  // leading dots. For example, " .. x.txt " is trimmed to ".. x.txt" and loses its dots, leaving "
  // x.txt". Whenever nothing remains, as for "..." or "a/..", the name becomes upload.bin.
  const std::pair<std::string, std::string> cases[] = {
      {"", "upload.bin"},
      {".", "upload.bin"},
      {"a/..", "upload.bin"},
      {"C:\\", "upload.bin"},
      {"C:\\Users\\me\\cat.png", "cat.png"},
      {"dir/sub/", "sub"},
      {"   ", "upload.bin"},
      {"...", "upload.bin"},
      {" .. x.txt ", " x.txt"},
      {"\u3000名单.xlsx\u3000", "名单.xlsx"},
      {"a\tb|c\"d.txt", "a_b_c_d.txt"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(sanitize_upload_name(raw), expected) << raw;

  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "字";
  // Each 字 is three UTF-8 bytes, so keeping 180 characters gives 540 bytes, and the .txt extension
  // is cut off along with the rest.
  const std::string cut = sanitize_upload_name(long_name + ".txt");
  EXPECT_EQ(cut, long_name.substr(0, 180 * 3));
}

TEST(UploadNames, AllowedExtensions) {
  // Only the extension after the last dot is checked, without regard to case; a name that is only
  // an extension, ends in a dot, or has a space in its extension is refused.
  for (const char* name : {"a.jpg", "a.JPG", "a.tar.7z", "a.Docx", "名单.xlsx", "b.m4a"}) EXPECT_TRUE(allowed_upload_extension(name)) << name;
  for (const char* name : {"upload.bin", "a", ".jpg", "a.", "a.jpgx", "a.exe", "a.jp g"})
    EXPECT_FALSE(allowed_upload_extension(name)) << name;
}

TEST(UploadNames, ContentLength) {
  using Lines = std::vector<std::string>;
  // Header names match without case, and the value may carry surrounding spaces and a plus sign.
  // An invalid value is skipped in favour of a later valid header, while an overflowing or
  // two-part value gives no length.
  EXPECT_EQ(content_length_of(Lines{"Host: x", "content-LENGTH:  +42 "}), 42u);
  EXPECT_EQ(content_length_of(Lines{"Content-Length: -1", "Content-Length: 7"}), 7u);
  EXPECT_EQ(content_length_of(Lines{"Content-Length: 99999999999999999999999"}), std::nullopt);
  EXPECT_EQ(content_length_of(Lines{"Content-Length: 1 2"}), std::nullopt);
  EXPECT_EQ(content_length_of(Lines{"X-Content-Length: 5"}), std::nullopt);
}

TEST(UploadNames, UniqueFilePathRunsOutToAUuid) {
  TempDir dir;
  EXPECT_EQ(unique_file_path(dir.path(), "a.txt"), dir.path() / "a.txt");
  write_file(dir.path() / "a.txt", "");
  // A taken name gets " (n)" before its extension. A name starting with a dot counts as having no
  // extension, so .cfg becomes ".cfg (1)".
  EXPECT_EQ(unique_file_path(dir.path(), "a.txt"), dir.path() / "a (1).txt");
  write_file(dir.path() / ".cfg", "");
  EXPECT_EQ(unique_file_path(dir.path(), ".cfg"), dir.path() / ".cfg (1)");
  // With a (1) through a (9999) all taken, numbering runs out. The name then becomes "a-" plus a
  // 36-character UUID plus ".bin", 42 characters in all.
  for (int n = 1; n <= 9999; ++n) write_file(dir.path() / ("a (" + std::to_string(n) + ").txt"), "");
  const std::string last = unique_file_path(dir.path(), "a.txt").filename().string();
  EXPECT_TRUE(last.starts_with("a-")) << last;
  EXPECT_TRUE(last.ends_with(".bin")) << last;
  EXPECT_EQ(last.size(), 2 + 36 + 4u);
}

}  // namespace
}  // namespace qv::sync::testing
