#pragma once
// Meeting and teaching-research records and the image and audio items they list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qv::records {

struct MeetingResearchAttachment {
  std::string id;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::optional<double> duration;
  std::optional<std::string> transcript;
};

struct MeetingResearchRecord {
  std::string id;
  std::string record_type;
  std::string title;
  std::string content;
  std::vector<MeetingResearchAttachment> images;
  std::vector<MeetingResearchAttachment> audios;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  std::string status;
};

// All six keys in order; an absent duration or transcript as null.
void write_attachment(std::string& out, const MeetingResearchAttachment& item);
std::string attachment_list_text(const std::vector<MeetingResearchAttachment>& items);
void write_meeting_record(std::string& out, const MeetingResearchRecord& record);

// Items from a JSON value (command arguments, phone payloads): an array of objects
// with id, name, path, size (a non-negative whole number) and optional duration and
// transcript; other keys ignored. Empty on anything else.
std::optional<std::vector<MeetingResearchAttachment>> attachments_from_json(const Json& value);
// A stored list text; text that does not read as such a list gives an empty list.
std::vector<MeetingResearchAttachment> attachments_from_text(std::string_view text);

}  // namespace qv::records
