/*
 * Builds the JSON function-calling schemas for the platform tools. Every tool has the shape
 * produced by tool: an object parameter whose only required property is action, a string whose
 * description lists the actions, plus the tool's own optional properties.
 * platform_tool_definitions calls tool once per tool and returns them in a fixed order. The
 * handlers read the same property names, and some accept more action aliases than these
 * descriptions list.
 */
#include "copilot/tool_definitions.hpp"

#include <initializer_list>
#include <string_view>

namespace qv::copilot {

namespace {

struct Param {
  std::string_view name;
  std::string_view type;
  std::string_view description;  // empty: the entry holds only its type
};

// actions becomes the description of action rather than an enum, so the choices reach the model
// only as text.
Json tool(std::string_view name, std::string_view description, std::string_view actions,
          std::initializer_list<Param> params) {
  Json properties = Json::object();
  properties["action"] = Json{{"type", "string"}, {"description", actions}};
  for (const Param& p : params) {
    // Each property keeps its given type; a description is added only when non-empty, and an array
    // type gets object items so the schema states what the array holds.
    Json entry{{"type", p.type}};
    if (!p.description.empty()) entry["description"] = p.description;
    if (p.type == "array") entry["items"] = Json{{"type", "object"}};
    properties[std::string(p.name)] = std::move(entry);
  }
  // Only action is required, so each handler must check its own required fields.
  Json parameters{{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array({"action"})}};
  return Json{{"type", "function"},
              {"function", Json{{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

}  // namespace

Json platform_tool_definitions() {
  Json list = Json::array();
  // The schedule description tells the model that a personal timetable cell holds a class name,
  // not a subject, unlike the class timetable tool below whose cells usually hold subjects.
  list.push_back(tool("platform_schedule",
                      "查询或修改个人课表，以及代课/延时/社团等工作记录。set_class 的 course "
                      "是格子全文：个人课表填班级名（如「初一（3）班」），不要填学科。",
                      "get | set_class | clear_class | list_work_records | add_work_record | delete_work_record",
                      {{"day", "string", ""},
                       {"period", "integer", ""},
                       {"course", "string", "格子全文。个人课表写班级名，例如「初一（3）班」。"},
                       {"type", "string", ""},
                       {"date", "string", ""},
                       {"className", "string", ""},
                       {"note", "string", ""},
                       {"id", "string", ""}}));
  list.push_back(tool("platform_tasks", "查询或管理待办。", "list | create | complete | update | delete",
                      {{"content", "string", ""},
                       {"description", "string", ""},
                       {"dueAt", "string", ""},
                       {"id", "string", ""},
                       {"status", "string", ""}}));
  list.push_back(tool("platform_notifications", "收录或管理事务通知。", "list | create | update | delete | add_to_pending",
                      {{"title", "string", ""},
                       {"type", "string", ""},
                       {"body", "string", ""},
                       {"id", "string", ""},
                       {"dueAt", "string", ""}}));
  list.push_back(tool("platform_calendar", "查询、新增或删除期待日。", "list | add | remove",
                      {{"name", "string", ""}, {"date", "string", ""}}));
  list.push_back(tool("platform_class_schedule", "查询或修改当前班主任班级课表（周一至周五，格子通常写学科）。",
                      "get | set_cell | clear_cell",
                      {{"day", "string", ""}, {"period", "integer", ""}, {"course", "string", ""}}));
  list.push_back(tool("platform_roster", "查询或修改当前班级学生名单。", "list | add | update | remove",
                      {{"name", "string", ""},
                       {"newName", "string", ""},
                       {"gender", "string", ""},
                       {"studentNumber", "string", ""},
                       {"height", "number", ""},
                       {"note", "string", ""}}));
  list.push_back(tool("platform_funds", "查询或登记当前班级班费收入/支出。", "list | add | delete",
                      {{"date", "string", ""},
                       {"direction", "string", "收入 或 支出"},
                       {"amount", "number", ""},
                       {"note", "string", ""},
                       {"id", "string", ""}}));
  // rows is the only array parameter here and so gets object items; it carries the rows of an
  // imported score sheet.
  list.push_back(tool("platform_grades", "查询考试、录入分数，或按行导入班级成绩。import_rows 用于附件成绩表。",
                      "list | get | set_score | create_exam | import_rows",
                      {{"examTitle", "string", ""},
                       {"examKind", "string", ""},
                       {"examDate", "string", ""},
                       {"classLabel", "string", ""},
                       {"studentName", "string", ""},
                       {"subject", "string", ""},
                       {"score", "number", ""},
                       {"fullScore", "number", ""},
                       {"rows", "array", ""}}));
  return list;
}

}  // namespace qv::copilot
