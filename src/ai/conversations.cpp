/*
 * Stores AI conversations, their messages and a single privacy-consent record in the workspace
 * database through storage::with_connection. Conversations have a status, and only 'active' ones
 * can be listed, updated by save or renamed; trashing only flips the status, while get returns a
 * conversation in any status. Saving runs in one transaction. It checks for an active row with the
 * id, updates it or inserts a new one, then replaces all messages with freshly numbered rows. Both
 * save and rename re-read the conversation with get_ai_conversation so callers receive the stored
 * values.
 */
#include "ai/conversations.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"

namespace qv::ai {

using storage::Connection;
using storage::Row;

namespace {

// The column order must match the indices in conversation_row. The trailing space lets callers
// append a WHERE clause directly.
constexpr const char* kConversationColumns =
    "SELECT id,title,attached_file_name,specialist_id,created_at,updated_at,status FROM ai_saved_conversations ";

// Reads positionally: attached file name and specialist id are nullable, and the other columns are
// required text.
AiSavedConversation conversation_row(Row& r) {
  return AiSavedConversation{r.text(0), r.text(1), r.opt_text(2), r.opt_text(3), r.text(4), r.text(5), r.text(6)};
}

// The file-not-found code is reused for missing conversations.
AppError not_found() { return app_error("FILE_NOT_FOUND", "对话不存在。", false); }

// The closed set of specialist ids that save accepts.
bool is_specialist(std::string_view id) {
  for (const char* known : {"lesson-design", "homeroom-work", "grade-processing", "article-formatting",
                            "document-processing", "resource-organizing"}) {
    if (id == known) return true;
  }
  return false;
}

// A typed search is matched as plain text: "%", "_" and "\" stand for themselves.
std::string like_escape(std::string_view text) {
  // Each LIKE wildcard and the escape character gets a backslash in front of it. For example,
  // "50%_a" becomes "50\%\_a", which matches literally with ESCAPE '\'.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Absent optional fields go through opt_str; keys are camelCase versions of the column names.
void write_conversation(std::string& out, const AiSavedConversation& c) {
  json::ObjectWriter w(out);
  w.str("id", c.id).str("title", c.title).opt_str("attachedFileName", c.attached_file_name);
  w.opt_str("specialistId", c.specialist_id).str("createdAt", c.created_at).str("updatedAt", c.updated_at);
  w.str("status", c.status);
  w.end();
}

void write_message(std::string& out, const AiSavedMessage& m) {
  json::ObjectWriter w(out);
  w.str("id", m.id).str("conversationId", m.conversation_id).str("role", m.role).str("content", m.content);
  w.i64("sequenceNo", m.sequence_no).str("createdAt", m.created_at);
  w.end();
}

Result<std::vector<AiSavedConversation>> list_ai_conversations(storage::Database& db,
                                                               const std::optional<std::string>& query) {
  // No query leaves ?1 NULL and matches every active conversation. An empty query gives '%%',
  // which also matches all of them.
  const std::optional<std::string> pattern = query ? std::optional<std::string>(like_escape(*query)) : std::nullopt;
  return storage::with_connection(db, [&](Connection& c) {
    std::string sql(kConversationColumns);
    // ESCAPE '\' pairs with like_escape. Ties in updated_at have no secondary order.
    sql += "WHERE status='active' AND (?1 IS NULL OR title LIKE '%'||?1||'%' ESCAPE '\\') ORDER BY updated_at DESC";
    return c.query_all(sql, conversation_row, pattern);
  });
}

// There is no status filter, so a trashed conversation is still returned here.
Result<AiSavedConversation> get_ai_conversation(storage::Database& db, std::string_view id) {
  return storage::with_connection(db, [&](Connection& c) -> Result<AiSavedConversation> {
    std::string sql(kConversationColumns);
    sql += "WHERE id=?1";
    auto row = c.query_opt(sql, conversation_row, id);
    if (!row) return fail(row.error());
    if (!*row) return fail(not_found());
    return std::move(**row);
  });
}

// An unknown conversation id gives an empty list rather than FILE_NOT_FOUND. Messages come back in
// sequence_no order.
Result<std::vector<AiSavedMessage>> list_ai_messages(storage::Database& db, std::string_view conversation_id) {
  return storage::with_connection(db, [&](Connection& c) {
    return c.query_all(
        "SELECT id,conversation_id,role,content,sequence_no,created_at FROM ai_saved_messages "
        "WHERE conversation_id=?1 ORDER BY sequence_no",
        [](Row& r) { return AiSavedMessage{r.text(0), r.text(1), r.text(2), r.text(3), r.i64(4), r.text(5)}; },
        conversation_id);
  });
}

Result<AiSavedConversation> save_ai_conversation(storage::Database& db, const std::optional<std::string>& id,
                                                 std::string_view title,
                                                 const std::optional<std::string>& attached_file_name,
                                                 const std::optional<std::string>& specialist_id,
                                                 const ConversationMessages& messages) {
  const std::string trimmed_title(text::trim(title));
  if (trimmed_title.empty()) return fail(app_error("INVALID_ARGUMENT", "对话名称不能为空。", false));
  // Only a bare file name may be stored; any '/' or '\' rejects the save as a privacy violation.
  if (attached_file_name && attached_file_name->find_first_of("/\\") != std::string::npos) {
    return fail(app_error("PRIVACY_VIOLATION", "历史附件只能保存文件名，不能保存路径。", false));
  }
  std::optional<std::string> specialist;
  // A missing or blank specialist id is stored as none. A non-blank one must be in the known set
  // and is stored trimmed.
  if (specialist_id) {
    const std::string_view t = text::trim(*specialist_id);
    if (!t.empty()) {
      if (!is_specialist(t)) return fail(app_error("INVALID_ARGUMENT", "专项助手类型无效。", false));
      specialist = std::string(t);
    }
  }
  // A given id is used as-is and a new id is made otherwise. The one `now` value is used for every
  // timestamp written by this save, messages included.
  const std::string conversation_id = id ? *id : new_id();
  const std::string now = now_timestamp();

  auto saved = storage::with_connection(db, [&](Connection& c) -> Status {
    return c.transaction([&](Connection& tx) -> Status {
      // Only an active row counts as existing, so saving over a trashed conversation's id falls
      // through to the branches below.
      auto exists = tx.query_opt("SELECT 1 FROM ai_saved_conversations WHERE id=?1 AND status='active'",
                                 [](Row& r) { return r.i64(0); }, conversation_id);
      if (!exists) return fail(exists.error());
      // On update, created_at is kept, and all old messages are deleted so the new list fully
      // replaces them.
      if (*exists) {
        auto u = tx.run(
            "UPDATE ai_saved_conversations SET title=?2,attached_file_name=?3,specialist_id=?4,updated_at=?5 "
            "WHERE id=?1",
            conversation_id, trimmed_title, attached_file_name, specialist, now);
        if (!u) return fail(u.error());
        auto d = tx.run("DELETE FROM ai_saved_messages WHERE conversation_id=?1", conversation_id);
        if (!d) return fail(d.error());
      } else if (id) {
        return fail(not_found());
      } else {
        // created_at and updated_at both take ?5, so a new conversation starts with them equal.
        auto i = tx.run(
            "INSERT INTO ai_saved_conversations(id,title,attached_file_name,specialist_id,created_at,updated_at,status) "
            "VALUES(?1,?2,?3,?4,?5,?5,'active')",
            conversation_id, trimmed_title, attached_file_name, specialist, now);
        if (!i) return fail(i.error());
      }
      // The insert is prepared once and reused: bind, step and reset run for each message.
      auto insert = tx.prepare(
          "INSERT INTO ai_saved_messages(id,conversation_id,role,content,sequence_no,created_at) "
          "VALUES(?1,?2,?3,?4,?5,?6)");
      if (!insert) return fail(insert.error());
      std::int64_t n = 0;
      // Any role other than "user" or "assistant" fails the transaction callback partway through.
      // Sequence numbers follow vector order from 0, so three messages get 0, 1 and 2.
      for (const auto& [role, content] : messages) {
        if (role != "user" && role != "assistant") return fail(app_error("INVALID_ARGUMENT", "对话角色无效。", false));
        insert->bind_all(new_id(), conversation_id, role, content, n, now);
        auto step = insert->step();
        if (!step) return fail(step.error());
        if (auto r = insert->reset(); !r) return fail(r.error());
        ++n;
      }
      return {};
    });
  });
  if (!saved) return fail(saved.error());
  // Re-reads the row so the caller gets the stored values, including created_at.
  return get_ai_conversation(db, conversation_id);
}

// Only active conversations can be renamed; zero changed rows means missing or trashed. The title
// is written as given, without the trimming and emptiness check that save applies.
Result<AiSavedConversation> rename_ai_conversation(storage::Database& db, std::string_view id, std::string_view title) {
  auto changed = storage::with_connection(db, [&](Connection& c) {
    return c.run("UPDATE ai_saved_conversations SET title=?2,updated_at=?3 WHERE id=?1 AND status='active'", id,
                 title, now_timestamp());
  });
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found());
  return get_ai_conversation(db, id);
}

// There is no status condition, so trashing an already-trashed conversation still changes a row
// and succeeds.
Status trash_ai_conversation(storage::Database& db, std::string_view id) {
  auto changed = storage::with_connection(db, [&](Connection& c) {
    return c.run("UPDATE ai_saved_conversations SET status='trashed',updated_at=?2 WHERE id=?1", id, now_timestamp());
  });
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found());
  return {};
}

// EXISTS always gives one row holding 0 or 1, so query_one cannot come back empty.
Result<bool> has_ai_privacy_consent(storage::Database& db) {
  return storage::with_connection(db, [&](Connection& c) -> Result<bool> {
    auto v = c.query_one("SELECT EXISTS(SELECT 1 FROM ai_privacy_consent WHERE id=1)", [](Row& r) { return r.i64(0); });
    if (!v) return fail(v.error());
    return *v == 1;
  });
}

// The table holds at most the row with id 1. Recording consent again overwrites both the time and
// the version.
Status record_ai_privacy_consent(storage::Database& db, std::string_view version) {
  const std::string now = now_timestamp();
  auto r = storage::with_connection(db, [&](Connection& c) {
    return c.run(
        "INSERT INTO ai_privacy_consent(id,consented_at,version) VALUES(1,?1,?2) "
        "ON CONFLICT(id) DO UPDATE SET consented_at=excluded.consented_at,version=excluded.version",
        now, version);
  });
  if (!r) return fail(r.error());
  return {};
}

}  // namespace qv::ai
