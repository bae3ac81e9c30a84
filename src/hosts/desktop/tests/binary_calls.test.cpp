/*
 * Checks that a command called with raw byte blobs through invoke_with_binary answers exactly as
 * the same call would with those blobs spliced into its JSON arguments as arrays of numbers. It
 * also checks that byte replies come back as raw bytes. The fixture binds describe_bytes to two
 * command names once per suite and compares both paths case by case. Later tests rebind
 * homeroom_read_file_bytes and a byte-level producer through free functions, and the last test
 * unbinds its producer when done.
 */
#include "hosts/desktop/binary_calls.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>

#include "commands/byte_replies.hpp"
#include "commands/command_table.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace qv::desktop {
namespace {

using commands::CallAnswer;
using commands::CommandCall;

// Stand-ins for the two byte-taking commands: they describe what they received.
Result<JsonText> describe_bytes(CommandCall& call) {
  // Reports filePath, the byte count and the first byte (0 when empty), so a reply shows whether
  // the blob arrived whole. For the 3 MiB blob in big it gives size 3145728 and first 255.
  auto& bytes = call.bytes("bytes");
  std::string out;
  json::ObjectWriter w(out);
  w.str("filePath", call.text("filePath")).u64("size", bytes.size()).u64("first", bytes.empty() ? 0 : bytes[0]);
  w.end();
  return JsonText{out};
}

class BinaryCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    commands::bind_command("homeroom_export_file", describe_bytes);
    commands::bind_command("meeting_research_attachment_upload", describe_bytes);
  }
  // Waits on a promise that the completion callback sets, so it works whether the callback runs
  // before invoke_with_binary returns or later on another thread. The false argument asks for a
  // JSON reply, not raw bytes.
  CallAnswer binary(std::string_view name, std::string args, std::vector<BinaryArg> blobs) {
    std::promise<CallAnswer> answer;
    invoke_with_binary(entry, app, name, std::move(args), std::move(blobs), false,
                       [&](CallOutcome o) { answer.set_value(std::move(o.answer)); });
    return answer.get_future().get();
  }
  // The reference path: the blobs are spliced into the JSON text and the entry is called directly.
  CallAnswer through_json(std::string_view name, std::string args, const std::vector<BinaryArg>& blobs) {
    return entry.call(name, splice_binary_args(args, blobs));
  }
  RecordingAppHandle app{"/nonexistent"};
  commands::CommandEntry entry{app};
};

TEST_F(BinaryCalls, AnswerAsTheJsonCallWould) {
  // 3 << 20 gives 3145728 bytes of 7. The first byte is set to 255 so "first" shows the start was
  // not lost.
  std::vector<std::uint8_t> big(3 << 20, 7);
  big[0] = 255;
  struct Case {
    const char* what;
    const char* name;
    std::string args;
    std::vector<BinaryArg> blobs;
  } cases[] = {
      {"a whole call", "homeroom_export_file", R"({"filePath":"/tmp/a.xlsx"})", {{"bytes", big}}},
      {"an empty array", "homeroom_export_file", R"({"filePath":"/tmp/a.xlsx"})", {{"bytes", {}}}},
      {"the path missing", "homeroom_export_file", "{}", {{"bytes", big}}},
      {"the path not text", "homeroom_export_file", R"({"filePath":5})", {{"bytes", {1}}}},
      {"no managed state", "meeting_research_attachment_upload",
       R"({"recordId":"r","kind":"image","fileName":"a.png"})", {{"bytes", {1, 2}}}},
      {"bytes given for a text key", "homeroom_export_file", "{}", {{"filePath", {1, 2}}, {"bytes", {3}}}},
      {"an unknown command", "no_such_command", "{}", {{"bytes", {1}}}},
      {"arguments that are not an object", "homeroom_export_file", "[1]", {{"bytes", {1}}}},
  };
  // Error cases must match too: a wrong type, a missing key, bytes under a text key, an unknown
  // command, non-object arguments and unmanaged state. Both resolved and text must be equal.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CallAnswer expected = through_json(c.name, c.args, c.blobs);
    const CallAnswer got = binary(c.name, c.args, c.blobs);
    EXPECT_EQ(got.resolved, expected.resolved);
    EXPECT_EQ(got.text, expected.text);
  }
  EXPECT_EQ(binary("homeroom_export_file", R"({"filePath":"/tmp/a.xlsx"})", {{"bytes", big}}).text,
            R"({"ok":true,"data":{"filePath":"/tmp/a.xlsx","size":3145728,"first":255}})");
}

TEST(SpliceBinaryArgs, AddsEachBlobAsAnArrayOfNumbers) {
  // Blobs are appended after any existing keys in the given order. Trailing whitespace after the
  // object is dropped, and an empty string counts as an empty object.
  EXPECT_EQ(splice_binary_args("{}", {{"bytes", {0, 1, 255}}}), R"({"bytes":[0,1,255]})");
  EXPECT_EQ(splice_binary_args(R"({"a":1} )", {{"b", {}}, {"c", {9}}}), R"({"a":1,"b":[],"c":[9]})");
  EXPECT_EQ(splice_binary_args("", {{"b", {2}}}), R"({"b":[2]})");
}

// json_bytes_in_place turns the text of a flat array of plain integers 0 to 255 into those raw
// bytes, and "[]" becomes an empty string. Anything else returns false and leaves the text as it
// was. That covers values over 255, leading zeros, empty elements, strings, fractions, negatives,
// trailing whitespace and objects.
TEST(JsonBytes, RewritesOnlyAnArrayOfByteValues) {
  struct Case {
    std::string text;
    bool bytes;
    std::string out;
  } cases[] = {
      {"[0,1,255,10]", true, std::string("\x00\x01\xff\x0a", 4)},
      {"[]", true, ""},
      {"[256]", false, ""},
      {"[01]", false, ""},
      {"[1,]", false, ""},
      {"[,1]", false, ""},
      {R"([1,"a"])", false, ""},
      {"[1.5]", false, ""},
      {"[-1]", false, ""},
      {"[1] ", false, ""},
      {R"({"a":[1]})", false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(json_bytes_in_place(text), c.bytes);
    EXPECT_EQ(text, c.bytes ? c.out : c.text);
  }
}

// When bytes are asked for, a command whose JSON reply is a byte array comes back as raw bytes.
// replies_bytes tells which commands may reply that way.
TEST_F(BinaryCalls, AByteArrayReplyComesBackAsItsBytes) {
  commands::bind_command("homeroom_read_file_bytes", [](CommandCall&) -> Result<JsonText> {
    JsonText out;
    const std::vector<std::uint8_t> bytes{0, 7, 255};
    json::append_bytes(out.text, bytes);
    return out;
  });
  // This command only runs with managed state; the last test shows the unmanaged case.
  app.manage_state(std::make_shared<app::AppState>());
  std::promise<CallOutcome> got;
  invoke_with_binary(entry, app, "homeroom_read_file_bytes", R"({"filePath":"/x"})", {}, true,
                     [&](CallOutcome o) { got.set_value(std::move(o)); });
  const CallOutcome o = got.get_future().get();
  ASSERT_TRUE(o.bytes.has_value());
  EXPECT_EQ(o.bytes->view(), std::string_view("\x00\x07\xff", 3));
  EXPECT_TRUE(replies_bytes("homeroom_read_file_bytes"));
  EXPECT_FALSE(replies_bytes("file_list"));
}

// A byte-level producer answers in place of the command's number text; what the page
// reads as texts still comes from the command itself.
TEST_F(BinaryCalls, AByteProducerAnswersWithoutTheNumberText) {
  // Static so the capture-less lambda passed to bind_byte_reply can read them. Each run sees
  // whatever was set just before it.
  static std::vector<std::uint8_t> produced;
  static std::optional<AppError> refusal;
  static bool throws = false;
  commands::bind_command("homeroom_read_file_bytes", [](CommandCall&) -> Result<JsonText> {
    return JsonText{"[1,2,3]"};
  });
  // Binding succeeds for homeroom_read_file_bytes but returns false for file_list, so only
  // commands that may reply with bytes accept a producer.
  ASSERT_TRUE(commands::bind_byte_reply("homeroom_read_file_bytes", [](CommandCall& call) -> Result<std::vector<std::uint8_t>> {
    if (throws) throw std::runtime_error("disk gone");
    if (refusal) return fail(*refusal);
    EXPECT_EQ(call.text("filePath"), "/x");
    return produced;
  }));
  EXPECT_FALSE(commands::bind_byte_reply("file_list", nullptr));
  app.manage_state(std::make_shared<app::AppState>());
  auto run = [&](bool bytes_reply) {
    std::promise<CallOutcome> got;
    invoke_with_binary(entry, app, "homeroom_read_file_bytes", R"({"filePath":"/x"})", {}, bytes_reply,
                       [&](CallOutcome o) { got.set_value(std::move(o)); });
    return got.get_future().get();
  };

  // 5 << 20 bytes with the last one set to 255, checked at the far end so a short copy would fail.
  produced.assign(5 << 20, 0);
  produced.back() = 255;
  CallOutcome o = run(true);
  ASSERT_TRUE(o.bytes.has_value());
  EXPECT_EQ(o.bytes->size, produced.size());
  EXPECT_EQ(std::uint8_t(o.bytes->data[o.bytes->size - 1]), 255);

  // When JSON is asked for, the producer is skipped and the command's own "[1,2,3]" text is
  // wrapped in the envelope.
  o = run(false);
  EXPECT_FALSE(o.bytes.has_value());
  EXPECT_EQ(o.answer.text, R"({"ok":true,"data":[1,2,3]})");

  // A refusal comes in the command's envelope, as the entry would write it.
  refusal = set_error_details(app_error("PERMISSION_DENIED", "无法读取附件内容。", true), Json{{"osCode", 13}});
  // A refusal resolves the call with the command's error envelope, the same text reply_text gives
  // for that error.
  o = run(true);
  EXPECT_FALSE(o.bytes.has_value());
  EXPECT_TRUE(o.answer.resolved);
  EXPECT_EQ(o.answer.text, commands::reply_text(fail(*refusal)));
  throws = true;
  // An exception from the producer becomes an INTERNAL_ERROR envelope whose details.cause holds
  // the exception message.
  o = run(true);
  EXPECT_EQ(o.answer.text,
            R"({"ok":false,"error":{"code":"INTERNAL_ERROR","message":"内部错误，操作未完成。","retryable":true,"details":{"cause":"disk gone"}}})");

  // Without managed state the producer is not reached either.
  throws = false;
  refusal.reset();
  app.manage_state(nullptr);
  // With state unmanaged, the call is unresolved with state_not_managed_text. The producer is
  // unbound afterwards so later tests get the plain command.
  o = run(true);
  EXPECT_FALSE(o.answer.resolved);
  EXPECT_EQ(o.answer.text, commands::state_not_managed_text("homeroom_read_file_bytes"));
  commands::bind_byte_reply("homeroom_read_file_bytes", nullptr);
}

}  // namespace
}  // namespace qv::desktop
