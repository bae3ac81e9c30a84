/*
 * Pins the JSON text that core/json writes and reads. It covers number and string formatting,
 * byte-sorted keys for free-form values, records that keep their declared order, byte arrays, and
 * a validating reader with a nesting limit. Writers append to a caller's std::string, so each
 * check starts from an empty one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"

namespace qv {
namespace {

// Renders one double alone by appending it to a fresh string.
std::string f64(double v) {
  std::string s;
  json::append_f64(s, v);
  return s;
}

TEST(JsonWriter, FloatingPointNotation) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral doubles keep a trailing ".0". Plain notation runs from 1e-5 up to 1e15; beyond that
  // the exponent form is used, with "e+" or "e-" and no padding. NaN and both infinities become
  // null.
  const Case cases[] = {
      {2.0, "2.0"},
      {10.5, "10.5"},
      {12.0, "12.0"},
      {-12.5, "-12.5"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.25e20, "1.25e+20"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"中文", "\"中文\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nTab\t", "\"line\\nTab\\t\""},
      {"\b\f\r", "\"\\b\\f\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"a/b", "\"a/b\""},
      {"\x7f", "\"\x7f\""},
      {std::string("bad\xff", 4), "\"bad\xEF\xBF\xBD\""},  // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(json::string_text(c.in), c.out);
}

TEST(JsonWriter, FreeFormKeysAreSortedAtEveryDepth) {
  auto v = Json::parse(R"({"b":1,"a":{"d":0,"c":0},"B":[{"z":1,"y":2}],"ab":null,"a b":true})");
  // Byte order puts upper case before lower case and a space before letters, so "B" < "a" < "a b"
  // < "ab" < "b". Array element order is kept.
  EXPECT_EQ(json::free_text(v), R"({"B":[{"y":2,"z":1}],"a":{"c":0,"d":0},"a b":true,"ab":null,"b":1})");
}

TEST(JsonWriter, IntegersInFull) {
  Json v = Json::object();
  v["big"] = std::uint64_t{18446744073709551615u};
  v["neg"] = std::int64_t{-9223372036854775807 - 1};
  v["f"] = 2.0;
  // Full 64-bit integers survive at both ends, while a double holding an integer still prints as
  // 2.0.
  EXPECT_EQ(json::free_text(v), R"({"big":18446744073709551615,"f":2.0,"neg":-9223372036854775808})");
}

TEST(JsonWriter, RecordsKeepDeclarationOrderAndNulls) {
  std::string out;
  json::ObjectWriter w(out);
  // Keys come out in call order, not sorted. 9007199254740993 (2^53 + 1) is written exactly, which
  // a double could not hold.
  w.str("id", "r1").opt_str("lastTriggeredAt", std::nullopt).u64("size", 9007199254740993u).opt_f64("duration", std::nullopt);
  w.end();
  EXPECT_EQ(out, R"({"id":"r1","lastTriggeredAt":null,"size":9007199254740993,"duration":null})");
}

TEST(JsonWriter, Bytes) {
  std::string out;
  const std::uint8_t bytes[] = {0, 9, 10, 99, 100, 255};
  json::append_bytes(out, bytes);
  EXPECT_EQ(out, "[0,9,10,99,100,255]");
  out.clear();
  json::append_bytes(out, {});
  EXPECT_EQ(out, "[]");
}

TEST(JsonReader, RefusesDeepNestingAndMalformedText) {
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // validate yields a truthy result for refused text and a falsy one for accepted text. So 129
  // nested arrays exceed the limit while 128 pass.
  EXPECT_TRUE(json::validate(deep));
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_FALSE(json::validate(ok));
  // Refused texts: unclosed objects, trailing commas, a missing colon, leading zeros, a raw
  // control byte in a string, a truncated literal and a trailing second value.
  for (const char* bad : {"{", "[1,]", "{\"a\"1}", "01", "\"\x01\"", "nul", "1 2", "{\"a\":1,}"})
    EXPECT_TRUE(json::validate(bad)) << bad;
  for (const char* good : {"{}", "[]", "-0.5e+3", "\"\\u00e9\"", " {\"a\" : [1, {\"b\":null}]} "})
    EXPECT_FALSE(json::validate(good)) << good;
}

TEST(JsonReader, DescribesUnexpectedValues) {
  EXPECT_EQ(json::describe_unexpected(Json(nullptr)), "null");
  EXPECT_EQ(json::describe_unexpected(Json(true)), "boolean `true`");
  EXPECT_EQ(json::describe_unexpected(Json::parse("5")), "integer `5`");
  EXPECT_EQ(json::describe_unexpected(Json::parse("-5")), "integer `-5`");
  // A parsed float keeps its float description even when integral, so 80.0 is not reported as an
  // integer.
  EXPECT_EQ(json::describe_unexpected(Json::parse("80.0")), "floating point `80.0`");
  EXPECT_EQ(json::describe_unexpected(Json::parse("1.5")), "floating point `1.5`");
  EXPECT_EQ(json::describe_unexpected(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(json::describe_unexpected(Json::array()), "sequence");
  EXPECT_EQ(json::describe_unexpected(Json::object()), "map");
}

}  // namespace
}  // namespace qv
