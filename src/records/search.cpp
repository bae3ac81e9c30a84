#include "records/search.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "records/search_query.hpp"

namespace qv::records {

namespace {

// Shared by both statements: the four searchable kinds, the kind filter, and never the
// teacher's avatar picture.
#define QV_SQL_FILTER                                                \
  "entity_type IN ('file','notification','task','meetingResearch') " \
  "AND (?2 IS NULL OR entity_type=?2) "                              \
  "AND NOT (entity_type='file' AND entity_id IN "                    \
  "(SELECT id FROM file_records WHERE owner_type='personal_avatar'))"

SearchHit hit_from_row(Row& r) { return SearchHit{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)}; }

}  // namespace

void write_search_hit(std::string& out, const SearchHit& h) {
  json::ObjectWriter w(out);
  w.str("entityType", h.entity_type)
      .str("entityId", h.entity_id)
      .str("title", h.title)
      .str("snippet", h.snippet)
      .str("metadata", h.metadata);
  w.end();
}

Result<std::vector<SearchHit>> search_records(Database& db, std::string_view query,
                                              const std::optional<std::string>& entity_type, std::uint64_t limit) {
  if (text::is_blank(query)) return fail(invalid_argument("搜索内容不能为空。"));
  const auto effective = static_cast<std::int64_t>(std::min(limit, kMaxSearchHits));

  if (has_cjk_ideograph(query)) {
    // The typed text is matched literally: its '%', '_' and '\' are escaped.
    const std::string pattern = like_escape(query);
    auto c = db.lock();
    if (!c) return fail(c.error());
    return c->query_all(
        "SELECT entity_type, entity_id, title, substr(body,1,160), metadata FROM search_index "
        "WHERE (title LIKE '%'||?1||'%' ESCAPE '\\' OR body LIKE '%'||?1||'%' ESCAPE '\\' "
        "OR metadata LIKE '%'||?1||'%' ESCAPE '\\') AND " QV_SQL_FILTER " ORDER BY rowid LIMIT ?3",
        hit_from_row, pattern, entity_type, effective);
  }

  // Every typed term is a quoted FTS5 string, so no text is read as query syntax.
  const std::string expression = fts5_match_expression(query);
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_all(
      "SELECT entity_type, entity_id, title, snippet(search_index,3,'‹','›','…',16), metadata FROM search_index "
      "WHERE search_index MATCH ?1 AND " QV_SQL_FILTER " ORDER BY bm25(search_index,1.0,0.0,5.0,1.0,0.5) LIMIT ?3",
      hit_from_row, expression, entity_type, effective);
}

}  // namespace qv::records
