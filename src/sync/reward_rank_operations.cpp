/*
 * Handlers for phone operations on a class's point rewards in the homeroom document and on a
 * class's manual rank in one exam of the grades document. Each handler loads the whole JSON
 * document and locates the target through pointers into it. It edits in place, stamps updatedAt
 * and saves the whole document back. All four are registered through
 * serialised_document_operation.
 */
#include "sync/reward_rank_operations.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "storage/open_workspace.hpp"
#include "sync/document_operations.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

namespace {

using storage::OpenWorkspace;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// A reward's cost: integers as they are (saturating above the signed 64-bit range),
// fractions rounded half away from zero (saturating), anything else 0.
std::int64_t cost_of(const Json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("cost");
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double rounded = std::round(it->get<double>());
    if (std::isnan(rounded)) return 0;
    if (rounded >= 9223372036854775808.0) return kInt64Max;
    if (rounded < -9223372036854775808.0) return kInt64Min;
    return static_cast<std::int64_t>(rounded);
  }
  return 0;
}

// class_object and rewards point inside document, so they stay usable only while the document's
// structure around them is not replaced.
struct RewardTarget {
  Json document;
  Json* class_object = nullptr;
  Json* rewards = nullptr;
};

// classId, the homeroom document, the class (strict lookup) and its reward list.
Result<RewardTarget> load_reward_target(const OpenWorkspace& ws, const std::string& class_id) {
  RewardTarget target;
  auto document = load_homeroom_document(ws);
  if (!document) return fail(document.error());
  target.document = std::move(*document);
  auto found = find_class(target.document, class_id, ClassLookup::strict);
  if (!found) return fail(found.error());
  target.class_object = *found;
  auto rewards = class_point_rewards(*target.class_object);
  if (!rewards) return fail(rewards.error());
  target.rewards = *rewards;
  return target;
}

Result<PointRewardInput> read_reward_payload(const Json& payload) {
  if (!payload_has(payload, "record")) return fail(invalid_argument("奖励内容缺失。"));
  return read_point_reward_input(payload["record"]);
}

// A reward whose id already exists is left as is, but the class's updatedAt is still stamped and
// the document saved. Repeating a create is therefore harmless. New rewards go to the front of the
// list, and an empty note is stored as null.
Status create_point_reward(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto input = read_reward_payload(payload);
  if (!input) return fail(input.error());
  auto target = load_reward_target(ws, *class_id);
  if (!target) return fail(target.error());
  if (!contains_entry_id(*target->rewards, entity_id)) {
    const std::string now = utc_now_text();
    Json reward{{"archivedAt", nullptr},
                {"cost", input->cost},
                {"createdAt", now},
                {"id", std::string(entity_id)},
                {"name", input->name},
                {"note", input->note.empty() ? Json(nullptr) : Json(input->note)},
                {"updatedAt", now}};
    target->rewards->insert(target->rewards->begin(), std::move(reward));
  }
  (*target->class_object)["updatedAt"] = utc_now_text();
  return save_document(ws, kHomeroomDocument, target->document);
}

// Name and cost are overwritten and an empty note removes the key. archivedAt is not touched. An
// unknown id fails with record-not-found.
Status update_point_reward(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto input = read_reward_payload(payload);
  if (!input) return fail(input.error());
  auto target = load_reward_target(ws, *class_id);
  if (!target) return fail(target.error());
  Json* reward = find_entry_by_id(*target->rewards, entity_id);
  if (!reward) return fail(record_not_found("该奖励不存在。"));
  (*reward)["name"] = input->name;
  (*reward)["cost"] = input->cost;
  if (input->note.empty())
    reward->erase("note");
  else
    (*reward)["note"] = input->note;
  (*reward)["updatedAt"] = utc_now_text();
  (*target->class_object)["updatedAt"] = utc_now_text();
  return save_document(ws, kHomeroomDocument, target->document);
}

// Registered as the "delete" action: the reward stays in the list and gets an archivedAt time.
// Archiving again overwrites that time. No record payload is read.
Status archive_point_reward(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto target = load_reward_target(ws, *class_id);
  if (!target) return fail(target.error());
  Json* reward = find_entry_by_id(*target->rewards, entity_id);
  if (!reward) return fail(record_not_found("该奖励不存在。"));
  const std::string now = utc_now_text();
  (*reward)["archivedAt"] = now;
  (*reward)["updatedAt"] = now;
  (*target->class_object)["updatedAt"] = utc_now_text();
  return save_document(ws, kHomeroomDocument, target->document);
}

// The rank of the payload: nothing to remove the manual rank, else 1 to 999.
Result<std::optional<std::int64_t>> read_rank(const Json& payload) {
  const Json rank = payload_value(payload, "rank");
  if (rank.is_null()) return std::optional<std::int64_t>{};
  std::int64_t value = 0;
  if (rank.is_number_unsigned()) {
    const auto unsigned_value = rank.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(kInt64Max)) return fail(invalid_argument("班级排名必须是整数。"));
    value = static_cast<std::int64_t>(unsigned_value);
  } else if (rank.is_number_integer()) {
    value = rank.get<std::int64_t>();
  } else {
    return fail(invalid_argument("班级排名必须是整数。"));
  }
  if (value < 1 || value > 999) return fail(invalid_argument("班级排名需在 1–999 内。"));
  return std::optional<std::int64_t>(value);
}

// When no grades document is stored, the default has an empty exams list, so the exam lookup then
// fails with record-not-found.
Status set_grades_class_rank(const OpenWorkspace& ws, std::string_view, const Json& payload) {
  auto exam_id = required_payload_text(payload, "examId");
  if (!exam_id) return fail(exam_id.error());
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto rank = read_rank(payload);
  if (!rank) return fail(rank.error());

  auto stored = load_document(ws, kGradesDocument);
  if (!stored) return fail(stored.error());
  Json document = *stored ? std::move(**stored) : Json{{"schemaVersion", 3}, {"exams", Json::array()}};
  Json* exams = nullptr;
  if (document.is_object())
    if (auto it = document.find("exams"); it != document.end() && it->is_array()) exams = &*it;
  if (!exams) return fail(app_error("GRADES_DATA_INVALID", "电脑端成绩数据无效。", false));
  Json* exam = find_entry_by_id(*exams, *exam_id);
  if (!exam) return fail(record_not_found("该考试不存在。"));
  auto classes = exam->find("classes");
  if (classes == exam->end() || !classes->is_array())
    return fail(app_error("GRADES_DATA_INVALID", "考试班级列表无效。", false));
  Json* exam_class = find_entry_by_id(*classes, *class_id);
  if (!exam_class) return fail(record_not_found("该考试班级不存在。"));
  // The exam's updatedAt is stamped, not the exam class's.
  if (*rank)
    (*exam_class)["manualRank"] = **rank;
  else
    exam_class->erase("manualRank");
  (*exam)["updatedAt"] = utc_now_text();
  return save_document(ws, kGradesDocument, document);
}

}  // namespace

// A missing or non-string name fails with "name不能为空" and an all-blank one with the reward-name
// message. A missing cost reads as 0 and so is rejected like any cost below 1.
Result<PointRewardInput> read_point_reward_input(const Json& record) {
  PointRewardInput input;
  const Json* name = nullptr;
  if (record.is_object())
    if (auto it = record.find("name"); it != record.end() && it->is_string()) name = &*it;
  if (!name) return fail(invalid_argument("name不能为空。"));
  input.name = std::string(text::trim(name->get_ref<const std::string&>()));
  if (input.name.empty()) return fail(invalid_argument("奖励名称不能为空。"));
  input.cost = cost_of(record);
  if (input.cost < 1) return fail(invalid_argument("兑换积分必须大于 0。"));
  if (auto note = optional_payload_text(record, "note")) input.note = std::string(text::trim(*note));
  return input;
}

// When the key is missing or not an array, it is looked up again after the empty array is
// assigned, so the returned pointer refers to that new array.
Result<Json*> class_point_rewards(Json& class_object) {
  if (!class_object.is_object()) return fail(app_error("CLASS_DATA_INVALID", "班级数据无效。", false));
  auto it = class_object.find("pointRewards");
  if (it == class_object.end() || !it->is_array()) {
    class_object["pointRewards"] = Json::array();
    it = class_object.find("pointRewards");
  }
  return &*it;
}

// The phone's "delete" maps to archiving, not removal.
void register_reward_rank_operations() {
  register_sync_operation("point_reward", "create", serialised_document_operation(create_point_reward));
  register_sync_operation("point_reward", "update", serialised_document_operation(update_point_reward));
  register_sync_operation("point_reward", "delete", serialised_document_operation(archive_point_reward));
  register_sync_operation("grades_class_rank", "set", serialised_document_operation(set_grades_class_rank));
}

}  // namespace qv::sync
