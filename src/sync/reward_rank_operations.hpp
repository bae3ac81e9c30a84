#pragma once
// The phone's operations on the point-reward catalogue of a class (in the homeroom
// document) and on the manual rank of a class in one exam (in the grade book).
#include <cstdint>
#include <string>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv::sync {

// Registers point_reward create/update/delete and grades_class_rank set.
void register_reward_rank_operations();

struct PointRewardInput {
  std::string name;  // trimmed, not empty
  std::int64_t cost = 0;  // at least 1
  std::string note;  // trimmed, maybe empty
};
// payload.record of a reward create or update.
Result<PointRewardInput> read_point_reward_input(const Json& record);

// The class's pointRewards array for change in place; a missing or non-array value is
// replaced by an empty array first. A class that is not an object: CLASS_DATA_INVALID.
Result<Json*> class_point_rewards(Json& class_object);

}  // namespace qv::sync
