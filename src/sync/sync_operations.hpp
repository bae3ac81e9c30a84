#pragma once
// The phone's operations batch: POST /api/v1/operations. Each operation carries a
// message id that makes a resent operation harmless; the applied ids are kept in the
// device store. Handlers are looked up by (entityType, operation) in one table.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sync/sync_server.hpp"

namespace qv::storage {
struct OpenWorkspace;
}

namespace qv::sync {

inline constexpr std::size_t kMaxBatchOperations = 100;
inline constexpr std::size_t kMaxProcessedMessages = 2000;

// One operation's handler: the workspace, the trimmed entityId and the payload (null
// when the phone sent none).
using SyncOperationHandler =
    std::function<Status(const storage::OpenWorkspace& workspace, std::string_view entity_id, const Json& payload)>;

// Adds (or replaces) the handler of one (entityType, operation) pair.
void register_sync_operation(std::string entity_type, std::string operation, SyncOperationHandler handler);

// object[key] trimmed of Unicode white space when it is a JSON text that is not blank;
// otherwise INVALID_ARGUMENT "{key}不能为空。".
Result<std::string> required_payload_text(const Json& object, std::string_view key);
// object[key] exactly as sent when it is a JSON text; anything else counts as absent.
std::optional<std::string> optional_payload_text(const Json& object, std::string_view key);

// Checks one operation and runs its handler.
Status apply_sync_operation(const std::shared_ptr<MobileSyncState>& state, const Json& operation);

// Serves the batch for an authenticated phone and writes the whole reply.
IoStatus handle_sync_operations(const std::shared_ptr<MobileSyncState>& state, int connection, std::string_view body);

// Registers the operations route and the handlers of every operation kind.
void register_sync_operation_routes();

}  // namespace qv::sync
