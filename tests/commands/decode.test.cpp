// Argument decoding as the interface meets it: each case is one call and the exact
// refusal text (or acceptance) it must get.
#include <gtest/gtest.h>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "state/app_state.hpp"

namespace qv::commands {
namespace {

// A Case with a null rejection must resolve; otherwise the answer must be refused with exactly
// that text.
struct Case {
  const char* command;
  std::string args;
  const char* rejection;  // nullptr: the call gets past its arguments
};

class Decoding : public ::testing::Test {
 protected:
  // Each test registers a fresh AppState with the handle before any command is called.
  void SetUp() override { app.manage_state(std::make_shared<app::AppState>()); }
  RecordingAppHandle app{"/tmp/qv-decode-tests"};
  CommandEntry entry{app, 1};

  // A rejected case must match the text exactly. An accepted case only has to resolve, and on
  // failure the message shows the refusal text so the cause is visible.
  void check(const Case& c) {
    auto answer = entry.call(c.command, c.args);
    if (c.rejection) {
      EXPECT_FALSE(answer.resolved) << c.command << " " << c.args;
      EXPECT_EQ(answer.text, c.rejection) << c.command << " " << c.args;
    } else {
      EXPECT_TRUE(answer.resolved) << c.command << " " << c.args << " -> " << answer.text;
    }
  }
};

// Every refusal has the form "invalid args `key` for command `name`: detail", where key is the
// camelCase argument name. A required string rejects null, and a missing key gets "missing
// required key". An optional argument such as notificationType accepts both absence and null,
// whereas setting_set's value accepts null but not absence. i64 rejects 1.5, "30" and 2^63 =
// 9223372036854775808. u64 rejects 80.0 and -1. u32 rejects -1 and 4294967296 = 2^32, one above
// its maximum. f64 accepts the integer 3.
TEST_F(Decoding, ScalarKinds) {
  const Case cases[] = {
      {"task_list", R"({"status":null})",
       "invalid args `status` for command `task_list`: invalid type: null, expected a string"},
      {"task_list", "{}", "invalid args `status` for command `task_list`: command task_list missing required key status"},
      {"task_list", R"({"status":5})", "invalid args `status` for command `task_list`: invalid type: integer `5`, expected a string"},
      {"task_list", R"({"status":""})", nullptr},
      {"notification_list", "{}", nullptr},
      {"notification_list", R"({"notificationType":null})", nullptr},
      {"notification_list", R"({"notificationType":true})",
       "invalid args `notificationType` for command `notification_list`: invalid type: boolean `true`, expected a string"},
      {"notification_create", R"({"title":"t","notificationType":"a"})", nullptr},
      {"notification_create", R"({"notificationType":5})",
       "invalid args `title` for command `notification_create`: command notification_create missing required key title"},
      {"task_create", R"({"content":"c"})",
       "invalid args `isMaterialSubmission` for command `task_create`: command task_create missing required key isMaterialSubmission"},
      {"task_create", R"({"content":"c","isMaterialSubmission":1})",
       "invalid args `isMaterialSubmission` for command `task_create`: invalid type: integer `1`, expected a boolean"},
      {"non_teaching_record_create", R"({"title":"a","category":"b","durationMinutes":1.5,"recordDate":"d"})",
       "invalid args `durationMinutes` for command `non_teaching_record_create`: invalid type: floating point `1.5`, expected i64"},
      {"non_teaching_record_create", R"({"title":"a","category":"b","durationMinutes":"30","recordDate":"d"})",
       "invalid args `durationMinutes` for command `non_teaching_record_create`: invalid type: string \"30\", expected i64"},
      {"non_teaching_record_create", R"({"title":"a","category":"b","durationMinutes":30,"recordDate":"d"})", nullptr},
      {"non_teaching_record_create", R"({"title":"a","category":"b","durationMinutes":9223372036854775808,"recordDate":"d"})",
       "invalid args `durationMinutes` for command `non_teaching_record_create`: invalid value: integer `9223372036854775808`, expected i64"},
      {"search_global", R"({"query":"q","limit":80.0})",
       "invalid args `limit` for command `search_global`: invalid type: floating point `80.0`, expected u64"},
      {"search_global", R"({"query":"q","limit":-1})",
       "invalid args `limit` for command `search_global`: invalid value: integer `-1`, expected u64"},
      {"search_global", R"({"query":"q","limit":80})", nullptr},
      {"search_global", R"({"query":"q"})",
       "invalid args `limit` for command `search_global`: command search_global missing required key limit"},
      {"resource_scan_folder", R"({"rootPath":"/x","maxFiles":-1})",
       "invalid args `maxFiles` for command `resource_scan_folder`: invalid value: integer `-1`, expected u32"},
      {"resource_scan_folder", R"({"rootPath":"/x","maxFiles":4294967296})",
       "invalid args `maxFiles` for command `resource_scan_folder`: invalid value: integer `4294967296`, expected u32"},
      {"resource_scan_folder", R"({"rootPath":"/x","maxFiles":0,"maxDepth":null})", nullptr},
      {"meeting_research_attachment_import_path", R"({"recordId":"r","kind":"audio","sourcePath":"/a","duration":"x"})",
       "invalid args `duration` for command `meeting_research_attachment_import_path`: invalid type: string \"x\", expected f64"},
      {"meeting_research_attachment_import_path", R"({"recordId":"r","kind":"audio","sourcePath":"/a","duration":3})", nullptr},
      {"setting_set", R"({"key":"k","value":null})", nullptr},
      {"setting_set", R"({"key":"k"})", "invalid args `value` for command `setting_set`: command setting_set missing required key value"},
      {"greeting_pin", R"({"quoteId":null})", nullptr},
      {"greeting_pin", "{}", nullptr},
      {"ai_check_deepseek_connection", "{}", nullptr},
      {"ai_configure_deepseek", "{}",
       "invalid args `apiKey` for command `ai_configure_deepseek`: command ai_configure_deepseek missing required key apiKey"},
      {"annotation_create", R"({"targetType":"t","targetId":"i","content":"c"})", nullptr},
      {"annotation_update", R"({"id":"i","content":"c"})",
       "invalid args `occurredAt` for command `annotation_update`: command annotation_update missing required key occurredAt"},
      // A snake_case key is just another key; a key differing only in case is ignored.
      {"file_delete", R"({"record_id":"r"})", "invalid args `recordId` for command `file_delete`: command file_delete missing required key recordId"},
      {"file_delete", R"({"RecordId":5,"recordId":"r","state":1,"app":2})", nullptr},
      // A key sent twice keeps its last value.
      {"file_delete", R"({"recordId":5,"recordId":"r"})", nullptr},
  };
  // Each case is checked on its own, and a failure names the command and its args.
  for (const auto& c : cases) check(c);
}

// When several arguments fail, the first one in the command's declared order is reported, not the
// first in the JSON text. notificationType comes first in the text, yet the missing title is
// named.
TEST_F(Decoding, FirstFailingArgumentInDeclarationOrderIsReported) {
  // title missing and notificationType a number: only title is named.
  check({"notification_create", R"({"notificationType":5,"body":7})",
         "invalid args `title` for command `notification_create`: command notification_create missing required key title"});
  // targetDirectory has the wrong type, but the missing sourcePath is declared first and is the
  // one reported.
  check({"file_copy", R"({"targetDirectory":1})",
         "invalid args `sourcePath` for command `file_copy`: command file_copy missing required key sourcePath"});
}

// A byte list must be a JSON array of integers from 0 to 255. Whitespace and an empty array are
// accepted. 256 and -1 are out of range, while 1.0, a string element, a whole string and null have
// the wrong type. A message pair must be a two-element array: one element gets "tuple of size 2",
// three get "fewer elements", and the object form is refused.
TEST_F(Decoding, BytesAndTextPairs) {
  const Case cases[] = {
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[0,255]})", nullptr},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[]})", nullptr},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[ 1 , 2 ]})", nullptr},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[256]})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid value: integer `256`, expected u8"},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[1.0]})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid type: floating point `1.0`, expected u8"},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[1,-1]})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid value: integer `-1`, expected u8"},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":[1,"2"]})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid type: string \"2\", expected u8"},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":"AAE="})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid type: string \"AAE=\", expected a sequence"},
      {"homeroom_export_file", R"({"filePath":"/x","bytes":null})",
       "invalid args `bytes` for command `homeroom_export_file`: invalid type: null, expected a sequence"},
      {"ai_conversation_save", R"({"title":"t","messages":[["user","你好"]]})", nullptr},
      {"ai_conversation_save", R"({"title":"t","messages":[["user"]]})",
       "invalid args `messages` for command `ai_conversation_save`: invalid length 1, expected a tuple of size 2"},
      {"ai_conversation_save", R"({"title":"t","messages":[["a","b","c"]]})",
       "invalid args `messages` for command `ai_conversation_save`: invalid length 3, expected fewer elements in array"},
      {"ai_conversation_save", R"({"title":"t","messages":[{"role":"user","content":"x"}]})",
       "invalid args `messages` for command `ai_conversation_save`: invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& c : cases) check(c);
}

// Enum variants are lower snake case and matched exactly, so "Replace" is unknown. They are
// accepted as a string or as a single-key map, but not as an integer. Records accept an object or
// an array; for profile_material_package_export, the array must match the field count. An error
// inside a nested record is reported under the outer argument name, as with schedule's period
// start. An optional enum field that is present as null, like blockedPolicy, is refused rather
// than treated as absent.
TEST_F(Decoding, EnumerationsAndRecords) {
  const Case cases[] = {
      {"file_copy", R"({"sourcePath":"a","targetDirectory":"b","conflict":"Replace"})",
       "invalid args `conflict` for command `file_copy`: unknown variant `Replace`, expected one of `auto_rename`, `replace`, `cancel`"},
      {"file_copy", R"({"sourcePath":"a","targetDirectory":"b","conflict":{"replace":null}})", nullptr},
      {"file_copy", R"({"sourcePath":"a","targetDirectory":"b","conflict":3})",
       "invalid args `conflict` for command `file_copy`: invalid type: integer `3`, expected string or map"},
      {"list_available_office_apps", R"({"simulation":"wps_only"})", nullptr},
      {"schedule_save", R"({"schedule":{}})", nullptr},
      {"schedule_save", R"({"schedule":[1]})", nullptr},
      {"schedule_save", R"({"schedule":"x"})",
       "invalid args `schedule` for command `schedule_save`: invalid type: string \"x\", expected struct ScheduleModel"},
      {"schedule_save", R"({"schedule":{"periods":[{"start":1}]}})",
       "invalid args `schedule` for command `schedule_save`: invalid type: integer `1`, expected a string"},
      {"profile_material_package_export", R"({"targetPath":"/t","summaryText":"s","entries":[{"recordId":"r"}]})",
       "invalid args `entries` for command `profile_material_package_export`: missing field `archivePath`"},
      {"profile_material_package_export", R"({"targetPath":"/t","summaryText":"s","entries":[["r"]]})",
       "invalid args `entries` for command `profile_material_package_export`: invalid length 1, expected struct MaterialPackageExportEntry with 2 elements"},
      {"profile_material_package_export", R"({"targetPath":"/t","summaryText":"s","entries":[["r","a"]]})", nullptr},
      {"profile_save", R"({"profile":{}})", nullptr},
      {"meeting_research_save", R"({"id":"i","recordType":"meeting","title":"t","content":"c","images":[],"audios":[]})", nullptr},
      {"meeting_research_save", R"({"id":"i","recordType":"meeting","title":"t","content":"c","images":[]})",
       "invalid args `audios` for command `meeting_research_save`: command meeting_research_save missing required key audios"},
      {"meeting_research_save", R"({"id":"i","recordType":"m","title":"t","content":"c","images":[{"id":"a","name":"n","path":"p","size":-1}],"audios":[]})",
       "invalid args `images` for command `meeting_research_save`: invalid value: integer `-1`, expected u64"},
      {"file_import", R"({"request":{"uiMode":"copy","mode":"copy","sourcePath":"/a","targetDirectory":"/b","conflict":"cancel","ownerType":"none"}})", nullptr},
      {"file_import", R"({"request":{"uiMode":"copy","mode":"copy","sourcePath":"/a","targetDirectory":"/b","conflict":"cancel"}})",
       "invalid args `request` for command `file_import`: missing field `ownerType`"},
      {"file_import", R"({"request":{"uiMode":"copy","mode":"copy","sourcePath":"/a","targetDirectory":"/b","conflict":"cancel","ownerType":"none","blockedPolicy":null}})",
       "invalid args `request` for command `file_import`: invalid type: null, expected string or map"},
      {"retry_blocked_file_operation", R"({"request":{"operation":"rename","conflict":"cancel"}})",
       "invalid args `request` for command `retry_blocked_file_operation`: missing field `simulateFailure`"},
  };
  for (const auto& c : cases) check(c);
}

// ok holds the four fields that must be present, so each case that appends to it tests a single
// extra key. Optional fields such as confirmed and conversation refuse an explicit null. Object
// keys are read in byte order. The array form is accepted with seven elements (see the
// RecordReader test) but refused here with three, six and eleven, the last with a "fewer elements"
// text.
TEST_F(Decoding, AgentRequest) {
  const std::string ok = R"("prompt":"p","mode":"platform-copilot","simulateFailure":false,"simulateCancel":false)";
  const Case cases[] = {
      {"ai_agent_send", R"({"request":null})",
       "invalid args `request` for command `ai_agent_send`: invalid type: null, expected struct AiAgentRequest"},
      {"ai_agent_send", "{}", "invalid args `request` for command `ai_agent_send`: command ai_agent_send missing required key request"},
      {"ai_agent_send", R"({"request":{"mode":"m"}})", "invalid args `request` for command `ai_agent_send`: missing field `prompt`"},
      {"ai_agent_send", R"({"request":{"prompt":5}})",
       "invalid args `request` for command `ai_agent_send`: invalid type: integer `5`, expected a string"},
      // Keys are read in byte order: mode's wrong value is reported before prompt's.
      {"ai_agent_send", R"({"request":{"prompt":true,"mode":7}})",
       "invalid args `request` for command `ai_agent_send`: invalid type: integer `7`, expected a string"},
      {"ai_agent_send", R"({"request":{"prompt":"p","mode":"m","simulateCancel":false}})",
       "invalid args `request` for command `ai_agent_send`: missing field `simulateFailure`"},
      {"ai_agent_send", R"({"request":{)" + ok + R"(,"confirmed":null}})",
       "invalid args `request` for command `ai_agent_send`: invalid type: null, expected a boolean"},
      {"ai_agent_send", R"({"request":{)" + ok + R"(,"conversation":null}})",
       "invalid args `request` for command `ai_agent_send`: invalid type: null, expected a sequence"},
      {"ai_agent_send", R"({"request":["p","m",null,null,[],false]})",
       "invalid args `request` for command `ai_agent_send`: invalid length 6, expected struct AiAgentRequest with 10 elements"},
      {"ai_agent_send", R"({"request":["p","m",null]})",
       "invalid args `request` for command `ai_agent_send`: invalid length 5, expected struct AiAgentRequest with 10 elements"},
      {"ai_agent_send", R"({"request":["p","m",null,null,[],false,false,null,false,null,1]})",
       "invalid args `request` for command `ai_agent_send`: invalid length 11, expected fewer elements in array"},
      {"ai_format_word_document", R"({"request":{"attachmentPath":"/a","config":[]}})",
       "invalid args `request` for command `ai_format_word_document`: invalid length 0, expected struct AiWordFormatConfig with 14 elements"},
  };
  for (const auto& c : cases) check(c);
}

// read_record fills absent fields with defaults: in the seven-element array, confirmed becomes
// false, and currentSection and confirmedMutations become null. In the object form, an explicit
// empty array is kept, conversation pairs become objects with a content field, and the unknown key
// "Extra" is ignored. An integer given for a float field, such as titleSize 12, is stored as a
// float. A period read from a two-element array gets session "" and label null, and schemaVersion
// defaults to 0.
TEST(RecordReader, AgentRequestDefaultsAndArrayForm) {
  auto r = read_record(rec_AiAgentRequest, Json::parse(R"(["p","m",null,null,[],false,false])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["confirmed"], false);
  EXPECT_TRUE((*r)["currentSection"].is_null());
  EXPECT_TRUE((*r)["confirmedMutations"].is_null());
  auto o = read_record(rec_AiAgentRequest,
                       Json::parse(R"({"prompt":"p","mode":"m","simulateFailure":false,"simulateCancel":true,"confirmedMutations":[],"conversation":[["user","hi"]],"Extra":{"x":1}})"));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ((*o)["confirmedMutations"], Json::array());
  EXPECT_EQ((*o)["conversation"][0]["content"], "hi");
  auto w = read_record(rec_AiWordFormatConfig, Json::parse(R"({"titleFont":"宋体","titleSize":12,"titleBold":true,"titleAlignment":"center","bodyFont":"宋体","bodySize":10.5,"bodyAlignment":"left","lineSpacing":1.5,"firstLineIndent":2,"paragraphAfter":0,"marginTop":2.54,"marginBottom":2.54,"marginLeft":3.17,"marginRight":3.17})"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE((*w)["titleSize"].is_number_float());
  auto s = read_record(rec_ScheduleModel, Json::parse(R"({"periods":[["08:00","08:45"]]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["periods"][0]["session"], "");
  EXPECT_TRUE((*s)["periods"][0]["label"].is_null());
  EXPECT_EQ((*s)["schemaVersion"], 0);
}

}  // namespace
}  // namespace qv::commands
