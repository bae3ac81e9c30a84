/*
 * Converts attachments and meeting records to and from JSON. The writers append objects to a
 * caller's string, with attachment lists nested through append_list. The readers first pass their
 * input through the schema check for rec_MeetingResearchAttachment and only then copy fields in
 * from_checked.
 */
#include "records/meeting_types.hpp"

#include "commands/schema.hpp"

namespace qv::records {

void write_attachment(std::string& out, const MeetingResearchAttachment& item) {
  json::ObjectWriter w(out);
  w.str("id", item.id)
      .str("name", item.name)
      .str("path", item.path)
      .u64("size", item.size)
      .opt_f64("duration", item.duration)
      .opt_str("transcript", item.transcript);
  w.end();
}

std::string attachment_list_text(const std::vector<MeetingResearchAttachment>& items) {
  std::string out;
  json::append_list(out, items, write_attachment);
  return out;
}

void write_meeting_record(std::string& out, const MeetingResearchRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id).str("recordType", r.record_type).str("title", r.title).str("content", r.content);
  // Both lists go out as JSON arrays under their keys, written by the same write_attachment that
  // builds the stored column text.
  json::append_list(w.value("images"), r.images, write_attachment);
  json::append_list(w.value("audios"), r.audios, write_attachment);
  w.str("createdAt", r.created_at)
      .str("updatedAt", r.updated_at)
      .opt_str("deletedAt", r.deleted_at)
      .str("status", r.status);
  w.end();
}

namespace {
// Reads every key with at() and does no type checks of its own, so it relies on being called only
// on lists that read_record_list already accepted; a null duration or transcript leaves the
// optional empty.
std::vector<MeetingResearchAttachment> from_checked(const Json& list) {
  std::vector<MeetingResearchAttachment> out;
  out.reserve(list.size());
  for (const auto& o : list) {
    MeetingResearchAttachment a;
    a.id = o.at("id").get<std::string>();
    a.name = o.at("name").get<std::string>();
    a.path = o.at("path").get<std::string>();
    a.size = o.at("size").get<std::uint64_t>();
    if (const auto& d = o.at("duration"); !d.is_null()) a.duration = d.get<double>();
    if (const auto& t = o.at("transcript"); !t.is_null()) a.transcript = t.get<std::string>();
    out.push_back(std::move(a));
  }
  return out;
}
}  // namespace

std::optional<std::vector<MeetingResearchAttachment>> attachments_from_json(const Json& value) {
  auto checked = commands::read_record_list(commands::rec_MeetingResearchAttachment, value);
  // Failure gives nullopt here, unlike attachments_from_text, so a caller can tell a rejected
  // argument from an empty list.
  if (!checked) return std::nullopt;
  return from_checked(*checked);
}

std::vector<MeetingResearchAttachment> attachments_from_text(std::string_view text) {
  auto checked = commands::read_record_list_text(commands::rec_MeetingResearchAttachment, text);
  if (!checked) return {};
  return from_checked(*checked);
}

}  // namespace qv::records
