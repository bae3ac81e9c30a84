/*
 * Applies batches of phone operations received on POST /api/v1/operations. The body is parsed into
 * at most 100 operations. Each operation needs a message id of at least 8 bytes. An operation
 * whose id is already in the store's processed list is reported as a duplicate. Any other
 * operation is dispatched through the (entityType, operation) handler table and its id is recorded
 * when it succeeds. Handlers live in one process-wide table behind a shared mutex, and lookups
 * copy the handler out so it runs without the lock.
 */
#include "sync/sync_operations.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "storage/open_workspace.hpp"
#include "sync/class_record_operations.hpp"
#include "sync/record_operations.hpp"
#include "sync/reward_rank_operations.hpp"
#include "sync/work_schedule_operations.hpp"

namespace qv::sync {

namespace {

// register_sync_operation takes this lock exclusively and apply_sync_operation takes it shared.
struct OperationTable {
  std::shared_mutex lock;
  std::map<std::pair<std::string, std::string>, SyncOperationHandler> handlers;
};
OperationTable& operation_table() {
  static OperationTable table;
  return table;
}

// The body as a batch: one JSON object with exactly one "operations" key holding an
// array of at most 100 elements. Other keys are ignored.
std::optional<Json> parse_batch(std::string_view body) {
  if (json::validate(body)) return std::nullopt;
  int operations_keys = 0;
  Json parsed;
  try {
    parsed = Json::parse(
        body.begin(), body.end(),
        [&operations_keys](int depth, Json::parse_event_t event, Json& value) {
          // Counts top-level "operations" keys during parsing, because the parsed object keeps a
          // single value per key; a body carrying the key twice is then rejected below instead of
          // using one of the copies.
          if (event == Json::parse_event_t::key && depth == 1 && value.is_string() &&
              value.get_ref<const std::string&>() == "operations")
            ++operations_keys;
          return true;
        },
        true);
  } catch (...) {
    return std::nullopt;
  }
  // An empty "operations" array passes and yields an empty results list.
  if (!parsed.is_object() || operations_keys != 1) return std::nullopt;
  auto it = parsed.find("operations");
  if (it == parsed.end() || !it->is_array() || it->size() > kMaxBatchOperations) return std::nullopt;
  return std::move(*it);
}

// Echoes messageId when it is a string, otherwise an empty id, so the phone can match the
// rejection to what it sent.
Json invalid_message_result(const Json& operation) {
  std::string id;
  if (operation.is_object())
    if (auto it = operation.find("messageId"); it != operation.end() && it->is_string())
      id = it->get<std::string>();
  return Json{{"error", "消息编号无效"}, {"messageId", id}, {"ok", false}};
}

// A poisoned config lock makes every id count as new.
bool already_processed(MobileSyncState& state, const std::string& message_id) {
  auto guard = state.config_lock.lock();
  if (!guard) return false;
  for (const auto& id : state.config.processed_messages)
    if (id == message_id) return true;
  return false;
}

// A poisoned lock records nothing.
void record_processed(MobileSyncState& state, const std::string& message_id) {
  auto guard = state.config_lock.lock();
  if (!guard) return;
  auto& ids = state.config.processed_messages;
  ids.push_back(message_id);
  while (ids.size() > kMaxProcessedMessages) ids.pop_front();
  (void)save_sync_config(state.config_path, state.config);
}

}  // namespace

void register_sync_operation(std::string entity_type, std::string operation, SyncOperationHandler handler) {
  auto& table = operation_table();
  std::unique_lock lock(table.lock);
  table.handlers[{std::move(entity_type), std::move(operation)}] = std::move(handler);
}

// Example: "  a1 " gives "a1"; "   ", a number, or a missing key give the INVALID_ARGUMENT error.
Result<std::string> required_payload_text(const Json& object, std::string_view key) {
  if (object.is_object())
    if (auto it = object.find(key); it != object.end() && it->is_string()) {
      auto trimmed = text::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  return fail(app_error_with_message("INVALID_ARGUMENT", std::string(key) + "不能为空。", false));
}

std::optional<std::string> optional_payload_text(const Json& object, std::string_view key) {
  if (object.is_object())
    if (auto it = object.find(key); it != object.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Fields are checked in the order entityType, entityId, operation, and the first one that is
// missing or blank decides the error.
Status apply_sync_operation(const std::shared_ptr<MobileSyncState>& state, const Json& operation) {
  auto entity_type = required_payload_text(operation, "entityType");
  if (!entity_type) return fail(entity_type.error());
  auto entity_id = required_payload_text(operation, "entityId");
  if (!entity_id) return fail(entity_id.error());
  auto name = required_payload_text(operation, "operation");
  if (!name) return fail(name.error());
  Json payload;  // null without the key
  if (auto it = operation.find("payload"); it != operation.end()) payload = *it;

  std::shared_ptr<storage::OpenWorkspace> workspace;
  {
    // The workspace pointer is copied under the lock, so the handler runs without holding it and
    // the workspace stays alive for the call even if the state's workspace is replaced meanwhile.
    auto guard = state->workspace_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    workspace = state->workspace;
    if (!workspace) return fail(sync_state_invalid_error());
  }

  SyncOperationHandler handler;
  {
    auto& table = operation_table();
    std::shared_lock lock(table.lock);
    // The handler is copied out so it runs after the shared lock is released.
    if (auto it = table.handlers.find({*entity_type, *name}); it != table.handlers.end()) handler = it->second;
  }
  if (!handler) return fail(app_error("SYNC_OPERATION_UNSUPPORTED", "当前版本不支持该同步操作。", false));
  return handler(*workspace, *entity_id, payload);
}

// Only an unparsable batch gets 400; otherwise the reply is 200 and each operation's outcome is
// one entry of "results", in input order.
IoStatus handle_sync_operations(const std::shared_ptr<MobileSyncState>& state, int connection, std::string_view body) {
  auto operations = parse_batch(body);
  if (!operations)
    return write_json_response(connection, 400, Json{{"error", "同步操作格式无效"}, {"ok", false}});

  Json results = Json::array();
  bool applied_any = false;
  for (const auto& operation : *operations) {
    const Json* id_value = nullptr;
    if (operation.is_object())
      if (auto it = operation.find("messageId"); it != operation.end()) id_value = &*it;
    // The length counts bytes, so "abc1234" (7) is rejected while "abc12345" passes.
    if (!id_value || !id_value->is_string() || id_value->get_ref<const std::string&>().size() < 8) {
      results.push_back(invalid_message_result(operation));
      continue;
    }
    const std::string message_id = id_value->get<std::string>();
    // A duplicate is answered ok without running its handler again.
    if (already_processed(*state, message_id)) {
      results.push_back(Json{{"duplicate", true}, {"messageId", message_id}, {"ok", true}});
      continue;
    }
    // A failed operation is not recorded, so resending it with the same message id tries it again.
    if (auto outcome = apply_sync_operation(state, operation); !outcome) {
      results.push_back(Json{{"error", outcome.error().message}, {"messageId", message_id}, {"ok", false}});
      continue;
    }
    record_processed(*state, message_id);
    applied_any = true;
    results.push_back(Json{{"messageId", message_id}, {"ok", true}});
  }
  // At most one changed event per batch, and only when at least one operation was applied.
  if (applied_any) state->emit_changed("data");
  Json data{{"results", std::move(results)}, {"serverTime", utc_now_text()}};
  return write_json_response(connection, 200, Json{{"data", std::move(data)}, {"ok", true}});
}

// The handler kinds are registered together with the route. The route is reached only after device
// authentication, because handle_sync_request consults the route table only after authenticate
// succeeds.
void register_sync_operation_routes() {
  register_record_operations();
  register_reward_rank_operations();
  register_work_schedule_operations();
  register_class_record_operations();
  register_sync_route("POST", "/api/v1/operations", [](RouteContext& ctx) {
    return handle_sync_operations(ctx.state, ctx.connection, ctx.request.body);
  });
}

}  // namespace qv::sync
