/*
 * Checks the text and Json forms of ScheduleModel. Reading from text or a Json value fills
 * defaults for absent keys and skips unknown ones. It refuses wrong types, repeated keys and
 * trailing text. Serializing writes the same twelve keys in a fixed order. The tests compare whole
 * models after round trips through text and through Json values, and check that error text names
 * the key or struct at fault.
 */
#include <gtest/gtest.h>

#include "timetable/schedule_model.hpp"

namespace qv::timetable {
namespace {

// The defaults written out: schema version 0, empty lists and strings, and every flag false, with
// keys in the order the serializer uses.
constexpr std::string_view kEmptyText =
    R"({"schemaVersion":0,"periods":[],"classes":[],"showSaturday":false,"showSunday":false,)"
    R"("showMorningReading":false,"morningReading":[],"morningReadingStart":"","morningReadingEnd":"",)"
    R"("lunch":[],"lunchStart":"","lunchEnd":""})";

TEST(ScheduleModelText, AnEmptyObjectTakesEveryDefaultAndWritesAllTwelveKeys) {
  auto m = schedule_model_from_json_text("{}");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, ScheduleModel{});
  EXPECT_EQ(serialize_schedule_model(*m), kEmptyText);
  // The array form with one element, and white space after the document.
  auto arr = schedule_model_from_json_text("[1] \t\r\n");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->schema_version, 1);
  EXPECT_TRUE(arr->periods.empty());
}

TEST(ScheduleModelText, WritesPeriodsCellsAndTextsAsTheyAre) {
  ScheduleModel m;
  m.schema_version = -3;
  // The second period has no label, which must be written as null rather than dropped or written
  // as an empty string.
  m.periods = {{"08:00", "08:45", "morning", "早自习"}, {"", "", "", std::nullopt}};
  // The quote and backslash must be escaped in the text and come back unescaped after reading.
  m.classes = {{"语文", "数\"学\\"}, {}};
  m.show_sunday = true;
  m.morning_reading = {"英语\n"};
  m.lunch_start = "11:45";
  EXPECT_EQ(serialize_schedule_model(m),
            R"({"schemaVersion":-3,"periods":[{"start":"08:00","end":"08:45","session":"morning","label":"早自习"},)"
            R"({"start":"","end":"","session":"","label":null}],"classes":[["语文","数\"学\\"],[]],)"
            R"("showSaturday":false,"showSunday":true,"showMorningReading":false,"morningReading":["英语\n"],)"
            R"("morningReadingStart":"","morningReadingEnd":"","lunch":[],"lunchStart":"11:45","lunchEnd":""})");
  auto back = schedule_model_from_json_text(serialize_schedule_model(m));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);

  Json value = schedule_model_to_json(m);
  EXPECT_EQ(value["periods"][1]["label"], nullptr);
  EXPECT_EQ(value["periods"][0]["label"], "早自习");
  // The Json value holds all twelve keys too, and converts back to an equal model.
  EXPECT_EQ(value.size(), 12u);
  auto from_value = schedule_model_from_value(value);
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, m);
}

TEST(ScheduleModelText, PeriodsInTheirShortForms) {
  // A period may be an object with any keys left out, or an array giving start, end, session and
  // label by position. An explicit null label stays absent.
  auto m = schedule_model_from_json_text(
      R"({"periods":[{}, ["08:00","08:45"], {"label":null,"start":"09:00"}, ["a","b","evening","第一节"]]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->periods.size(), 4u);
  EXPECT_EQ(m->periods[0], (SchedulePeriod{"", "", "", std::nullopt}));
  EXPECT_EQ(m->periods[1], (SchedulePeriod{"08:00", "08:45", "", std::nullopt}));
  EXPECT_EQ(m->periods[2], (SchedulePeriod{"09:00", "", "", std::nullopt}));
  EXPECT_EQ(m->periods[3], (SchedulePeriod{"a", "b", "evening", "第一节"}));
}

TEST(ScheduleModelText, UnknownKeysAreSkippedWhateverTheyHold) {
  // Keys match case-sensitively, so lunchstart is ignored rather than filling lunchStart. Unknown
  // keys may hold any nested value.
  auto m = schedule_model_from_json_text(R"({"lunchstart":"11:00","extra":{"deep":[null,1.5]},"lunchEnd":"13:00",)"
                                         R"("periods":[{"start":"08:00","note":null}]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->lunch_start, "");
  EXPECT_EQ(m->lunch_end, "13:00");
  // Skipped keys are not written back out.
  EXPECT_EQ(serialize_schedule_model(*m).find("lunchstart"), std::string::npos);
}

TEST(ScheduleModelText, RefusesWrongTypesRepeatedKeysAndTrailingText) {
  // schemaVersion must be an integer in the signed 64-bit range: 1.0 and 1e2 are refused though
  // whole, and 9223372036854775808 is 2^63. Null is refused for strings, flags and list items.
  // Also refused: a period array of five items, a model array of thirteen, a key repeated within
  // one object, and any text after the document.
  const char* bad[] = {
      R"({"schemaVersion":"1"})",
      R"({"schemaVersion":1.0})",
      R"({"schemaVersion":1e2})",
      R"({"schemaVersion":9223372036854775808})",
      R"({"schemaVersion":null})",
      R"({"showSaturday":1})",
      R"({"lunchStart":null})",
      R"({"classes":[["语文",3]]})",
      R"({"classes":[["语文",null]]})",
      R"({"classes":["语文"]})",
      R"({"morningReading":[1]})",
      R"({"periods":{}})",
      R"({"periods":[3]})",
      R"({"periods":[{"label":5}]})",
      R"({"periods":[["a","b","c","d","e"]]})",
      R"([0,[],[],false,false,false,[],"","",[],"","",1])",
      R"({"periods":[],"periods":[]})",
      R"({"periods":[{"start":"08:00","start":"09:00"}]})",
      R"({} x)",
      R"({}{})",
      R"(null)",
      R"("text")",
      R"({"lunchEnd":"13:00")",
      "",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(schedule_model_from_json_text(text).has_value()) << text;
  }
  // The repeated-key error names the key.
  EXPECT_NE(schedule_model_from_json_text(R"({"periods":[],"periods":[]})").error().find("periods"),
            std::string::npos);
  // Type errors name the struct whose value had the wrong kind.
  EXPECT_NE(schedule_model_from_json_text("null").error().find("struct ScheduleModel"), std::string::npos);
  EXPECT_NE(schedule_model_from_json_text(R"({"periods":[3]})").error().find("struct SchedulePeriod"),
            std::string::npos);
  // The same keys in two different objects are no repetition.
  EXPECT_TRUE(schedule_model_from_json_text(R"({"periods":[{"start":"08:00"},{"start":"09:00"}]})").has_value());
  // A negative version is still a valid integer.
  EXPECT_TRUE(schedule_model_from_json_text(R"({"schemaVersion":-3})").has_value());
}

}  // namespace
}  // namespace qv::timetable
