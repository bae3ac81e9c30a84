#pragma once
// Timetable photo recognition: the image goes to the DeepSeek vision model as a data
// URL with a fixed recognition prompt; the JSON table in the answer is cleaned and
// returned as rows with warnings. The interface builds the timetable from the rows.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_service_state.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv::ai {

// 8 MiB: the largest photo accepted.
inline constexpr std::uint64_t kScheduleImageMaxBytes = 8'388'608;
inline constexpr long kScheduleImageTimeoutSeconds = 120;

struct ScheduleImageTable {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> warnings;
};

// {"rows":[[…],…],"warnings":[…]}
JsonText write_schedule_image_table(const ScheduleImageTable& table);

// The recognition prompt sent with every photo.
std::string_view schedule_recognition_prompt();

// The data-URL content type decided by the file name's extension alone, or
// FILE_TYPE_UNSUPPORTED.
Result<std::string_view> schedule_image_mime_type(const std::filesystem::path& path);

// The table in the model's answer text: the first JSON object in it (Markdown fences
// and chatter around it are dropped), cleaned rows and a normalised header row.
Result<ScheduleImageTable> parse_schedule_rows(std::string_view answer);

// The whole recognition of one image file: read, send, parse. Nothing is stored.
Result<ScheduleImageTable> recognize_schedule_image(const AiServiceState& ai, const std::filesystem::path& path);

// Checks made on the path before the recognition runs; `authorize` decides whether the
// program may read the file (a path the teacher picked, or one in an authorised root).
using ScheduleImageAuthorizer = std::function<Status(const std::filesystem::path&)>;
Result<ScheduleImageTable> parse_schedule_image(const AiServiceState& ai, const std::string& file_path,
                                                const ScheduleImageAuthorizer& authorize);

}  // namespace qv::ai
