/*
 * Tests that the AI request records read by the command schema, in both their array and object
 * forms, convert to the typed agent, prototype and Word format requests with their defaults.
 */
#include <gtest/gtest.h>

#include "ai/ai_requests.hpp"
#include "commands/schema.hpp"

namespace qv::ai {
namespace {

using commands::read_record;

TEST(AiRequests, AgentRequestDefaultsFromTheArrayAndTheObjectForm) {
  // In the array form, values are matched to fields by position. The fields after the seventh
  // value are left out here and must fall back to absent or false.
  auto short_form = read_record(commands::rec_AiAgentRequest, Json::parse(R"(["p","m",null,null,[],false,true])"));
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  AiAgentRequest a = ai_agent_request_from(*short_form);
  EXPECT_EQ(a.prompt, "p");
  EXPECT_EQ(a.mode, "m");
  EXPECT_FALSE(a.attachment_path);
  EXPECT_TRUE(a.conversation.empty());
  EXPECT_TRUE(a.simulate_cancel);
  EXPECT_FALSE(a.current_section);
  EXPECT_FALSE(a.confirmed);
  EXPECT_FALSE(a.confirmed_mutations);

  auto full = read_record(commands::rec_AiAgentRequest,
                          Json::parse(R"({"prompt":"改课表","mode":"platform-copilot","attachmentPath":"",)"
                                      R"("conversation":[["user","hi"],{"role":"assistant","content":"好"}],)"
                                      R"("simulateFailure":false,"simulateCancel":false,"currentSection":"today",)"
                                      R"("confirmed":true,"confirmedMutations":[],"Extra":1})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  AiAgentRequest b = ai_agent_request_from(*full);
  EXPECT_EQ(b.attachment_path, std::string());  // empty text, not absent
  ASSERT_EQ(b.conversation.size(), 2u);
  EXPECT_EQ(b.conversation[0].role, "user");
  EXPECT_EQ(b.conversation[1].content, "好");
  EXPECT_EQ(b.current_section, "today");
  EXPECT_TRUE(b.confirmed);
  ASSERT_TRUE(b.confirmed_mutations);  // an empty list differs from none
  EXPECT_TRUE(b.confirmed_mutations->empty());
}

TEST(AiRequests, PrototypeAndWordFormatRecords) {
  auto p = read_record(commands::rec_AiPrototypeRequest,
                       Json::parse(R"({"prompt":" p ","mode":"m","simulateFailure":true,"simulateCancel":false})"));
  ASSERT_TRUE(p.has_value());
  AiPrototypeRequest r = ai_prototype_request_from(*p);
  EXPECT_EQ(r.prompt, " p ");
  EXPECT_FALSE(r.attachment_text);
  EXPECT_TRUE(r.simulate_failure);

  auto w = read_record(commands::rec_AiWordFormatRequest,
                       Json::parse(R"({"attachmentPath":"/a.docx","config":["宋体",12,true,"center","仿宋",10.5,)"
                                   R"("justify",1.5,2,0,2.54,2.54,3.17,3.17]})"));
  ASSERT_TRUE(w.has_value()) << w.error();
  AiWordFormatRequest f = ai_word_format_request_from(*w);
  EXPECT_EQ(f.attachment_path, "/a.docx");
  EXPECT_EQ(f.config.title_font, "宋体");
  EXPECT_EQ(f.config.title_size, 12.0);
  EXPECT_TRUE(f.config.title_bold);
  EXPECT_EQ(f.config.body_size, 10.5);
  EXPECT_EQ(f.config.margin_right, 3.17);
}

}  // namespace
}  // namespace qv::ai
