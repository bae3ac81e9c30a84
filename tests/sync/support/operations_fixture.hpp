#pragma once
// A paired phone that posts operation batches to the running server.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync::testing {

class OperationsFixture : public SyncFixture {
 public:
  OperationsFixture() { secret_ = pair_phone("phone-ops-1"); }

  WireReply post_body(const std::string& body) {
    return send(request_text("POST", "/api/v1/operations", device_headers("phone-ops-1", secret_), body));
  }
  // The results of a valid batch.
  Json post(const Json& operations) {
    WireReply reply = post_body(Json{{"operations", operations}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"]["results"];
  }
  // The result of one operation sent alone under a fresh message id.
  Json apply(const std::string& entity_type, const std::string& entity_id, const std::string& operation,
             const Json& payload = nullptr) {
    Json op{{"messageId", "message-" + std::to_string(++sent_)},
            {"entityType", entity_type},
            {"entityId", entity_id},
            {"operation", operation}};
    if (!payload.is_null()) op["payload"] = payload;
    Json results = post(Json::array({op}));
    return results.is_array() && results.size() == 1 ? results[0] : Json();
  }
  // The error message of that operation, or "" when it was applied.
  std::string error_of(const std::string& entity_type, const std::string& entity_id, const std::string& operation,
                       const Json& payload = nullptr) {
    Json result = apply(entity_type, entity_id, operation, payload);
    if (result.value("ok", false)) return "";
    return result.value("error", "<no error>");
  }

  // The "data" notices sent since the phone was paired.
  std::size_t data_events() const {
    std::size_t n = 0;
    for (const auto& payload : sync_events()) n += payload == "\"data\"";
    return n;
  }

  std::string secret_;
  int sent_ = 0;
};

}  // namespace qv::sync::testing
