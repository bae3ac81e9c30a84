/*
 * Tests the desktop side of phone pairing through SyncFixture, which starts the server, runs
 * commands through ok and err, and sends raw HTTP pair requests. The helpers derive a hex digest,
 * a six-digit confirmation code and a per-device secret. A pairing runs in three steps:
 * pairing_start, then POST /api/v1/pair with the temporary token, then pairing_confirm by device
 * id, after which the derived secret authenticates other routes. Some tests take session_lock or
 * config_lock on the live server to force expiry or to hold requests back, so the order in which
 * those locks are taken and released shapes what the checks see.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "sync/pairing.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync {
namespace {

using testing::request_text;
using testing::SyncFixture;
using testing::WireReply;

using Pairing = SyncFixture;

// Collects every `"letters":` match in text order, so it depends on compact output with no space
// before the colon. Nested objects are scanned too, so their keys appear among the outer ones.
std::vector<std::string> keys_of(const std::string& compact_object) {
  // Keys of a flat object, in the order they are written.
  std::vector<std::string> out;
  // Only ASCII letters are matched, so a key containing digits, underscores or hyphens is skipped
  // without any error.
  std::regex key(R"re("([A-Za-z]+)":)re");
  for (auto it = std::sregex_iterator(compact_object.begin(), compact_object.end(), key); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(PairingCodes, CodesAndSecretsFollowTheDigest) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 0xba7816bf = 3128432319; modulo 1,000,000 = 432319.
  EXPECT_EQ(confirmation_code_for("abc"), "432319");
  EXPECT_EQ(device_secret("tok", "phone-01"), sha256_hex("tok:phone-01"));
  // A digest whose leading number is small after the modulo keeps its leading zeros.
  int found = 0;
  // Tries tokens t0, t1, … until three codes start with '0', up to 2000 tries. Each code must be
  // six digits and equal to the first eight hex digits, read as a number, modulo 1,000,000. For
  // example, a leading number of 1,000,042 gives 42, which is written as "000042".
  for (int i = 0; i < 2000 && found < 3; ++i) {
    const std::string token = "t" + std::to_string(i);
    const std::string code = confirmation_code_for(token);
    ASSERT_EQ(code.size(), 6u);
    ASSERT_TRUE(std::all_of(code.begin(), code.end(), ::isdigit));
    const std::string hex = sha256_hex(token).substr(0, 8);
    // stoul drops the leading zeros, so this compares numbers only; the padding itself is checked
    // by the size assertion above and by the count of codes that start with '0'.
    EXPECT_EQ(std::stoul(code), std::stoul(hex, nullptr, 16) % 1000000) << token;
    if (code[0] == '0') ++found;
  }
  // The test fails if fewer than three zero-led codes turn up within the 2000 tokens.
  EXPECT_EQ(found, 3);
}

TEST_F(Pairing, AFullPairingFromQrCodeToAnAuthenticatedRequest) {
  Json status = ok("mobile_sync_pairing_start");
  const std::string payload_text = status["pairingPayload"].get<std::string>();
  // The payload's keys come out in alphabetical order, unlike the status record checked further
  // down.
  EXPECT_EQ(keys_of(payload_text),
            (std::vector<std::string>{"computerName", "desktopDeviceId", "desktopIp", "port", "protocolVersion",
                                      "publicKeyFingerprint", "temporaryToken", "tokenExpiresAt"}));
  const Json payload = Json::parse(payload_text);
  const std::string token = payload["temporaryToken"];
  // Sixty-four lowercase hex characters, the same shape as a sha256_hex digest.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(payload["desktopIp"], "127.0.0.1");
  EXPECT_EQ(payload["port"], port());
  EXPECT_EQ(payload["computerName"], "教研室电脑");
  // The fingerprint is the digest of the desktop device id, so a phone can recompute it from the
  // payload itself.
  EXPECT_EQ(payload["publicKeyFingerprint"], sha256_hex(payload["desktopDeviceId"].get<std::string>()));
  EXPECT_EQ(payload["tokenExpiresAt"], status["pairingExpiresAt"]);
  EXPECT_EQ(status["confirmationCode"], confirmation_code_for(token));
  EXPECT_EQ(status["desktopDeviceId"], payload["desktopDeviceId"]);
  EXPECT_EQ(load_sync_config(config_path()).desktop_device_id, payload["desktopDeviceId"])
      << "the store is on disk before a phone sees its id";

  // The status record's keys in declared order.
  std::string written;
  // Builds the status record directly from the server and serialises it, so the keys can be
  // checked in the order they are written rather than through Json.
  append_mobile_sync_status(written, build_sync_status(*server(), std::nullopt));
  EXPECT_EQ(keys_of(written),
            (std::vector<std::string>{"active", "lanIp", "port", "computerName", "desktopDeviceId", "pairingPayload",
                                      "pairingExpiresAt", "confirmationCode", "pendingDevice", "pairedDevices",
                                      "error"}));
  // With no phone yet, the three trailing fields are null, an empty array and null.
  EXPECT_TRUE(written.ends_with(R"("pendingDevice":null,"pairedDevices":[],"error":null})")) << written;

  // The id and name carry outer spaces and there is an unknown key. The pair is still accepted,
  // and the status later shows both values trimmed.
  WireReply reply = pair(token, {{"deviceId", "  phone-01  "}, {"deviceName", " 王老师的手机 "}, {"extra", 1}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json data = reply.json()["data"];
  // Because keys_of also scans nested objects, the fields inside "data" appear between "data" and
  // "ok".
  EXPECT_EQ(keys_of(reply.body), (std::vector<std::string>{"data", "computerName", "confirmationCode", "desktopDeviceId",
                                                           "protocolVersion", "serverTime", "workspaceName", "ok"}));
  EXPECT_EQ(data["confirmationCode"], status["confirmationCode"]);
  EXPECT_EQ(data["workspaceName"], "Quorvane Work");
  EXPECT_EQ(data["protocolVersion"], "qv-lan-sync/1.0");
  // Neither the temporary token nor the secret derived from it may appear in the reply body.
  EXPECT_EQ(reply.body.find(token), std::string::npos) << "no token or secret in the reply";
  EXPECT_EQ(reply.body.find(device_secret(token, "phone-01")), std::string::npos);

  // Once a phone is pending, the QR payload is withdrawn but the confirmation code stays visible
  // until confirm.
  Json pending = ok("mobile_sync_status");
  EXPECT_EQ(pending["pendingDevice"], Json({{"deviceId", "phone-01"}, {"name", "王老师的手机"}}));
  EXPECT_EQ(pending["pairingPayload"], nullptr);
  EXPECT_EQ(pending["confirmationCode"], status["confirmationCode"]);

  // Confirm does not trim the id: " phone-01" is refused as a mismatch, and the pending phone is
  // kept for the correct confirm that follows.
  Json mismatch = err("mobile_sync_pairing_confirm", {{"deviceId", " phone-01"}});
  EXPECT_EQ(mismatch["code"], "DEVICE_MISMATCH");
  EXPECT_EQ(mismatch["message"], "待确认手机已变化，请重新核对。");

  // A successful confirm clears both the pending device and the code.
  Json paired = ok("mobile_sync_pairing_confirm", {{"deviceId", "phone-01"}});
  EXPECT_EQ(paired["pendingDevice"], nullptr);
  EXPECT_EQ(paired["confirmationCode"], nullptr);
  ASSERT_EQ(paired["pairedDevices"].size(), 1u);
  const Json device = paired["pairedDevices"][0];
  std::string written_paired;
  append_mobile_sync_status(written_paired, build_sync_status(*server(), std::nullopt));
  // Checks the raw text so that the field order deviceId, name, pairedAt is also fixed.
  EXPECT_NE(written_paired.find(R"("pairedDevices":[{"deviceId":"phone-01","name":"王老师的手机","pairedAt":")"),
            std::string::npos)
      << written_paired;
  EXPECT_FALSE(device.contains("secret"));
  // A newly paired entry starts with lastSeenAt equal to pairedAt.
  EXPECT_EQ(device["pairedAt"], device["lastSeenAt"]);
  // Event payloads are stored as JSON text, which is why the expected strings include quotes.
  EXPECT_EQ(sync_events(), (std::vector<std::string>{"\"pending\"", "\"paired\""}));

  const SyncConfig stored = load_sync_config(config_path());
  ASSERT_EQ(stored.devices.size(), 1u);
  EXPECT_EQ(stored.devices[0].secret, device_secret(token, "phone-01"));
  // With nothing pending any more, a repeated confirm gets PAIRING_NOT_PENDING.
  EXPECT_EQ(err("mobile_sync_pairing_confirm", {{"deviceId", "phone-01"}})["code"], "PAIRING_NOT_PENDING");

  // The phone's derived secret opens the other routes.
  WireReply authed = send(request_text("GET", "/api/v1/nowhere",
                                       SyncFixture::device_headers("phone-01", device_secret(token, "phone-01"))));
  // A 404 rather than a refusal shows that the device headers were accepted and the request
  // reached routing.
  EXPECT_EQ(authed.status, 404);
}

TEST_F(Pairing, PairRequestsAreRefusedInOrder) {
  const std::string token = start_pairing();
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string error;
  };
  // Malformed or mistyped bodies share one message. An id shorter than eight bytes after trimming,
  // or a name that is blank after trimming (an ideographic space counts as blank), gets the other
  // message. "abcdefgh" is accepted elsewhere in these tests.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "配对信息无效"},
      {"an array", "[]", 400, "配对信息无效"},
      {"number id", R"({"deviceId":12345678,"deviceName":"n"})", 400, "配对信息无效"},
      {"no name", R"({"deviceId":"phone-001"})", 400, "配对信息无效"},
      {"seven bytes after trim", R"({"deviceId":"  abcdefg  ","deviceName":"n"})", 400, "设备名称或标识无效"},
      {"blank name", R"({"deviceId":"abcdefgh","deviceName":" \u3000\t"})", 400, "设备名称或标识无效"},
  };
  for (const auto& c : cases) {
    // The token travels in the query string, and no extra headers are sent.
    WireReply r = send(request_text("POST", "/api/v1/pair?token=" + token, "", c.body));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.json(), Json({{"error", c.error}, {"ok", false}})) << c.what;
  }
  // Flips the first hex digit so the token keeps its shape but no longer matches.
  const std::string other = (token[0] == '0' ? "1" : "0") + token.substr(1);
  EXPECT_EQ(pair(other, {{"deviceId", "abcdefgh"}, {"deviceName", "n"}}).json()["error"],
            "配对二维码已失效");
  EXPECT_EQ(ok("mobile_sync_status")["pendingDevice"], nullptr) << "refusals change nothing";

  // The second equal to expiresAt is already too late.
  {
    // Sets the expiry to the current second under session_lock. The scope releases the lock before
    // the request is sent.
    auto s = server();
    auto guard = s->session_lock.lock();
    s->session->expires_at = unix_now_seconds();
  }
  WireReply late = pair(token, {{"deviceId", "abcdefgh"}, {"deviceName", "n"}});
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(late.json()["error"], "配对二维码已失效");
  EXPECT_EQ(ok("mobile_sync_status")["confirmationCode"], nullptr) << "an expired session shows nothing";

  // After cancel there is no session at all, which produces a different error text than an expired
  // session.
  ok("mobile_sync_pairing_cancel");
  WireReply none = pair(token, {{"deviceId", "abcdefgh"}, {"deviceName", "n"}});
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.json()["error"], "电脑端未开启配对");
  // None of the refused or late attempts emitted an event.
  EXPECT_TRUE(sync_events().empty());
}

TEST_F(Pairing, AConsumedTokenMatchesNothingAndThePendingPhoneStays) {
  const std::string token = start_pairing();
  ASSERT_EQ(pair(token, {{"deviceId", "abcdefgh"}, {"deviceName", "第一台"}}).status, 200);
  // Tries the consumed token, a wrong one, an empty value and no query at all. All four get the
  // same 403.
  for (const std::string& query : std::vector<std::string>{"token=" + token, "token=other", "token=", ""}) {
    WireReply r = send(request_text("POST", "/api/v1/pair" + (query.empty() ? "" : "?" + query), "",
                                    R"({"deviceId":"second-phone","deviceName":"第二台"})"));
    EXPECT_EQ(r.status, 403) << query;
    EXPECT_EQ(r.json()["error"], "配对二维码已失效") << query;
  }
  // The refusals leave the first pending phone in place.
  EXPECT_EQ(ok("mobile_sync_status")["pendingDevice"]["deviceId"], "abcdefgh");

  // A new start drops the pending phone.
  start_pairing();
  EXPECT_EQ(err("mobile_sync_pairing_confirm", {{"deviceId", "abcdefgh"}})["code"], "PAIRING_NOT_PENDING");
}

TEST_F(Pairing, NamesAreCutToEightyCharactersAndPendingPhonesConfirmAfterExpiry) {
  const std::string token = start_pairing();
  std::string name;
  // One hundred copies of a three-byte UTF-8 character; the stored name keeps eighty of them, so
  // the cut counts characters, not bytes.
  for (int i = 0; i < 100; ++i) name += "手";
  ASSERT_EQ(pair(token, {{"deviceId", "phone-xyz"}, {"deviceName", name}}).status, 200);
  {
    auto s = server();
    auto guard = s->session_lock.lock();
    // Moves the expiry far into the past. The status then hides the pending phone, yet confirm
    // still succeeds, so confirm does not check the expiry.
    s->session->expires_at = 1;
  }
  Json hidden = ok("mobile_sync_status");
  EXPECT_EQ(hidden["pendingDevice"], nullptr) << "past expiresAt the status shows no pairing data";
  Json paired = ok("mobile_sync_pairing_confirm", {{"deviceId", "phone-xyz"}});
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "手";
  EXPECT_EQ(paired["pairedDevices"][0]["name"], eighty);
}

TEST_F(Pairing, ConfirmingAPairedIdUpdatesItsEntry) {
  pair_phone("phone-aaaa", "旧名字");
  const std::string other_secret = pair_phone("phone-bbbb", "另一台");
  const std::string token = start_pairing();
  // Pairing an id that is already paired replaces its name and secret in place and keeps its
  // position at index 0. The other phone's entry and secret stay unchanged.
  ASSERT_EQ(pair(token, {{"deviceId", "phone-aaaa"}, {"deviceName", "新名字"}}).status, 200);
  Json paired = ok("mobile_sync_pairing_confirm", {{"deviceId", "phone-aaaa"}});
  ASSERT_EQ(paired["pairedDevices"].size(), 2u);
  EXPECT_EQ(paired["pairedDevices"][0]["name"], "新名字");
  EXPECT_EQ(paired["pairedDevices"][1]["deviceId"], "phone-bbbb");
  const SyncConfig stored = load_sync_config(config_path());
  EXPECT_EQ(stored.devices[0].secret, device_secret(token, "phone-aaaa"));
  EXPECT_EQ(stored.devices[1].secret, other_secret);
}

TEST_F(Pairing, CommandErrorsWithoutAServerOrDevice) {
  Json status = ok("mobile_sync_status");
  // Before any server exists, the status is all nulls, with an empty desktop id and an empty
  // device list.
  EXPECT_EQ(status, Json({{"active", false}, {"lanIp", nullptr}, {"port", nullptr}, {"computerName", "教研室电脑"},
                          {"desktopDeviceId", ""}, {"pairingPayload", nullptr}, {"pairingExpiresAt", nullptr},
                          {"confirmationCode", nullptr}, {"pendingDevice", nullptr},
                          {"pairedDevices", Json::array()}, {"error", nullptr}}));
  // Cancel without a server changes nothing and returns the same status.
  EXPECT_EQ(ok("mobile_sync_pairing_cancel"), status);
  for (const char* name : {"mobile_sync_pairing_confirm", "mobile_sync_device_remove"}) {
    Json e = err(name, {{"deviceId", "x"}});
    EXPECT_EQ(e["code"], "SYNC_NOT_ACTIVE") << name;
    EXPECT_EQ(e["message"], "手机联动尚未开启。");
    EXPECT_EQ(e["retryable"], true);
  }

  // Cancel after start keeps the server active and only withdraws the pairing data.
  Json started = ok("mobile_sync_pairing_start");
  Json cancelled = ok("mobile_sync_pairing_cancel");
  EXPECT_EQ(cancelled["active"], true);
  EXPECT_EQ(cancelled["pairingPayload"], nullptr);
  EXPECT_EQ(cancelled["confirmationCode"], nullptr);
  EXPECT_EQ(err("mobile_sync_pairing_confirm", {{"deviceId", "x"}})["message"], "没有等待确认的手机。");

  pair_phone("phone-keep");
  // Keeps the file's bytes so the test can show that a failed remove leaves the store untouched.
  const std::string before = testing::read_file(config_path());
  Json missing = err("mobile_sync_device_remove", {{"deviceId", "phone-other"}});
  EXPECT_EQ(missing["code"], "DEVICE_NOT_FOUND");
  EXPECT_EQ(missing["message"], "未找到该配对设备。");
  EXPECT_EQ(testing::read_file(config_path()), before) << "the store file is not written";
  Json removed = ok("mobile_sync_device_remove", {{"deviceId", "phone-keep"}});
  EXPECT_EQ(removed["pairedDevices"], Json::array());
  EXPECT_EQ(removed["active"], true) << "removing the last phone leaves the server running";
  EXPECT_TRUE(load_sync_config(config_path()).devices.empty());

  // Without an open workspace pairing cannot start.
  (void)app::replace_workspace(*state_, nullptr);
  EXPECT_EQ(err("mobile_sync_pairing_start")["code"], "WORKSPACE_NOT_INITIALIZED");
}

TEST_F(Pairing, OfTwoSimultaneousPairRequestsExactlyOneIsAccepted) {
  {
    // Both requests pass the first look at the session and wait on the config lock;
    // once it is free, only one of them may take the token.
    const std::string token = start_pairing();
    std::vector<WireReply> replies(2);
    std::vector<std::thread> threads;
    {
      // While config_lock is held, both threads pass the session check and then block. The 300 ms
      // sleep gives both of them time to reach the lock before the scope ends and releases it.
      auto s = server();
      auto held = s->config_lock.lock();
      for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
          replies[i] = pair(token, {{"deviceId", "phone-" + std::to_string(2000 + i)}, {"deviceName", "n"}});
        });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (auto& t : threads) t.join();
    const int accepted = (replies[0].status == 200) + (replies[1].status == 200);
    EXPECT_EQ(accepted, 1);
    // The refused reply is whichever of the two did not get 200.
    const WireReply& refused = replies[0].status == 200 ? replies[1] : replies[0];
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json()["error"], "配对状态已变化，请刷新二维码");
  }
  // Ten rounds of six unsynchronised requests. Exactly one may succeed; the rest may see the token
  // already consumed (403) or lose the race after the first check (409).
  for (int round = 0; round < 10; ++round) {
    const std::string token = start_pairing();
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] {
        statuses[i] = pair(token, {{"deviceId", "phone-" + std::to_string(1000 + i)}, {"deviceName", "n"}}).status;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << "round " << round;
    for (int s : statuses) EXPECT_TRUE(s == 200 || s == 403 || s == 409) << s;
  }
}

}  // namespace
}  // namespace qv::sync
