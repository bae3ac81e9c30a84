#pragma once
// Saved AI conversations and the AI privacy consent in the workspace database.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"

namespace qv::ai {

struct AiSavedConversation {
  std::string id;
  std::string title;
  std::optional<std::string> attached_file_name;
  std::optional<std::string> specialist_id;
  std::string created_at;
  std::string updated_at;
  std::string status;
};

struct AiSavedMessage {
  std::string id;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::int64_t sequence_no = 0;
  std::string created_at;
};

using ConversationMessages = std::vector<std::pair<std::string, std::string>>;  // (role, content)

void write_conversation(std::string& out, const AiSavedConversation& c);
void write_message(std::string& out, const AiSavedMessage& m);

// Active conversations, newest update first; the query is a substring of the title.
Result<std::vector<AiSavedConversation>> list_ai_conversations(storage::Database& db,
                                                               const std::optional<std::string>& query);
Result<AiSavedConversation> get_ai_conversation(storage::Database& db, std::string_view id);
Result<std::vector<AiSavedMessage>> list_ai_messages(storage::Database& db, std::string_view conversation_id);
// Without an id: a new conversation. With one: replaces that active conversation's
// fields and all its messages, or FILE_NOT_FOUND.
Result<AiSavedConversation> save_ai_conversation(storage::Database& db, const std::optional<std::string>& id,
                                                 std::string_view title,
                                                 const std::optional<std::string>& attached_file_name,
                                                 const std::optional<std::string>& specialist_id,
                                                 const ConversationMessages& messages);
Result<AiSavedConversation> rename_ai_conversation(storage::Database& db, std::string_view id, std::string_view title);
Status trash_ai_conversation(storage::Database& db, std::string_view id);

Result<bool> has_ai_privacy_consent(storage::Database& db);
Status record_ai_privacy_consent(storage::Database& db, std::string_view version);

}  // namespace qv::ai
