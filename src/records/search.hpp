#pragma once
// The global search over the full-text index the schema's triggers keep: managed files,
// notifications, tasks and meeting records. A query holding a CJK ideograph is answered
// by a substring scan, any other by a ranked full-text match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

struct SearchHit {
  std::string entity_type;
  std::string entity_id;
  std::string title;
  std::string snippet;
  std::string metadata;
};

void write_search_hit(std::string& out, const SearchHit& hit);

inline constexpr std::uint64_t kMaxSearchHits = 100;

Result<std::vector<SearchHit>> search_records(Database& db, std::string_view query,
                                              const std::optional<std::string>& entity_type, std::uint64_t limit);

}  // namespace qv::records
