// The web host over real loopback sockets: the token and cookie, refused requests,
// commands, server-sent events, dialogs and the asset port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/assets_pack.hpp"
#include "app/test_support.hpp"
#include "commands/command_table.hpp"
#include "hosts/web/web_host.hpp"
#ifdef QV_HAVE_GRANTS
#include "workspace/grants.hpp"
#endif

namespace qv::web {
namespace {

using ::testing::HasSubstr;

// The packed page's only script; its hash must appear in the page's Content-Security-Policy.
const std::string kScript = "console.log('quorvane');";

Result<JsonText> open_main(commands::CommandCall& call) {
  call.app().emit_to("main", "pet://navigate", "{\"section\":\"" + call.text("section") + "\",\"targetId\":null}");
  return JsonText{"null"};
}

// Turns a file path into an asset-port request path by percent-encoding every byte except letters,
// digits, '.', '-' and '_'. So "/tmp/a b" becomes "/%2Ftmp%2Fa%20b", with the path's own slashes
// encoded behind one leading "/".
std::string encode_path(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // The high nibble, then the low nibble, give two upper-case hex digits per byte.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Collects the data lines of one event stream on its own thread.
class EventStream {
 public:
  // The stream opens with the session token in the query and the run cookie as a header. client_
  // is made before the thread starts, so the thread always sees a client.
  EventStream(std::uint16_t port, std::string cookie, std::string token) {
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(30, 0);
    thread_ = std::thread([this, cookie = std::move(cookie), token = std::move(token)] {
      client_->Get("/__qv/events?token=" + token, {{"Cookie", cookie}}, [this](const char* data, std::size_t n) {
        std::lock_guard l(mutex_);
        buffer_.append(data, n);
        // Events are separated by a blank line, and a partial block waits in buffer_ until the
        // rest arrives. Only data lines are kept, with their "data: " prefix removed.
        for (auto at = buffer_.find("\n\n"); at != std::string::npos; at = buffer_.find("\n\n")) {
          std::string block = buffer_.substr(0, at);
          buffer_.erase(0, at + 2);
          if (block.starts_with("data: ")) messages_.push_back(block.substr(6));
        }
        wake_.notify_all();
        // Returning false ends the receive loop once the destructor has set stop_.
        return !stop_;
      });
    });
  }
  // stop_ is set first so the next chunk ends the loop, and client_->stop() closes the connection
  // so a waiting read returns before the join.
  ~EventStream() {
    stop_ = true;
    client_->stop();
    if (thread_.joinable()) thread_.join();
  }
  // The first message holding `needle`, waiting up to five seconds.
  std::optional<std::string> wait_for(const std::string& needle) {
    std::unique_lock l(mutex_);
    std::optional<std::string> found;
    // The predicate runs at once and after each wake, so messages received earlier count too. The
    // comma expression stores the match and returns true to end the wait.
    wake_.wait_for(l, std::chrono::seconds(5), [&] {
      for (const auto& m : messages_)
        if (m.find(needle) != std::string::npos) return (found = m), true;
      return false;
    });
    // Empty when no message matched within five seconds.
    return found;
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string buffer_;
  std::vector<std::string> messages_;
  std::atomic<bool> stop_{false};
};

// A bare WebSocket client: the handshake with the headers given, then masked text frames.
class SocketClient {
 public:
  // The handshake uses a fixed key, so accept can compare against the one Sec-WebSocket-Accept
  // value the WebSocket handshake derives from it.
  SocketClient(std::uint16_t port, const std::vector<std::string>& headers, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A five-second receive timeout keeps every recv below from blocking a test for good.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // If connect fails, status_line stays empty and the caller's status check fails.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string req = "GET " + target + " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    req += "\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    // The head is read one byte at a time up to the blank line, so no frame bytes after it are
    // consumed.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head.push_back(c);
    // status_line keeps only the first line, such as "HTTP/1.1 101 Switching Protocols".
    status_line = head.substr(0, head.find("\r\n"));
    accept = head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
  }
  ~SocketClient() { ::close(fd_); }
  void send_text(const std::string& text) {
    std::string f;
    // 0x81 marks a final frame with the text opcode.
    f.push_back(static_cast<char>(0x81));
    const unsigned char mask[4] = {1, 2, 3, 4};
    // Client frames set the mask bit. Lengths under 126 fit in the second byte; otherwise 126
    // announces a 16-bit length in network order, which covers texts below 65536 bytes.
    if (text.size() < 126) {
      f.push_back(static_cast<char>(0x80 | text.size()));
    } else {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(text.size() >> 8));
      f.push_back(static_cast<char>(text.size() & 0xff));
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    // Each payload byte is XORed with the mask byte at its position modulo 4.
    for (std::size_t i = 0; i < text.size(); ++i) f.push_back(static_cast<char>(text[i] ^ mask[i & 3]));
    ::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // The next text message, or nothing.
  std::optional<std::string> next() {
    unsigned char h[2];
    if (!read(h, 2)) return std::nullopt;
    // Server frames are read without a mask; 126 or 127 announce a 2- or 8-byte big-endian length.
    std::uint64_t len = h[1] & 0x7f;
    if (len >= 126) {
      unsigned char e[8];
      const int n = len == 126 ? 2 : 8;
      if (!read(e, n)) return std::nullopt;
      len = 0;
      for (int i = 0; i < n; ++i) len = (len << 8) | e[i];
    }
    std::string out(len, '\0');
    if (len && !read(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(len))) return std::nullopt;
    // The payload is consumed before the opcode check, so a non-text frame is read fully but
    // reported as nothing.
    if ((h[0] & 0x0f) != 1) return std::nullopt;
    return out;
  }
  std::string status_line;
  bool accept = false;

 private:
  // Loops until n bytes have arrived, since recv may return fewer. A close, error or timeout
  // returns false.
  bool read(unsigned char* p, int n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd_, p, static_cast<std::size_t>(n), 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<int>(r);
    }
    return true;
  }
  int fd_ = -1;
};

class WebHostTest : public ::testing::Test {
 protected:
  // pet_open_main is bound before the host starts, so the pet window can call it.
  void SetUp() override {
    commands::bind_command("pet_open_main", &open_main);
    start(true);
  }
  // test_dialogs chooses between two kinds of dialog. One kind is answered from a queue posted to
  // /__qv/test/dialogs; the other waits for the page to answer on /__qv/dialog.
  void start(bool test_dialogs) {
    WebHostOptions o;
    o.data_dir = dir.path() / "data";
    o.test_dialogs = test_dialogs;
    host = std::make_unique<WebHost>(context, std::move(o));
    ASSERT_TRUE(host->start());
    // A pet window is created so sessions can be opened for both main and pet.
    ASSERT_TRUE(host->create_pet_window());
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
  }
  void TearDown() override {
    if (host) host->stop();
  }
  // The run token itself is the cookie's value.
  std::string cookie() const { return host->cookie_name() + "=" + host->run_token(); }
  // The cookie and the host's own Origin together mark a request as coming from an own page.
  httplib::Headers own(httplib::Headers extra = {}) {
    extra.emplace("Cookie", cookie());
    extra.emplace("Origin", host->origin());
    return extra;
  }
  // Opens a session for one window and returns its token, which every later call names.
  std::string session(const std::string& window) {
    auto r = client->Post("/__qv/session", own(), "{\"window\":\"" + window + "\"}", "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return (*json::parse(r->body))["token"].get<std::string>();
  }
  // The reply message of one call.
  std::string ipc(const std::string& token, const std::string& cmd, const std::string& args = "{}",
                  std::optional<httplib::Headers> headers = std::nullopt) {
    // One id counter shared across all calls and tests keeps request ids distinct.
    static std::atomic<int> id{1};
    // The body is one JSON header line with id, cmd and token, then a newline, then the arguments.
    const std::string body = "{\"id\":" + std::to_string(id++) + ",\"cmd\":" + json::string_text(cmd) +
                             ",\"token\":" + json::string_text(token) + "}\n" + args;
    // A fresh client per call lets the asynchronous dialog call run while other requests go
    // through client.
    httplib::Client c("127.0.0.1", host->port());
    auto r = c.Post("/__qv/ipc", headers ? *headers : own(), body, "text/plain");
    if (!r) return "no answer";
    // Drops the reply's first line and returns the payload. A body with no newline is returned
    // whole, since npos + 1 wraps to 0.
    return r->body.substr(r->body.find('\n') + 1);
  }

  test::TempDir dir;
  // assets is declared before context because context is built from its table, and members are
  // initialised in declaration order.
  app::OwnedAssetTable assets{app::pack_files(
      {{"/index.html", "<!doctype html><title>Quorvane · 教师工作台</title><script type=module src=/a.js></script>"},
       {"/a.js", kScript}})};
  app::AppContext context = app::build_app_context(assets.table());
  std::unique_ptr<WebHost> host;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(WebHostTest, TheTokenAddressSetsAStrictCookieAndLeavesTheAddress) {
  // Visiting with the token sets the cookie and redirects with 303 to the same address minus the
  // token.
  auto r = client->Get("/?window=pet&token=" + host->run_token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/?window=pet");
  const std::string set_cookie = r->get_header_value("Set-Cookie");
  EXPECT_THAT(set_cookie, ::testing::StartsWith(cookie() + ";"));
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set_cookie, HasSubstr("Path=/"));
  auto page = client->Get("/?window=pet", {{"Cookie", cookie()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // url() is the host's origin with the run token in the query.
  EXPECT_EQ(host->url(), host->origin() + "/?token=" + host->run_token());
}

TEST_F(WebHostTest, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
  struct Case {
    const char* what;
    bool asset_port;
    httplib::Headers headers;
    std::string path;
  };
  const std::string port = std::to_string(host->port());
  // Each case lacks the cookie, a numeric loopback Host or an own Origin, or puts the token where
  // it is not accepted; even localhost as Host is refused.
  const Case cases[] = {
      {"no cookie", false, {}, "/"},
      {"wrong cookie", false, {{"Cookie", host->cookie_name() + "=nope"}}, "/"},
      {"wrong token", false, {}, "/?token=nope"},
      {"token on a bridge path", false, {}, "/__qv/events?token=" + host->run_token()},
      {"foreign host", false, {{"Cookie", cookie()}, {"Host", "evil.example:" + port}}, "/"},
      {"localhost host", false, {{"Cookie", cookie()}, {"Host", "localhost:" + port}}, "/"},
      {"foreign origin", false, {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}, "/"},
      {"asset port without cookie", true, {}, "/%2Fetc%2Fpasswd"},
      {"asset port, foreign origin", true, {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}, "/x"},
  };
  for (const auto& c : cases) {
    httplib::Client cl("127.0.0.1", c.asset_port ? host->asset_port() : host->port());
    auto r = cl.Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  // The cookie alone does not open a session.
  auto r = client->Post("/__qv/session", {{"Cookie", cookie()}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403) << "a session needs the page's own Origin";
}

TEST_F(WebHostTest, CommandsTravelOverHttp) {
  const std::string token = session("main");
  // A reply carries either the JSON result or a plain error text.
  EXPECT_EQ(ipc(token, "plugin:app|version"), "\"1.2.20\"");
  EXPECT_EQ(ipc(token, "nope_nope_nope"), "Command nope_nope_nope not found");
  EXPECT_EQ(ipc(token, "workspace_get", "{}", httplib::Headers{{"Cookie", cookie()}}),
            "Command workspace_get not allowed by ACL")
      << "a call without the page's Origin is not from an own page";
  // A token no session issued is refused with the same ACL message as a forbidden command.
  EXPECT_EQ(ipc("other", "plugin:app|version"), "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(ipc(token, "plugin:window|set_min_size", R"({"width":1400,"height":880})"), "null");
  // The size comes back with its keys in byte order, height before width.
  EXPECT_EQ(ipc(token, "plugin:window|inner_size"), R"({"height":900,"width":1440})");
  EXPECT_EQ(ipc(token, "plugin:window|maximize"), "null");
  EXPECT_EQ(ipc(token, "plugin:window|is_maximized"), "true");
  EXPECT_EQ(ipc(token, "plugin:updater|check"), "null");
  const std::string pet = session("pet");
  // The pet window's permissions differ from main's: it may not maximise but may start dragging.
  EXPECT_EQ(ipc(pet, "plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
  EXPECT_EQ(ipc(pet, "plugin:window|start_dragging"), "null");
}

TEST_F(WebHostTest, EventsArriveAsServerSentEventsOfTheirWindow) {
  const std::string main = session("main");
  const std::string pet = session("pet");
  // Each stream is opened with one window's token and receives that window's events.
  EventStream main_stream(host->port(), cookie(), main);
  EventStream pet_stream(host->port(), cookie(), pet);
  ipc(main, "plugin:event|listen", R"({"event":"pet://navigate"})");
  ipc(pet, "plugin:event|listen", R"({"event":"pet://main-activity"})");
  // A back-end command of the pet window sends an event to the main window.
  EXPECT_EQ(ipc(pet, "pet_open_main", R"({"section":"today"})"), "null");
  auto got = main_stream.wait_for("pet://navigate");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"event":"pet://navigate","payload":{"section":"today","targetId":null}})");
  // emit_to from a page targets another window by its label.
  ipc(main, "plugin:event|emit_to", R"({"target":"pet","event":"pet://main-activity","payload":{"focused":false}})");
  auto activity = pet_stream.wait_for("main-activity");
  ASSERT_TRUE(activity);
  EXPECT_EQ(*activity, R"({"event":"pet://main-activity","payload":{"focused":false}})");
}

TEST_F(WebHostTest, ScriptedDialogsAnswerInOrderAndGrantTheirPaths) {
  const auto picked = dir.write("outside/名单.xlsx", "x");
  const auto save_to = (dir.path() / "outside" / "导出.xlsx").string();
  // The queued answers are taken in order by the next dialogs: a path for open, a path for save,
  // then null for a cancelled dialog.
  auto r = client->Post("/__qv/test/dialogs", own(),
                        "[" + json::string_text(picked.string()) + "," + json::string_text(save_to) + ",null]",
                        "application/json");
  ASSERT_TRUE(r && r->status == 200);
  const std::string main = session("main");
  EXPECT_EQ(ipc(main, "plugin:dialog|open", R"({"title":"选择名单"})"), json::string_text(picked.string()));
  EXPECT_EQ(ipc(main, "plugin:dialog|save", "{}"), json::string_text(save_to));
  EXPECT_EQ(ipc(main, "plugin:dialog|open"), "null");
  EXPECT_EQ(ipc(main, "plugin:dialog|open"), "null") << "an empty queue cancels";
  // The pet window may not open dialogs at all.
  EXPECT_EQ(ipc(session("pet"), "plugin:dialog|open"), "Command plugin:dialog|open not allowed by ACL");
#ifdef QV_HAVE_GRANTS
  // The picked file exists and is granted under its canonical path. The save target does not exist
  // yet and is granted as given.
  EXPECT_TRUE(workspace::is_granted(std::filesystem::canonical(picked)));
  EXPECT_TRUE(workspace::is_granted(std::filesystem::path(save_to)));
  // Grants are cleared so they do not carry into later tests.
  workspace::clear_grants();
#endif
}

TEST_F(WebHostTest, WithoutAScriptADialogWaitsForThePathTypedInThePage) {
  // The fixture's host uses scripted dialogs, so it is stopped and restarted without them.
  host->stop();
  start(false);
  const auto picked = dir.write("lessons/教案.docx", "x");
  const std::string main = session("main");
  EventStream stream(host->port(), cookie(), main);
  // The dialog call blocks until the page answers, so it runs on its own thread.
  auto answer = std::async(std::launch::async, [&] { return ipc(main, "plugin:dialog|open", R"({"title":"打开"})"); });
  // The request reaches the page as an event whose dialog object holds an id, the kind and the
  // caller's options.
  auto ask = stream.wait_for("\"dialog\"");
  ASSERT_TRUE(ask);
  auto request = json::parse(*ask);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["dialog"]["kind"], "open");
  EXPECT_EQ((*request)["dialog"]["options"]["title"], "打开");
  const auto id = (*request)["dialog"]["id"].get<std::uint64_t>();
  // Another page load cannot answer it.
  auto wrong = client->Post("/__qv/dialog", own(),
                            "{\"id\":" + std::to_string(id) + ",\"token\":\"x\",\"value\":null}", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // The answer names the session token that asked, and its value becomes the dialog's result.
  auto ok = client->Post("/__qv/dialog", own(),
                         "{\"id\":" + std::to_string(id) + ",\"token\":" + json::string_text(main) +
                             ",\"value\":" + json::string_text(picked.string()) + "}",
                         "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(answer.get(), json::string_text(picked.string()));
#ifdef QV_HAVE_GRANTS
  workspace::clear_grants();
#endif
}

TEST_F(WebHostTest, TheAssetPortServesTheScopeWithRanges) {
  const auto file = dir.write("ws/录音.webm", "0123456789");
  const auto other = dir.write("elsewhere/x.txt", "no");
  // Opens ws to the asset port; the file under elsewhere stays outside the scope.
  host->allow_scope_directory(dir.path() / "ws", true);
  httplib::Client assets("127.0.0.1", host->asset_port());
  // A byte range is inclusive, so bytes=2-5 of "0123456789" gives the four bytes 2345 of 10.
  auto r = assets.Get(encode_path(file.string()), {{"Cookie", cookie()}, {"Range", "bytes=2-5"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "2345");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(r->get_header_value("Content-Type"), "video/webm");
  // Two ranges come back as one multipart/byteranges body, with one part per range.
  auto multi = assets.Get(encode_path(file.string()), {{"Cookie", cookie()}, {"Range", "bytes=0-0,9-9"}});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  EXPECT_THAT(multi->get_header_value("Content-Type"), ::testing::StartsWith("multipart/byteranges; boundary="));
  EXPECT_THAT(multi->body, HasSubstr("Content-Range: bytes 9-9/10\r\n\r\n9\r\n"));
  // With the host's Origin, the whole file is served with a CORS header naming that origin.
  auto whole = assets.Get(encode_path(file.string()), {{"Cookie", cookie()}, {"Origin", host->origin()}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Access-Control-Allow-Origin"), host->origin());
  auto refused = assets.Get(encode_path(other.string()), {{"Cookie", cookie()}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The refusal text names the path that was asked for.
  EXPECT_EQ(refused->body, "asset protocol not configured to allow the path: " + other.string());
  host->forbid_scope_directory(dir.path() / "ws");
  // Forbidding the directory withdraws access to the file served above.
  EXPECT_EQ(assets.Get(encode_path(file.string()), {{"Cookie", cookie()}})->status, 403);
}

TEST_F(WebHostTest, ThePagesWebSocketCarriesCallsAndPushes) {
  const std::string main = session("main");
  const std::string host_header = "Host: 127.0.0.1:" + std::to_string(host->socket_port());
  const std::string origin = "Origin: " + host->origin();
  const std::string cookie_header = "Cookie: " + cookie();
  struct Refused {
    const char* what;
    std::vector<std::string> headers;
    std::string target;
  };
  // Each refusal lacks the cookie, an own Origin or a numeric loopback Host, or names a token no
  // session issued. All of them end in 403 before any upgrade.
  const Refused refused[] = {
      {"no cookie", {host_header, origin}, "/__qv/ws?token=" + main},
      {"no origin", {host_header, cookie_header}, "/__qv/ws?token=" + main},
      {"foreign origin", {host_header, cookie_header, "Origin: http://evil.example"}, "/__qv/ws?token=" + main},
      {"foreign host", {"Host: localhost:1", cookie_header, origin}, "/__qv/ws?token=" + main},
      {"unknown load", {host_header, cookie_header, origin}, "/__qv/ws?token=nope"},
  };
  for (const auto& r : refused) {
    SocketClient c(host->socket_port(), r.headers, r.target);
    EXPECT_EQ(c.status_line, "HTTP/1.1 403 Forbidden") << r.what;
  }

  SocketClient socket(host->socket_port(), {host_header, cookie_header, origin}, "/__qv/ws?token=" + main);
  ASSERT_EQ(socket.status_line, "HTTP/1.1 101 Switching Protocols");
  EXPECT_TRUE(socket.accept);
  // A call frame has the same shape as an HTTP call. The reply's header line says whether the call
  // resolved, and the payload follows.
  socket.send_text("{\"id\":5,\"cmd\":\"plugin:app|version\",\"token\":" + json::string_text(main) + "}\n{}");
  EXPECT_EQ(socket.next(), "{\"id\":5,\"resolved\":true}\n\"1.2.20\"");
  // A call naming another load's token is refused.
  const std::string pet = session("pet");
  // The socket was opened for main's session, so a call naming pet's token is refused even though
  // that session exists.
  socket.send_text("{\"id\":6,\"cmd\":\"plugin:app|version\",\"token\":" + json::string_text(pet) + "}\n{}");
  EXPECT_EQ(socket.next(), "{\"id\":6,\"resolved\":false}\nCommand plugin:app|version not allowed by ACL");
  // Pushes of the load travel on the same socket.
  socket.send_text("{\"id\":7,\"cmd\":\"plugin:event|listen\",\"token\":" + json::string_text(main) +
                   "}\n{\"event\":\"pet://navigate\"}");
  // listen resolves with 1, and later events of this load arrive as frames without a header line.
  EXPECT_EQ(socket.next(), "{\"id\":7,\"resolved\":true}\n1");
  // The pet window's command emits to main, and the event arrives on main's socket.
  EXPECT_EQ(ipc(pet, "pet_open_main", R"({"section":"transactions"})"), "null");
  EXPECT_EQ(socket.next(), R"({"event":"pet://navigate","payload":{"section":"transactions","targetId":null}})");
  // A long message arrives whole.
  const std::string long_text(70000, 'x');
  // Only the first 60000 of the 70000 characters are sent, inside a path starting with "/".
  socket.send_text("{\"id\":8,\"cmd\":\"plugin:path|basename\",\"token\":" + json::string_text(main) +
                   "}\n{\"path\":\"/" + long_text.substr(0, 60000) + "\"}");
  auto reply = socket.next();
  ASSERT_TRUE(reply);
  // The basename is the 60000 x's quoted as a JSON string, so the payload after the header line is
  // 60002 bytes.
  EXPECT_EQ(reply->size(), std::string("{\"id\":8,\"resolved\":true}\n").size() + 60002);
}

TEST_F(WebHostTest, ThePageCarriesThePolicyWithTheHostsOwnOrigins) {
  auto page = client->Get("/settings/ai", {{"Cookie", cookie()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string csp = page->get_header_value("Content-Security-Policy");
  // The allowed connections name the host's HTTP and socket origins as they were bound for this
  // run.
  EXPECT_THAT(csp, HasSubstr("connect-src ipc: http://ipc.localhost https: " + host->origin() + " " +
                             host->socket_origin() + ";"));
  EXPECT_THAT(csp, HasSubstr("img-src 'self' asset: https: http://asset.localhost https://asset.localhost data: " +
                             host->asset_origin() + ";"));
  // script-src carries the hash of kScript, computed here by openssl_csp_hash.
  EXPECT_THAT(csp, HasSubstr("script-src 'self' " + test::openssl_csp_hash(kScript)));
  auto script = client->Get("/a.js", {{"Cookie", cookie()}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, kScript);
  // The policy comes with the page, not with its script.
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
}

}  // namespace
}  // namespace qv::web
