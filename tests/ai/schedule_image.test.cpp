/*
 * Tests the schedule-photo command. It checks the file's path authorisation, extension, size and
 * readability before anything is sent. It then sends the photo as a base64 data URL with the fixed
 * recognition prompt to DeepSeek's chat endpoint and reads the returned table. A shared fake
 * provider scripts the HTTP replies and records each request. Failures are mapped to error codes,
 * messages, a retryable flag and details.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ai/schedule_image.hpp"
#include "ai/support/ai_fixture.hpp"
#include "core/text.hpp"
#include "workspace/grants.hpp"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using testing::AiFixture;
using testing::code_and_message;

// The reply table the fake provider returns. The success test checks that its rows come back
// unchanged, with no warnings.
constexpr const char* kTable =
    R"({"rows":[["节次","开始","结束","周一"],["上1","07:40","08:20","信息应用 初一-80"]]})";
constexpr const char* kKeyMissing = "AI_API_KEY_MISSING 识别课表照片需要 DeepSeek API Key，请到设置 → AI 服务填写。";

class ScheduleImage : public AiFixture {
 protected:
  // The extra slashes after the base address test that trailing slashes are removed before
  // "/chat/completions" is appended.
  ScheduleImage() { use_adapter(provider_.base_url() + "///", std::string("sk-photo-key")); }

  // A file inside the workspace root, which is an authorised root.
  fs::path photo(const std::string& name, const std::string& bytes) { return write(workspace_->root / name, bytes); }
  static fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  Json parse(const fs::path& path) { return call("ai_parse_schedule_image", Json{{"filePath", path.string()}}); }
  Json parse_error(const fs::path& path) { return err("ai_parse_schedule_image", Json{{"filePath", path.string()}}); }
  // Digs the data URL out of the i-th recorded request body, and returns empty text when the body
  // is not JSON.
  std::string image_url_of_request(std::size_t i) {
    auto body = json::parse(provider_.received().at(i).body);
    EXPECT_TRUE(body.has_value());
    return body ? (*body)["messages"][0]["content"][0]["image_url"]["url"].get<std::string>() : std::string();
  }
};

TEST_F(ScheduleImage, SendsThePhotoAsADataUrlWithTheFixedPromptAndAnswersTheTable) {
  provider_.reply(200, testing::chat_reply(kTable));
  // The bytes "\x89PNG\r\n" are 6 bytes, two full base64 groups, so they encode to 8 characters
  // with no padding: "iVBORw0K". The upper-case extension still maps to image/png.
  const fs::path path = photo("课表.PNG", "\x89PNG\r\n");
  EXPECT_EQ(raw("ai_parse_schedule_image", Json{{"filePath", path.string()}}),
            R"({"ok":true,"data":{"rows":[["节次","开始","结束","周一"],["上1","07:40","08:20","信息应用 初一-80"]],)"
            R"("warnings":[]}})");

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/chat/completions");  // every trailing slash of the base address removed
  EXPECT_EQ(got[0].authorization, "Bearer sk-photo-key");
  EXPECT_EQ(got[0].content_type, "application/json; charset=utf-8");
  auto body = json::parse(got[0].body);
  ASSERT_TRUE(body.has_value()) << got[0].body;
  const Json expected = {
      {"model", "deepseek-v4-flash-vision-exp"},  // not the configured model
      {"messages", Json::array({Json{{"role", "user"},
                                     {"content", Json::array({
                                                     Json{{"type", "image_url"},
                                                          {"image_url", Json{{"url", "data:image/png;base64,iVBORw0K"}}}},
                                                     Json{{"type", "text"}, {"text", schedule_recognition_prompt()}},
                                                 })}}})},
  };
  EXPECT_EQ(*body, expected);
  EXPECT_EQ(got[0].body.rfind("{\"model\":", 0), 0u) << "model is the first key";
  // Pinning both the byte count and the scalar count of the prompt means any edit to its text must
  // update these numbers.
  EXPECT_EQ(schedule_recognition_prompt().size(), 1008u);
  EXPECT_EQ(text::scalar_length(schedule_recognition_prompt()), 446u);
}

TEST_F(ScheduleImage, EncodesEveryTailLengthAndTheContentTypeOfTheExtension) {
  struct Case {
    std::string name, bytes, url;
  };
  // The first three cases are 1, 2 and 3 bytes, so the encoding ends with "==", with "=" and with
  // no padding. The 0xfb 0xef 0xbe bytes produce "+" and the 0xff 0xfe bytes produce "/", covering
  // both non-alphanumeric base64 characters.
  const Case cases[] = {
      {"a.jpg", "M", "data:image/jpeg;base64,TQ=="},
      {"b.Jpeg", "Ma", "data:image/jpeg;base64,TWE="},
      {"c.gif", "Man", "data:image/gif;base64,TWFu"},
      {"d.webp", "\xff\xfe", "data:image/webp;base64,//4="},
      {"e.BMP", "\xfb\xef\xbe", "data:image/bmp;base64,++++"},
  };
  provider_.reply(200, testing::chat_reply(kTable));
  // One scripted reply serves every request here, and request i in the recorded list belongs to
  // case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(parse(photo(c.name, c.bytes)).value("ok", false), true) << c.name;
    EXPECT_EQ(image_url_of_request(i), c.url) << c.name;
  }
}

TEST(ScheduleImageMimeType, AcceptsOnlyTheImageExtensionsInAnyCase) {
  // Only the last path component's final extension counts, so "x.tar.png" and "..png" pass, while
  // ".png", "png", "a." and a folder named "p.png" do not. Extensions compare without regard to
  // case, and a non-ASCII byte makes the extension unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"/p/a.PNG", "image/png"},  {"/p/a.png", "image/png"},     {"/p/a.JpG", "image/jpeg"},
      {"/p/a.jpeg", "image/jpeg"}, {"/p/a.webp", "image/webp"},  {"/p/a.bmp", "image/bmp"},
      {"/p/a.gif", "image/gif"},  {"/p/x.tar.png", "image/png"}, {"/p/..png", "image/png"},
      {"/p/.png", nullptr},       {"/p/png", nullptr},           {"/p/a.", nullptr},
      {"/p/a.tiff", nullptr},     {"/p.png/a", nullptr},         {"/p/a.pn\xff", nullptr},
  };
  for (const auto& [path, mime] : cases) {
    auto got = schedule_image_mime_type(path);
    if (mime) {
      EXPECT_EQ(got.value_or("refused"), mime) << path;
    } else {
      ASSERT_FALSE(got.has_value()) << path;
      EXPECT_EQ(code_and_message(Json{{"code", got.error().code}, {"message", got.error().message}}),
                "FILE_TYPE_UNSUPPORTED 课表图片请使用 PNG、JPG、JPEG、WEBP 或 BMP。");
      EXPECT_FALSE(got.error().retryable);
    }
  }
}

TEST_F(ScheduleImage, RefusesMissingFoldersEmptyOversizedAndUntypedFilesBeforeSending) {
  const fs::path missing = workspace_->root / "没有.png";
  // A missing file is the one refusal that carries details, the error kind and the OS code.
  Json e = parse_error(missing);
  EXPECT_EQ(code_and_message(e), "FILE_NOT_FOUND 课表图片不存在或无法读取。");
  EXPECT_EQ(e["retryable"], false);
  EXPECT_EQ(e["details"], (Json{{"kind", "NotFound"}, {"osCode", 2}}));

  fs::create_directories(workspace_->root / "folder.png");
  // A folder, an empty file and a file one byte over the limit all get the same size message. An
  // unknown or missing extension gets the type message.
  const std::pair<fs::path, const char*> refused[] = {
      {workspace_->root / "folder.png", "FILE_TOO_LARGE 课表图片需小于 8 MB，请压缩后再试。"},
      {photo("empty.png", ""), "FILE_TOO_LARGE 课表图片需小于 8 MB，请压缩后再试。"},
      {photo("big.png", std::string(kScheduleImageMaxBytes + 1, 'x')), "FILE_TOO_LARGE 课表图片需小于 8 MB，请压缩后再试。"},
      {photo("课表.tiff", "II*"), "FILE_TYPE_UNSUPPORTED 课表图片请使用 PNG、JPG、JPEG、WEBP 或 BMP。"},
      {photo("课表", "II*"), "FILE_TYPE_UNSUPPORTED 课表图片请使用 PNG、JPG、JPEG、WEBP 或 BMP。"},
  };
  for (const auto& [path, expected] : refused) {
    Json error = parse_error(path);
    EXPECT_EQ(code_and_message(error), expected) << path;
    EXPECT_EQ(error["retryable"], false) << path;
    EXPECT_FALSE(error.contains("details")) << path;
  }
  // None of the refusals reaches the provider.
  EXPECT_TRUE(provider_.received().empty());
}

TEST_F(ScheduleImage, SendsAPhotoOfExactlyTheLimit) {
  provider_.reply(200, testing::chat_reply(kTable));
  EXPECT_EQ(parse(photo("limit.jpg", std::string(kScheduleImageMaxBytes, '\0'))).value("ok", false), true);
  const std::string url = image_url_of_request(0);
  const std::string prefix = "data:image/jpeg;base64,";
  // 8,388,608 bytes make 2,796,203 base64 groups when rounded up, and 4 × 2,796,203 = 11,184,812
  // characters after the prefix.
  ASSERT_EQ(url.size(), prefix.size() + 11'184'812u);
  // Zero bytes encode to "A", so the data begins with "A" characters.
  EXPECT_EQ(url.substr(prefix.size(), 8), "AAAAAAAA");
  EXPECT_EQ(url.substr(url.size() - 4), "AAA=");  // 8,388,608 = 3 × 2,796,202 + 2
}

// A non-DeepSeek adapter that would answer any chat, used to show that the command refuses
// adapters other than DeepSeek's.
class OtherAdapter : public AiAdapter {
 public:
  std::string adapter_id() const override { return "other"; }
  Result<std::string> send_chat_request(const AiPrototypeRequest&) override { return std::string("x"); }
};

TEST_F(ScheduleImage, NeedsTheDeepSeekAdapterAndItsKey) {
  const fs::path path = photo("课表.png", "png");
  // With the adapter set up without a key, the command reports the key as missing.
  use_adapter(provider_.base_url(), std::nullopt);
  EXPECT_EQ(code_and_message(parse_error(path)), kKeyMissing);

  use_adapter(provider_.base_url(), std::string("sk-photo-key"));
  // A poisoned key lock is reported the same way as an absent key, and the error is not retryable.
  deepseek().poison_key_lock_for_test();
  Json e = parse_error(path);
  EXPECT_EQ(code_and_message(e), kKeyMissing);
  EXPECT_EQ(e["retryable"], false);

  auto other = std::make_shared<AiServiceState>();
  other->adapter = std::make_shared<OtherAdapter>();
  // Replacing the whole AI state swaps in the other adapter for the next command.
  state_->ai = other;
  e = parse_error(path);
  EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE 当前 AI 适配器不支持识别课表照片。");
  EXPECT_EQ(e["retryable"], false);
  EXPECT_TRUE(provider_.received().empty());
}

TEST_F(ScheduleImage, MapsStatusTransportAndBodyFailures) {
  const fs::path path = photo("课表.png", "png");
  struct Case {
    int status;
    std::string body;
    const char* expected;
    bool retryable;
  };
  // The 401, 429 and 400 statuses are not retryable, and 503 is. A 400 status shares the 503
  // message but not its retryable flag. With status 200, a body that is not JSON, a message
  // without content, content that is not a string, and an empty choices list are parse failures,
  // and all of them are retryable.
  const Case cases[] = {
      {401, "{}", "AI_SERVICE_UNAVAILABLE DeepSeek API Key 无效或已失效，请重新配置。", false},
      {429, "{}", "AI_SERVICE_UNAVAILABLE DeepSeek 请求过于频繁或额度不足，请稍后重试。", false},
      {503, "{}", "AI_SERVICE_UNAVAILABLE DeepSeek 未能识别这张课表照片，请稍后重试。", true},
      {400, "not json", "AI_SERVICE_UNAVAILABLE DeepSeek 未能识别这张课表照片，请稍后重试。", false},
      {200, "not json", "AI_SCHEDULE_PARSE_FAILED DeepSeek 返回的内容不是有效 JSON。", true},
      {200, R"({"choices":[{"message":{}}]})", "AI_SCHEDULE_PARSE_FAILED 课表照片没有返回可解析的表格。", true},
      {200, R"({"choices":[{"message":{"content":7}}]})", "AI_SCHEDULE_PARSE_FAILED 课表照片没有返回可解析的表格。", true},
      {200, R"({"choices":[]})", "AI_SCHEDULE_PARSE_FAILED 课表照片没有返回可解析的表格。", true},
  };
  for (const auto& c : cases) {
    provider_.reply(c.status, c.body);
    Json e = parse_error(path);
    EXPECT_EQ(code_and_message(e), c.expected) << c.status << " " << c.body;
    EXPECT_EQ(e["retryable"], c.retryable) << c.status << " " << c.body;
    // Each HTTP failure carries only its status in the details. An unparsable 200 body carries the
    // parser's cause.
    if (c.status != 200) {
      EXPECT_EQ(e["details"], (Json{{"httpStatus", c.status}})) << c.status;
    } else if (c.body == "not json") {
      EXPECT_TRUE(e["details"]["cause"].is_string());
    }
  }

  // With the third field set, the same good table yields the read-failure error instead of rows,
  // and that error is retryable.
  provider_.reply(testing::ScriptedReply{200, testing::chat_reply(kTable), true});
  Json e = parse_error(path);
  EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE 无法读取 DeepSeek 返回结果。");
  EXPECT_EQ(e["retryable"], true);

  std::string closed;
  {
    // The provider is destroyed at the end of this block, so its address has nothing behind it,
    // and the send fails at connection time with a retryable error and a cause.
    testing::FakeProvider gone;
    closed = gone.base_url();
  }
  use_adapter(closed, std::string("sk-photo-key"));
  e = parse_error(path);
  EXPECT_EQ(code_and_message(e), "AI_SERVICE_UNAVAILABLE 无法连接 DeepSeek 服务，请检查网络或稍后重试。");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_TRUE(e["details"]["cause"].is_string());
}

TEST_F(ScheduleImage, ReadsOnlyPhotosTheTeacherPickedOrThatLieInAnAuthorisedRoot) {
  provider_.reply(200, testing::chat_reply(kTable));
  // The "outside" folder lies in the test directory but not under the workspace root, so it is not
  // an authorised root until it is granted.
  fs::create_directories(dir_.path() / "outside");
  const fs::path outside = write(dir_.path() / "outside" / "课表.png", "png");
  EXPECT_EQ(parse_error(outside)["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_TRUE(provider_.received().empty());

  ASSERT_TRUE(workspace::grant_path(outside).has_value());
  // Closing the workspace before the granted read shows that the grant alone is enough to read the
  // photo.
  close_workspace();  // recognition needs no open workspace
  EXPECT_EQ(parse(outside).value("ok", false), true);
  EXPECT_EQ(provider_.received().size(), 1u);
  // The grant is removed so that it does not carry over to later tests.
  workspace::revoke_grant(outside);
}

TEST(ParseScheduleRows, CleansRowsAndNormalisesTheHeader) {
  struct Case {
    std::string answer;
    std::string rows;  // the "rows" of the result
    bool warned;
  };
  const Case cases[] = {
      {"好的：\n```json\n{\"rows\":[[\"节次\",\"周一\"],[\"上1\",\"语文\"]]}\n```\n", R"([["节次","周一"],["上1","语文"]])",
       false},
      {R"({"rows":[["第几节","开始时间"," 结束 时间 ","星 期 一","礼拜天","星期一上午","开始"," 周 二 "],[" 上1 ",5,null,{},[],true,"x",""]]})",
       R"([["节次","开始","结束","周一","周日","星期一上午","开始","周 二"],["上1","","","","","","x",""]])", false},
      {R"({"rows":[["时间","周一"],[],"text",["","  "],[1,null],["08:00","数学"]]})",
       R"([["时间","周一"],["08:00","数学"]])", true},
      {"  {\"rows\":[[\"节次\"],[\"早读\",\"额外\"]]}  ", R"([["节次"],["早读","额外"]])", false},
  };
  for (const auto& c : cases) {
    auto got = parse_schedule_rows(c.answer);
    ASSERT_TRUE(got.has_value()) << c.answer << " -> " << got.error().message;
    Json rows = Json::array();
    for (const auto& r : got->rows) rows.push_back(r);
    EXPECT_EQ(rows.dump(), c.rows) << c.answer;
    EXPECT_EQ(got->warnings, c.warned ? std::vector<std::string>{"未识别到节次列，请核对导入结果。"}
                                      : std::vector<std::string>{})
        << c.answer;
  }
}

TEST(ParseScheduleRows, RefusesAnswersWithoutAUsableTable) {
  struct Case {
    std::string answer;
    std::string message;
    bool has_cause;
  };
  // Text with no JSON, and JSON without a rows array, report that no table was found and have no
  // cause. Broken JSON, or JSON followed by more text, reports that the result cannot be parsed
  // and carries a cause. A header with no body rows that hold text is refused as incomplete. Every
  // one of these errors is retryable.
  const Case cases[] = {
      {"", "课表照片没有返回可解析的表格。", false},
      {"抱歉，我看不清这张照片。", "课表照片没有返回可解析的表格。", false},
      {"{\"rows\": [}", "课表照片识别结果无法解析，请换一张更清晰的照片。", true},
      {"{\"rows\":[[\"节次\"],[\"上1\"]]} 以上 {备注}", "课表照片识别结果无法解析，请换一张更清晰的照片。", true},
      {"[1] {\"table\":[]}", "课表照片没有识别出表格。", false},
      {"{\"rows\":{\"a\":1}}", "课表照片没有识别出表格。", false},
      {"{\"rows\":[[\"节次\",\"开始\",\"结束\"]]}", "课表照片识别结果不完整，请换一张更清晰的照片或改用 Excel。", false},
      {"{\"rows\":[[\"节次\",\"开始\"],[\"\",\"\"],[3,4.5]]}", "课表照片识别结果不完整，请换一张更清晰的照片或改用 Excel。",
       false},
  };
  for (const auto& c : cases) {
    auto got = parse_schedule_rows(c.answer);
    ASSERT_FALSE(got.has_value()) << c.answer;
    EXPECT_EQ(got.error().code, "AI_SCHEDULE_PARSE_FAILED") << c.answer;
    EXPECT_EQ(got.error().message, c.message) << c.answer;
    EXPECT_TRUE(got.error().retryable) << c.answer;
    EXPECT_EQ(got.error().details.has_value(), c.has_cause) << c.answer;
  }
}

}  // namespace
}  // namespace qv::ai
