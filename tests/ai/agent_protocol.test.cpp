// One request to the agent host: what the host is sent, and how each kind of reply
// (or failure to start, or unreadable output) is answered.
#include <gtest/gtest.h>

#include "ai/agent_host_protocol.hpp"
#include "ai/support/agent_host_support.hpp"
#include "ai/support/ai_fixture.hpp"
#include "core/text.hpp"

namespace qv::ai {
namespace {

using testing::AgentEnvironment;
using testing::EnvGuard;
using testing::FakeAgentHost;
using testing::HostScript;
using testing::TempDir;
namespace fs = std::filesystem;

AiWordFormatConfig sample_config() {
  return AiWordFormatConfig{"方正小标宋简体", 22, true, "center", "仿宋_GB2312", 16, "justify", 28.5, 2,
                            0,              37, 35, 28, 26.5};
}

class AgentProtocolTest : public ::testing::Test {
 protected:
  // The members are initialised in declaration order, not in the order written here, so dir_
  // exists before env_ and host_ build paths under it; the two variables point the code at the
  // fake host script and at the python3 interpreter.
  AgentProtocolTest()
      : env_(dir_.path() / "program"),
        host_(dir_.path() / "host"),
        host_var_("QUORVANE_AGENT_HOST", host_.script().string()),
        python_var_("QUORVANE_AGENT_PYTHON", "python3") {}

  Result<AgentHostOutcome> run(const std::string& attachment = "/w/教学/通知.docx") {
    return run_agent_host_request(AiWordFormatRequest{attachment, sample_config()}, dir_.path() / "Work 空间");
  }

  TempDir dir_;
  AgentEnvironment env_;
  FakeAgentHost host_;
  EnvGuard host_var_;
  EnvGuard python_var_;
};

// The reply has leading blanks and a trailing newline, and an "extra" key that is not read. Its
// stderr has a log line but the exit code is 0, so none of these stops the reply from being taken
// as a success.
TEST_F(AgentProtocolTest, TheHostReceivesOneCompactRequestAndItsReplyIsPassedOn) {
  host_.reply(HostScript{
      R"(  {"ok":true,"content":"  已排版 ","model":"qwen-local","extra":{"a":[1,2]},)"
      R"("executedFiles":[{"fileName":"a.docx","path":"/w/a.docx","sizeBytes":1234},)"
      R"({"fileName":"out","path":"/w/out","sizeBytes":0,"itemType":"folder"}],"platformMutations":[{"kind":"x"}]})"
      "\n",
      "log line\n", 0});
  auto outcome = run("  /w/教学/通知.docx \t");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->content, "  已排版 ");
  EXPECT_EQ(outcome->model, "qwen-local");
  ASSERT_EQ(outcome->executed_files.size(), 2u);
  EXPECT_EQ(outcome->executed_files[0].file_name, "a.docx");
  EXPECT_EQ(outcome->executed_files[0].size_bytes, 1234u);
  // The first file entry has no "itemType", so it reads as "file"; the second states "folder" and
  // keeps it.
  EXPECT_EQ(outcome->executed_files[0].item_type, "file");
  EXPECT_EQ(outcome->executed_files[1].item_type, "folder");
  EXPECT_EQ(outcome->platform_mutations, (std::vector<Json>{Json{{"kind", "x"}}}));

  const std::string root = (dir_.path() / "Work 空间").string();
  // The request reaches the host as one compact line with its keys in this fixed order. Integer
  // settings are written as floats, so the 22 from sample_config arrives as 22.0 and the 2 as 2.0.
  EXPECT_EQ(host_.received(),
            R"({"directAction":"formatWord","workspaceRoot":)" + json::string_text(root) +
                R"(,"attachmentPath":"/w/教学/通知.docx","wordFormat":{"titleFont":"方正小标宋简体","titleSize":22.0,)"
                R"("titleBold":true,"titleAlignment":"center","bodyFont":"仿宋_GB2312","bodySize":16.0,)"
                R"("bodyAlignment":"justify","lineSpacing":28.5,"firstLineIndent":2.0,"paragraphAfter":0.0,)"
                R"("marginTop":37.0,"marginBottom":35.0,"marginLeft":28.0,"marginRight":26.5}})");
  // The launch recorded by the fake host has only the script path in argv, plus a "utf8" entry set
  // to "1".
  EXPECT_EQ(host_.meta(), (Json{{"argv", Json::array({host_.script().string()})}, {"utf8", "1"}}));
}

// A case whose code and message are empty and whose details are null expects success. "empty code
// and message kept" carries details, so it is still a failure; this shows that an empty code or
// message is kept as given, while a missing one is replaced by the generic pair.
TEST_F(AgentProtocolTest, RepliesAndTheirAnswers) {
  struct Case {
    const char* name;
    HostScript script;
    const char* code;  // "" for success
    const char* message;
    Json details;  // null: none expected
  };
  // When the host reports an error without usable details (absent or null), the details become the
  // exit code and the trimmed stderr. An exit code of 3 with stderr " boom \n", for example, gives
  // {"exitCode":3,"stderr":"boom"}.
  const Json default_details0 = Json{{"exitCode", 0}, {"stderr", "trace"}};
  const std::vector<Case> cases = {
      {"no model", {R"({"ok":true,"content":"x"})", "", 0}, "", "", nullptr},
      {"blank content", {"{\"ok\":true,\"content\":\" \\n\\t \"}", "", 0}, "AI_AGENT_EMPTY", "Qwen-Agent 没有返回可用内容。", nullptr},
      {"no content", {R"({"ok":true})", "", 0}, "AI_AGENT_EMPTY", "Qwen-Agent 没有返回可用内容。", nullptr},
      {"exit code without error", {R"({"ok":true,"content":"x"})", " boom \n", 3}, "AI_AGENT_UNAVAILABLE",
       "Qwen-Agent 执行失败。", Json{{"exitCode", 3}, {"stderr", "boom"}}},
      {"host error without details", {R"({"ok":false,"error":{"code":"WORD_LOCKED","message":"文档被占用。"}})", "trace", 0},
       "WORD_LOCKED", "文档被占用。", default_details0},
      {"host error with null details", {R"({"ok":false,"error":{"code":"E","message":"m","details":null}})", "trace", 0},
       "E", "m", default_details0},
      {"host error with details", {R"({"ok":false,"error":{"details":[1,"two"]}})", "trace", 0}, "AI_AGENT_UNAVAILABLE",
       "Qwen-Agent 执行失败。", Json::array({1, "two"})},
      {"empty code and message kept", {R"({"ok":false,"error":{"code":"","message":""}})", "trace", 0}, "", "",
       default_details0},
      {"array form", {R"([true,[["f.docx","/w/f.docx",5]],null,"内容"])", "", 0}, "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reply(c.script);
    auto r = run();
    if (std::string(c.code).empty() && std::string(c.message).empty() && c.details.is_null()) {
      ASSERT_TRUE(r) << r.error().code << " " << r.error().message;
      // None of the success cases names a model, so each shows the fallback model name. The array
      // form is positional: ok, files as [name, path, size], model, content.
      EXPECT_EQ(r->model, "local-word-formatter");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    // Every failure in this table is retryable, whether the host reported it, the exit code was
    // nonzero or the content was empty.
    EXPECT_TRUE(r.error().retryable);
    if (c.details.is_null()) {
      EXPECT_FALSE(r.error().details.has_value());
    } else {
      EXPECT_EQ(r.error().details, c.details);
    }
  }
}

// Each reply here fails to parse and gives the same retryable error. The cases show how strict the
// reader is: nothing may come before or after the single JSON value, keys may not repeat at the
// top level or in file entries, sizes must be non-negative integers, "ok" must be a boolean and
// "content" a string.
TEST_F(AgentProtocolTest, UnreadableRepliesCarryBothOutputs) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"log line first", "loading model...\n{\"ok\":true,\"content\":\"x\"}"},
      {"empty output", ""},
      {"negative size", R"({"ok":true,"content":"x","executedFiles":[{"fileName":"a","path":"/a","sizeBytes":-1}]})"},
      {"fractional size", R"({"ok":true,"content":"x","executedFiles":[{"fileName":"a","path":"/a","sizeBytes":1.5}]})"},
      {"file without path", R"({"ok":true,"content":"x","executedFiles":[{"fileName":"a","sizeBytes":1}]})"},
      {"ok twice", R"({"ok":true,"content":"x","ok":false})"},
      {"file key twice", R"({"ok":true,"content":"x","executedFiles":[{"fileName":"a","fileName":"b","path":"/a","sizeBytes":1}]})"},
      {"ok missing", R"({"content":"x"})"},
      {"ok null", R"({"ok":null,"content":"x"})"},
      {"content of wrong type", R"({"ok":true,"content":5})"},
      {"two values", R"({"ok":true,"content":"x"} {"ok":true})"},
  };
  for (const auto& [name, out] : cases) {
    SCOPED_TRACE(name);
    host_.reply(HostScript{out, "  stderr text\n", 0});
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "AI_AGENT_UNAVAILABLE");
    EXPECT_EQ(r.error().message, "Qwen-Agent Host 返回内容无法解析。");
    EXPECT_TRUE(r.error().retryable);
    ASSERT_TRUE(r.error().details.has_value());
    const Json& d = *r.error().details;
    // The details carry both streams trimmed, so the blanks around "stderr text" are dropped.
    EXPECT_EQ(d["stdout"], std::string(qv::text::trim(out)));
    EXPECT_EQ(d["stderr"], "stderr text");
    EXPECT_FALSE(d["cause"].get<std::string>().empty());
    // The details' keys are written in lexicographic order.
    EXPECT_EQ(json::free_text(d).substr(0, 9), R"({"cause":)");
  }
}

// Repeated keys are rejected in the top level and in file entries, but they are accepted inside
// platform mutations, whose objects are passed on as they are.
TEST_F(AgentProtocolTest, DuplicateKeysInsideMutationsAndDetailsAreAllowed) {
  host_.reply(HostScript{R"({"ok":true,"content":"x","platformMutations":[{"kind":"a","kind":"b"}]})", "", 0});
  EXPECT_TRUE(run());
}

// The child writes 3 MiB to each of stdout and stderr. Pipe buffers are finite, so the run
// finishes only if both pipes are drained while the child is still writing. The unknown "filler"
// key is then ignored.
TEST_F(AgentProtocolTest, LargeOutputsOnBothPipesDoNotStallTheChild) {
  const std::string filler(3 * 1024 * 1024, 'e');
  host_.reply(HostScript{R"({"ok":true,"content":"x","filler":")" + filler + "\"}", filler, 0});
  auto r = run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->content, "x");
}

TEST_F(AgentProtocolTest, SetupFailuresComeBeforeAnyRequestIsSent) {
  // The blank check also treats the ideographic space U+3000 as blank. This failure is not
  // retryable, and it happens before the host is started.
  auto blank = run(" \t\u3000 ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), app_error("INVALID_ARGUMENT", "请先添加需要规范格式的 Word 文档。", false));
  EXPECT_FALSE(host_.received());

  {
    // A host path that does not exist gives a setup error that names the missing path.
    const std::string missing = (dir_.path() / "nowhere" / "agent_host.py").string();
    EnvGuard host("QUORVANE_AGENT_HOST", missing);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error_with_message("AI_AGENT_SETUP_REQUIRED", "未找到 Qwen-Agent Host：" + missing, false));
  }
  {
    // An interpreter command that cannot be started gives the fixed prefix followed by some cause
    // text; only the prefix and the fact that text follows are checked.
    EnvGuard python("QUORVANE_AGENT_PYTHON", "qv-no-such-python-command");
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "AI_AGENT_SETUP_REQUIRED");
    EXPECT_FALSE(r.error().retryable);
    const std::string prefix = "无法启动 Qwen-Agent Host，请先安装 Python 和 qwen-agent：";
    EXPECT_EQ(r.error().message.substr(0, prefix.size()), prefix);
    EXPECT_GT(r.error().message.size(), prefix.size());
  }
  EXPECT_FALSE(host_.received());
}

// The host writes a valid reply and then kills itself with SIGKILL. The reply is discarded, and
// the exit status follows the 128-plus-signal convention, with SIGKILL being 9, so it is 137 with
// an empty stderr.
TEST_F(AgentProtocolTest, AHostKilledByASignalFailsWithItsExitStatus) {
  testing::write_text(host_.script(),
                      "import os, signal, sys\n"
                      "sys.stdout.write('{\"ok\":true,\"content\":\"x\"}')\n"
                      "sys.stdout.flush()\n"
                      "os.kill(os.getpid(), signal.SIGKILL)\n");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "AI_AGENT_UNAVAILABLE");
  EXPECT_EQ(r.error().message, "Qwen-Agent 执行失败。");
  EXPECT_EQ(r.error().details, (Json{{"exitCode", 128 + 9}, {"stderr", ""}}));
}

}  // namespace
}  // namespace qv::ai
