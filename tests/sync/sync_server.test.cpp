/*
 * Drives the LAN sync server from both ends. Pure helpers for query decoding, timestamp text,
 * constant-time comparison and peer filtering are called directly. SyncFixture's send writes raw
 * request bytes to a live server and splits the WireReply into head, status and body. The fixture
 * tests show the order each request passes through: first the head and body limits, then the
 * public health and preflight routes, then device authentication (which stamps and saves
 * last-seen), and only then route lookup. Routes added with register_sync_route and
 * register_sync_document_route join that lookup while the server runs.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <regex>

#include "sync/support/sync_fixture.hpp"

namespace qv::sync {
namespace {

using testing::request_text;
using testing::send_raw;
using testing::SyncFixture;
using testing::WireReply;

using SyncServer = SyncFixture;

// Names are matched before decoding, so "%78" never matches x. The first match wins, and a bare
// name yields an empty value. "+" becomes a space, malformed or trailing percent escapes stay as
// written, and hex digits are read in either case. An empty query finds nothing.
TEST(SyncFraming, QueryParamDecodesTheFirstMatchingPiece) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a=1&a=2", "a", "1"},
      {"name=%E5%90%8D", "name", "名"},
      {"x=%zz", "x", "%zz"},
      {"x=a+b", "x", "a b"},
      {"x", "x", ""},
      {"%78=1", "x", std::nullopt},
      {"y=1&x=%4a%4A", "x", "JJ"},
      {"x=%E5%90", "x", "\xEF\xBF\xBD"},
      {"x=50%", "x", "50%"},
      {"", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.expected) << c.query;
}

// Negative times clamp to the epoch, and a time past the four-digit years gives an empty string.
// The text never carries fractions of a second and always ends in a numeric zero offset. The
// comparison is false for any length mismatch, including empty against non-empty.
TEST(SyncFraming, TimeTextHasWholeSecondsAndNumericOffset) {
  EXPECT_EQ(unix_time_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_time_text(-5), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(unix_time_text(1767323045), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(unix_time_text(253402300800), "") << "year 10000";
  EXPECT_TRUE(std::regex_match(utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abcd"));
  EXPECT_FALSE(equal_in_constant_time("", "a"));
}

// Pairing has only been started and no phone is paired, yet health and OPTIONS answer without any
// device headers. Their JSON keys come out in alphabetical order.
TEST_F(SyncServer, HealthAndPreflightNeedNoDeviceAndCarryTheExactHeads) {
  ok("mobile_sync_pairing_start");
  const std::string desktop = server()->config.desktop_device_id;

  // The query string does not change which route answers.
  WireReply health = send(request_text("GET", "/api/v1/health?x=1"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"computerName":"教研室电脑","desktopDeviceId":")" + desktop +
                             R"(","ok":true,"protocolVersion":"qv-lan-sync/1.0"})");
  // The head is compared whole, so header order matters too. Content-Length counts the UTF-8 bytes
  // of the body, not its characters.
  EXPECT_EQ(health.head,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(health.body.size()) + "\r\n"
            "Connection: close\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-QV-Device-Id, X-QV-Device-Secret\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n");

  // Preflight answers every target with the same body and allowed methods, including unknown paths
  // and the asterisk form.
  for (const char* target : {"/anything", "/api/v1/operations", "*"}) {
    WireReply pre = send(request_text("OPTIONS", target));
    EXPECT_EQ(pre.status, 200) << target;
    EXPECT_EQ(pre.body, R"({"ok":true})");
    EXPECT_NE(pre.head.find("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"), std::string::npos);
  }

  // An ordinary HTTP client reads the same server.
  httplib::Client client("127.0.0.1", port());
  auto r = client.Get("/api/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)["protocolVersion"], "qv-lan-sync/1.0");
}

// The cases trace the checks in order: a missing id is refused before a missing secret. A wrong
// secret, or an id that differs only in letter case, fails as unpaired. Only an authenticated
// request learns that a route is unknown. Header names match in any case and values are trimmed,
// and of two id headers the first one counts. Lowercase "get" and a trailing slash both miss the
// public health route, so they fall through to authentication.
TEST_F(SyncServer, EveryOtherRequestAuthenticatesAPairedPhoneFirst) {
  // pair_phone returns the secret issued for that id, which the cases use to build matching and
  // mismatching headers.
  const std::string secret = pair_phone("phone-abcdef");
  const auto with = [&](const std::string& headers, const std::string& method = "GET",
                        const std::string& target = "/api/v1/nowhere") {
    return send(request_text(method, target, headers));
  };
  struct Case {
    std::string method, target, headers;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/nowhere", "", 401, "缺少设备标识"},
      {"get", "/api/v1/health", "", 401, "缺少设备标识"},
      {"GET", "/api/v1/snapshot", "X-QV-Device-Id: phone-abcdef\r\n", 401, "缺少设备凭据"},
      {"GET", "/api/v1/nowhere", SyncFixture::device_headers("phone-abcdef", secret + "0"), 401,
       "设备未配对或授权已撤销"},
      {"GET", "/api/v1/nowhere", SyncFixture::device_headers("phone-abcdeF", secret), 401, "设备未配对或授权已撤销"},
      {"GET", "/api/v1/nowhere", SyncFixture::device_headers("phone-abcdef", secret), 404, "接口不存在"},
      {"GET", "/api/v1/nowhere", "x-qv-device-id:  phone-abcdef \r\nX-QV-DEVICE-SECRET: " + secret + "\r\n", 404,
       "接口不存在"},
      {"GET", "/api/v1/nowhere",
       SyncFixture::device_headers("phone-abcdef", secret) + "X-QV-Device-Id: someone-else\r\n", 404, "接口不存在"},
      {"GET", "/api/v1/nowhere", "X-QV-Device-Id: someone-else\r\n" + SyncFixture::device_headers("phone-abcdef", secret),
       401, "设备未配对或授权已撤销"},
      // A route nobody registered answers as unknown, whatever the method.
      {"POST", "/api/v1/nowhere", SyncFixture::device_headers("phone-abcdef", secret), 404, "接口不存在"},
      {"GET", "/api/v1/health/", SyncFixture::device_headers("phone-abcdef", secret), 404, "接口不存在"},
  };
  for (const auto& c : cases) {
    WireReply reply = with(c.headers, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.headers;
    // Every refusal, whether 401 or 404, carries exactly the error and ok keys.
    EXPECT_EQ(reply.json(), Json({{"error", c.error}, {"ok", false}})) << c.headers;
  }
}

// The stored stamp is backdated, then a request goes to an unknown route. Reloading the config
// file from disk shows a new stamp, so authentication saves last-seen before routing decides on
// 404.
TEST_F(SyncServer, AuthenticatedRequestsStampLastSeenAndReachRegisteredRoutes) {
  const std::string secret = pair_phone("phone-stamp-1");
  {
    // The block ends, releasing config_lock, before any request reaches the server that stamps
    // this same device.
    auto s = server();
    auto guard = s->config_lock.lock();
    s->config.devices[0].last_seen_at = "2000-01-01T00:00:00+00:00";
  }
  WireReply missing = send(request_text("GET", "/api/v1/nowhere", SyncFixture::device_headers("phone-stamp-1", secret)));
  EXPECT_EQ(missing.status, 404);
  const SyncConfig stored = load_sync_config(config_path());
  ASSERT_EQ(stored.devices.size(), 1u);
  ASSERT_TRUE(stored.devices[0].last_seen_at);
  EXPECT_NE(*stored.devices[0].last_seen_at, "2000-01-01T00:00:00+00:00") << "the 404 stamps and saves too";

  // A handler sees the authenticated device id, the raw body and the raw query; when q is absent
  // it falls back to an empty string.
  register_sync_route("POST", "/api/v1/test-echo", [](RouteContext& ctx) {
    return write_json_response(ctx.connection, 200,
                               Json{{"data", {{"body", ctx.request.body}, {"device", ctx.device_id},
                                              {"q", query_param(ctx.request.query, "q").value_or("")}}},
                                    {"ok", true}});
  });
  WireReply echo = send(request_text("POST", "/api/v1/test-echo?q=%E4%BD%A0", SyncFixture::device_headers("phone-stamp-1", secret),
                                     "hello"));
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, R"({"data":{"body":"hello","device":"phone-stamp-1","q":"你"},"ok":true})");

  // A document route's failed Result becomes a 500 whose body carries only the error message, not
  // its code.
  register_sync_document_route("/api/v1/test-doc", [](const std::shared_ptr<MobileSyncState>&) -> Result<Json> {
    return fail(app_error("SCHEDULE_DATA_INVALID", "课表数据已损坏。", false));
  });
  WireReply doc = send(request_text("GET", "/api/v1/test-doc", SyncFixture::device_headers("phone-stamp-1", secret)));
  EXPECT_EQ(doc.status, 500);
  EXPECT_NE(doc.head.find("HTTP/1.1 500 Internal Server Error\r\n"), std::string::npos);
  EXPECT_EQ(doc.body, R"({"error":"课表数据已损坏。","ok":false})");

  // A removed phone is refused on its next request.
  ok("mobile_sync_device_remove", {{"deviceId", "phone-stamp-1"}});
  // Removal takes effect on the very next request, even on a route that answered before.
  WireReply gone = send(request_text("POST", "/api/v1/test-echo", SyncFixture::device_headers("phone-stamp-1", secret)));
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.json()["error"], "设备未配对或授权已撤销");
}

TEST_F(SyncServer, HeadAndBodyLimits) {
  ok("mobile_sync_pairing_start");
  // A head of exactly 65,536 bytes is read; one byte longer is not.
  const std::string start = "GET /api/v1/health HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  // Trace: the start line and pad header, the padding, and the blank-line terminator total exactly
  // 65536 bytes, which is served. Padding one byte longer makes 65537, which is refused as an
  // incomplete head, the same error as a head cut off before its blank line.
  const std::string exact = start + std::string(65536 - start.size() - end.size(), 'a') + end;
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(send(exact).status, 200);
  const std::string over = start + std::string(65537 - start.size() - end.size(), 'a') + end;
  WireReply too_long = send(over);
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.json()["error"], "请求头不完整");

  // A byte that is not valid UTF-8 in a header value gets its own encoding error.
  EXPECT_EQ(send("GET /api/v1/health HTTP/1.1\r\nX: \xff\r\n\r\n").json()["error"], "请求头编码无效");

  // With the sending side shut, the server meets end of stream before any blank line.
  WireReply cut = send("GET /api/v1/health HTTP/1.1\r\nX: 1\r\n", true);
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.json()["error"], "请求头不完整");

  // Only the head is sent and the sending side shut: a limit refuses before any body
  // byte is read; a length within the limit waits for its body and finds it short.
  struct LengthCase {
    std::string target, length, error;
  };
  // The operations limit is 2 MiB and the files limit 200 MiB. The files limit applies to any path
  // that starts with /api/v1/files, whatever follows. "+12" is read as 12. Lengths that cannot be
  // read as a plain non-negative number let the request go on to authentication, which refuses it
  // for its missing device id.
  const std::vector<LengthCase> cases = {
      {"/api/v1/operations", "2097152", "请求正文不完整"},
      {"/api/v1/operations", "2097153", "请求内容过大"},
      {"/api/v1/files?filename=a.jpg", "209715200", "请求正文不完整"},
      {"/api/v1/filesXYZ", "209715200", "请求正文不完整"},
      {"/api/v1/files", "209715201", "请求内容过大"},
      {"/api/v1/operations", "+12", "请求正文不完整"},
      {"/api/v1/operations", "99999999999999999999999", "缺少设备标识"},  // does not fit: 0
      {"/api/v1/operations", "12abc", "缺少设备标识"},
      {"/api/v1/operations", "-1", "缺少设备标识"},
      {"/api/v1/operations", "0x10", "缺少设备标识"},
      {"/api/v1/operations", "", "缺少设备标识"},
  };
  for (const auto& c : cases) {
    WireReply r = send("POST " + c.target + " HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\n", true);
    EXPECT_EQ(r.json()["error"], c.error) << c.target << " " << c.length;
    // Framing failures answer 400; anything that reaches authentication answers 401.
    EXPECT_EQ(r.status, c.error == "缺少设备标识" ? 401 : 400) << c.length;
  }

  // A full body at the 2 MiB limit is read and the request goes on.
  const std::string body(2097152, 'b');
  // Exactly 2097152 body bytes are read in full, so the refusal comes from authentication and not
  // from the size check.
  WireReply full = send("POST /api/v1/operations HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + body);
  EXPECT_EQ(full.status, 401);
  EXPECT_EQ(full.json()["error"], "缺少设备标识");
}

}  // namespace
}  // namespace qv::sync

namespace qv::sync {
namespace {

// Builds a sockaddr_storage holding only an IPv4 family and address, with port zero, for
// peer_allowed. The result of inet_pton is not checked, so every input must be a valid literal.
sockaddr_storage v4(const char* text) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, text, &a.sin_addr);
  return s;
}

// IPv6 counterpart of v4, with the same zeroed port and unchecked parse.
sockaddr_storage v6(const char* text) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, text, &a.sin6_addr);
  return s;
}

// Allowed IPv4 peers are loopback and the private ranges, with 172.16 through 172.31 tested at
// both edges; link-local, shared-address and public IPv4 are refused. For IPv6, loopback and
// fc00::/7 unique-local addresses pass. Link-local, documentation and IPv4-mapped addresses are
// refused, the mapped one even though its embedded address is private.
TEST(SyncFraming, OnlyLocalNetworkPeersAreServed) {
  for (const char* ok : {"10.1.2.3", "127.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.9"})
    EXPECT_TRUE(peer_allowed(v4(ok))) << ok;
  for (const char* no : {"169.254.1.2", "8.8.8.8", "172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1"})
    EXPECT_FALSE(peer_allowed(v4(no))) << no;
  for (const char* ok : {"::1", "fc00::1", "fd12:3456::1"}) EXPECT_TRUE(peer_allowed(v6(ok))) << ok;
  for (const char* no : {"fe80::1", "2001:db8::1", "::ffff:192.168.1.2"}) EXPECT_FALSE(peer_allowed(v6(no))) << no;
}

}  // namespace
}  // namespace qv::sync
