/*
 * Builds canned chat-completion replies for the scripted provider, plus a sample snapshot.
 * completion wraps one message in a single choice with fixed usage counts and status 200. answer
 * and tool_calls pick the message shape and finish reason. sample_snapshot builds its timetable
 * through the timetable model and its JSON conversion, so the schedule has the shape the app
 * itself writes.
 */
#include "copilot/support/chat_provider.hpp"

#include <cstdio>

#include "copilot/platform_snapshot.hpp"
#include "timetable/schedule_model.hpp"

namespace qv::copilot::testing {

// Until replies are scripted, each request gets status 500 with the body "{}".
ChatProvider::ChatProvider() : ScriptedHttpServer(raw_reply(500, "{}")) {}

namespace {

ProviderReply completion(Json message, const char* finish_reason) {
  Json body = {{"id", "chatcmpl-1"},
               {"object", "chat.completion"},
               {"model", "deepseek-v4-flash"},
               {"choices", Json::array({Json{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason}}})},
               {"usage", Json{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
  return ProviderReply{200, body.dump(), 0, false};
}

}  // namespace

ProviderReply answer(const Json& content) {
  return completion(Json{{"role", "assistant"}, {"content", content}}, "stop");
}

ProviderReply tool_calls(const std::vector<Json>& calls, const Json& content) {
  return completion(Json{{"role", "assistant"}, {"content", content}, {"tool_calls", calls}}, "tool_calls");
}

Json tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  // arguments is placed as the given JSON value. A caller that wants the protocol's string form
  // must pass a dumped string.
  return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", arguments}}}};
}

ProviderReply raw_reply(int status, std::string body) { return ProviderReply{status, std::move(body), 0, false}; }

Json sample_snapshot() {
  timetable::ScheduleModel schedule;
  schedule.schema_version = 1;
  // Period i runs from (7+i):00 to (7+i):45, so 07:00–07:45 through 18:00–18:45. The first five
  // periods are morning and the other seven afternoon.
  for (int i = 0; i < 12; ++i) {
    char start[8], end[8];
    // An 8-byte buffer holds the five-character "HH:MM" and its terminator.
    std::snprintf(start, sizeof start, "%02d:00", 7 + i);
    std::snprintf(end, sizeof end, "%02d:45", 7 + i);
    schedule.periods.push_back({start, end, i < 5 ? "morning" : "afternoon", std::nullopt});
    schedule.classes.push_back(std::vector<std::string>(5, ""));
  }
  // Row 0, column 2 is the first period on Wednesday.
  schedule.classes[0][2] = "初一（1）班";
  return Json{{"today", "2026-12-15"},
              {"now", "2026-12-15 09:30:00"},
              {"time", "09:30"},
              {"weekday", "周二"},
              {"timezone", "local"},
              {"schedule", timetable::schedule_model_to_json(schedule)},
              {"workRecords", Json{{"schemaVersion", 1}, {"records", Json::array()}}},
              {"countdowns", Json::array({Json{{"name", "期末考试"}, {"date", "2027-01-10"}}})},
              {"tasks", Json::array({Json{{"id", "t-1"}, {"content", "交教案"}, {"status", "pending"}}})},
              {"notifications", Json::array()},
              {"meetings", Json::array()},
              {"recycle", Json::array()},
              {"homeroom", default_homeroom_document()},
              {"grades", default_grades_document()},
              {"annotations", Json::array()}};
}

}  // namespace qv::copilot::testing
