/*
 * Pins the tool list handed to the chat model: eight function tools in a fixed order, each an
 * object schema that requires only its action. It also checks exact descriptions, per-tool
 * parameter counts and the byte-sorted serialised text the model receives. The list is read both
 * as a Json tree and through json::free_text, so both key order and absent fields matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copilot/tool_definitions.hpp"

namespace qv::copilot {
namespace {

TEST(ToolDefinitions, EightToolsInTheirOrderEachRequiringOnlyTheAction) {
  const Json list = platform_tool_definitions();
  std::vector<std::string> names;
  for (const Json& tool : list) {
    // Every entry holds exactly type and function, nothing more.
    EXPECT_EQ(tool.size(), 2u);
    EXPECT_EQ(tool["type"], "function");
    names.push_back(tool["function"]["name"]);
    const Json& parameters = tool["function"]["parameters"];
    EXPECT_EQ(parameters["type"], "object");
    EXPECT_EQ(parameters["required"], Json::array({"action"}));
    EXPECT_EQ(parameters["properties"]["action"]["type"], "string");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"platform_schedule", "platform_tasks", "platform_notifications",
                                             "platform_calendar", "platform_class_schedule", "platform_roster",
                                             "platform_funds", "platform_grades"}));
  const std::string text = json::free_text(list);
  // Allowed actions appear only in the action's description text, never as a JSON Schema enum.
  EXPECT_EQ(text.find("enum"), std::string::npos);
}

TEST(ToolDefinitions, ParametersWithoutADescriptionHoldOnlyTheirType) {
  const Json list = platform_tool_definitions();
  for (const Json& tool : list) {
    for (const auto& [name, entry] : tool["function"]["parameters"]["properties"].items()) {
      // Only action, the schedule tool's course and any direction parameter carry a description
      // beside their type, giving two keys. rows has type plus items. Every other parameter is a
      // bare type.
      const bool described = name == "action" || (name == "course" && tool["function"]["name"] == "platform_schedule") ||
                             name == "direction";
      const bool rows = name == "rows";
      EXPECT_EQ(entry.size(), described || rows ? 2u : 1u) << tool["function"]["name"] << "." << name;
    }
  }
  // The grades tool's rows parameter is an array whose items are plain objects with no further
  // item schema.
  EXPECT_EQ(list[7]["function"]["parameters"]["properties"]["rows"],
            Json::parse(R"({"items":{"type":"object"},"type":"array"})"));
}

// The exact text the model receives for two tools, keys in byte order at every depth.
TEST(ToolDefinitions, SerialisedTextOfTheCalendarAndFundsTools) {
  const Json list = platform_tool_definitions();
  // Keys come out in byte order at every depth. So function precedes type, description precedes
  // name, and properties precedes required.
  EXPECT_EQ(json::free_text(list[3]),
            R"({"function":{"description":"查询、新增或删除期待日。","name":"platform_calendar","parameters":{)"
            R"("properties":{"action":{"description":"list | add | remove","type":"string"},"date":{"type":"string"},)"
            R"("name":{"type":"string"}},"required":["action"],"type":"object"}},"type":"function"})");
  EXPECT_EQ(json::free_text(list[6]["function"]["parameters"]["properties"]),
            R"({"action":{"description":"list | add | delete","type":"string"},"amount":{"type":"number"},)"
            R"("date":{"type":"string"},"direction":{"description":"收入 或 支出","type":"string"},)"
            R"("id":{"type":"string"},"note":{"type":"string"}})");
}

TEST(ToolDefinitions, DescriptionsAndActionListsAreExact) {
  const Json list = platform_tool_definitions();
  struct Case {
    std::size_t index;
    const char* description;
    const char* actions;
    // parameters counts every property of the tool, action included; the calendar tool's three are
    // action, date and name.
    std::size_t parameters;
  };
  const Case cases[] = {
      {0,
       "查询或修改个人课表，以及代课/延时/社团等工作记录。set_class 的 course "
       "是格子全文：个人课表填班级名（如「初一（3）班」），不要填学科。",
       "get | set_class | clear_class | list_work_records | add_work_record | delete_work_record", 9},
      {1, "查询或管理待办。", "list | create | complete | update | delete", 6},
      {2, "收录或管理事务通知。", "list | create | update | delete | add_to_pending", 6},
      {3, "查询、新增或删除期待日。", "list | add | remove", 3},
      {4, "查询或修改当前班主任班级课表（周一至周五，格子通常写学科）。", "get | set_cell | clear_cell", 4},
      {5, "查询或修改当前班级学生名单。", "list | add | update | remove", 7},
      {6, "查询或登记当前班级班费收入/支出。", "list | add | delete", 6},
      {7, "查询考试、录入分数，或按行导入班级成绩。import_rows 用于附件成绩表。",
       "list | get | set_score | create_exam | import_rows", 10},
  };
  for (const Case& c : cases) {
    const Json& function = list[c.index]["function"];
    EXPECT_EQ(function["description"], c.description);
    // The action description joins the allowed action names with " | ".
    EXPECT_EQ(function["parameters"]["properties"]["action"]["description"], c.actions);
    EXPECT_EQ(function["parameters"]["properties"].size(), c.parameters) << function["name"];
  }
  EXPECT_EQ(list[0]["function"]["parameters"]["properties"]["course"]["description"],
            "格子全文。个人课表写班级名，例如「初一（3）班」。");
  // Typed parameters such as the schedule's period and the roster's height use integer and number
  // rather than string.
  EXPECT_EQ(list[0]["function"]["parameters"]["properties"]["period"]["type"], "integer");
  EXPECT_EQ(list[5]["function"]["parameters"]["properties"]["height"]["type"], "number");
}

}  // namespace
}  // namespace qv::copilot
