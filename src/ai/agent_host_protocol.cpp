/*
 * Builds the one-line JSON request for the agent host, runs the host as a child process, and turns
 * its standard output into a HostReply and then into an AgentHostOutcome or an AppError.
 * read_host_reply reads the same text twice. A parse callback (DuplicateWatch) follows the nesting
 * to catch repeated listed keys, then read_reply_value checks each field's type through fields_of,
 * which accepts a record either as an object or as a positional array. run_agent_host_request
 * gives each failure its own error code and retry flag: no attachment, a missing script, a child
 * start or I/O failure, an unreadable reply, or a failure the host reports.
 */
#include "ai/agent_host_protocol.hpp"

#include <set>

#include "ai/agent_host.hpp"
#include "ai/agent_host_process.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

using Reason = std::string;
template <class T>
using Read = std::expected<T, Reason>;

// Every reader error is a plain reason string, and these helpers build the shared wording, e.g.
// "invalid length 5, expected fewer elements in array".
std::unexpected<Reason> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + json::describe_unexpected(v) + ", expected " + std::string(expected));
}

std::unexpected<Reason> invalid_length(std::size_t n, std::string_view expectation) {
  return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(expectation));
}

Read<std::string> string_value(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// A string, or none for null.
Read<std::optional<std::string>> optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_value(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Non-negative integers pass. A negative integer such as -3 is reported as a wrong value rather
// than a wrong type, while floats, strings and everything else are wrong types.
Read<std::uint64_t> u64_value(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    return std::unexpected("invalid value: " + json::describe_unexpected(v) + ", expected u64");
  }
  return invalid_type(v, "u64");
}

// The reply's records by position, for the array form.
constexpr std::string_view kFileKeys[] = {"fileName", "path", "sizeBytes", "itemType"};
constexpr std::string_view kErrorKeys[] = {"code", "message", "details"};
// Positions matter here: in the array form, index 1 of a reply is executedFiles and index 5 is its
// error, and DuplicateWatch::child_role relies on the same order.
constexpr std::string_view kReplyKeys[] = {"ok", "executedFiles", "platformMutations", "content", "model", "error"};

// Collects a record's listed fields from its object or array form. Unknown keys are
// skipped; an array longer than the record is refused.
template <std::size_t N>
Read<std::array<const Json*, N>> fields_of(const Json& v, const std::string_view (&keys)[N], std::string_view name,
                                           std::size_t required) {
  // Slots stay null for keys that are absent or for array positions past the end, so callers test
  // each pointer before use. In the object form, a missing key is never refused here.
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = v.find(std::string(keys[i]));
      if (it != v.end()) out[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    // Example: the file record has 4 keys and requires 3, so ["a.docx","/w/a.docx",12] fills slots
    // 0–2 and leaves itemType null. A 2-element array is refused as too short, and a 5-element one
    // as too long.
    if (v.size() > N) return invalid_length(v.size(), "fewer elements in array");
    if (v.size() < required) {
      return invalid_length(v.size(), "struct " + std::string(name) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
    return out;
  }
  return invalid_type(v, "struct " + std::string(name));
}

std::unexpected<Reason> missing(std::string_view key) {
  return std::unexpected("missing field `" + std::string(key) + "`");
}

Read<AiAgentOutputFile> read_file(const Json& v) {
  auto f = fields_of(v, kFileKeys, "AiAgentOutputFile", 3);
  if (!f) return std::unexpected(f.error());
  AiAgentOutputFile file;
  // The first three fields are required in both forms, and itemType keeps the struct's default
  // "file" when it is absent.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*f)[i]) return missing(kFileKeys[i]);
  }
  auto name = string_value(*(*f)[0]);
  if (!name) return std::unexpected(name.error());
  auto path = string_value(*(*f)[1]);
  if (!path) return std::unexpected(path.error());
  auto size = u64_value(*(*f)[2]);
  if (!size) return std::unexpected(size.error());
  file.file_name = std::move(*name);
  file.path = std::move(*path);
  file.size_bytes = *size;
  if ((*f)[3]) {
    auto type = string_value(*(*f)[3]);
    if (!type) return std::unexpected(type.error());
    file.item_type = std::move(*type);
  }
  return file;
}

// Finds the first listed key given twice in the reply, its host error or one of its
// file records. The generic values (mutations, details) may repeat keys freely.
class DuplicateWatch {
 public:
  enum class Role { Other, Reply, Files, File, Error };

  // The parser calls this for every event, and returning true keeps every value, so the callback
  // only observes. Each opened object or array pushes a frame whose role comes from the enclosing
  // frame. Each finished scalar or container advances an array frame's position, so records in
  // positional form are recognised too.
  bool operator()(int, nlohmann::json::parse_event_t event, Json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        frames_.push_back(Frame{event == E::object_start, child_role(), {}, {}, 0});
        break;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        advance();
        break;
      case E::key:
        if (!frames_.empty() && parsed.is_string()) {
          Frame& f = frames_.back();
          f.last_key = parsed.get<std::string>();
          // Only the first duplicate is kept; later repeats are still inserted into seen but do
          // not replace it.
          if (listed(f.role, f.last_key) && !f.seen.insert(f.last_key).second && !duplicate_) duplicate_ = f.last_key;
        }
        break;
      case E::value:
        advance();
        break;
    }
    return true;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  // index counts the completed elements of an array frame. last_key is the most recent key of an
  // object frame, which is the key the next child value belongs to.
  struct Frame {
    bool object;
    Role role;
    std::string last_key;
    std::set<std::string> seen;
    std::size_t index;
  };

  // The top-level container is the reply, and a container directly under executedFiles is a file
  // record. Directly under the reply, the key (or the position, in array form) decides whether a
  // child is the files list or the error record. Example: in [true,[{...}]] the inner array sits
  // at index 1, which is executedFiles, so its objects are checked as files.
  Role child_role() const {
    if (frames_.empty()) return Role::Reply;
    const Frame& p = frames_.back();
    if (p.role == Role::Files) return Role::File;
    if (p.role != Role::Reply) return Role::Other;
    const std::string_view key = p.object ? std::string_view(p.last_key)
                                          : (p.index < std::size(kReplyKeys) ? kReplyKeys[p.index] : "");
    if (key == "executedFiles") return Role::Files;
    if (key == "error") return Role::Error;
    return Role::Other;
  }

  void advance() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  // Containers with the Other role (mutations, error details and any other values) list no keys,
  // so keys repeated inside them never count.
  static bool listed(Role role, std::string_view key) {
    auto in = [&](const auto& keys) {
      for (auto k : keys) {
        if (k == key) return true;
      }
      return false;
    };
    switch (role) {
      case Role::Reply: return in(kReplyKeys);
      case Role::File: return in(kFileKeys);
      case Role::Error: return in(kErrorKeys);
      default: return false;
    }
  }

  std::vector<Frame> frames_;
  std::optional<std::string> duplicate_;
};

// The type of ok is checked first, but its absence is reported only after every other field has
// been read. So a reply with a wrong-typed content and no ok reports the content error.
Read<HostReply> read_reply_value(const Json& v) {
  auto f = fields_of(v, kReplyKeys, "HostResponse", 1);
  if (!f) return std::unexpected(f.error());
  const auto& [ok, files, mutations, content, model, error] = *f;
  HostReply reply;
  if (ok && !ok->is_boolean()) return invalid_type(*ok, "a boolean");
  // A null or absent executedFiles leaves executed_files empty, and a single bad file record fails
  // the whole reply.
  if (files && !files->is_null()) {
    if (!files->is_array()) return invalid_type(*files, "a sequence");
    for (const auto& e : *files) {
      auto file = read_file(e);
      if (!file) return std::unexpected(file.error());
      reply.executed_files.push_back(std::move(*file));
    }
  }
  if (mutations && !mutations->is_null()) {
    if (!mutations->is_array()) return invalid_type(*mutations, "a sequence");
    // Mutations are kept as raw JSON values and are not inspected.
    reply.platform_mutations.assign(mutations->begin(), mutations->end());
  }
  if (content) {
    auto c = optional_string(*content);
    if (!c) return std::unexpected(c.error());
    reply.content = std::move(*c);
  }
  if (model) {
    auto m = optional_string(*model);
    if (!m) return std::unexpected(m.error());
    reply.model = std::move(*m);
  }
  // An error record whose fields are all absent still sets has_error, and each of its fields may
  // be null.
  if (error && !error->is_null()) {
    auto e = fields_of(*error, kErrorKeys, "HostError", 0);
    if (!e) return std::unexpected(e.error());
    reply.has_error = true;
    if ((*e)[0]) {
      auto c = optional_string(*(*e)[0]);
      if (!c) return std::unexpected(c.error());
      reply.error_code = std::move(*c);
    }
    if ((*e)[1]) {
      auto m = optional_string(*(*e)[1]);
      if (!m) return std::unexpected(m.error());
      reply.error_message = std::move(*m);
    }
    if ((*e)[2] && !(*e)[2]->is_null()) reply.error_details = *(*e)[2];
  }
  if (!ok) return missing("ok");
  reply.ok = ok->get<bool>();
  return reply;
}

// All agent errors go through app_error; retryable tells the caller whether trying again can help.
AppError agent_error(std::string_view code, std::string_view message, bool retryable) {
  return app_error(code, message, retryable);
}

}  // namespace

void write_agent_output_file(std::string& out, const AiAgentOutputFile& file) {
  json::ObjectWriter w(out);
  // itemType is always written, so a default-built file serialises with "file".
  w.str("fileName", file.file_name).str("path", file.path).u64("sizeBytes", file.size_bytes).str("itemType", file.item_type);
  w.end();
}

std::string agent_host_request_text(std::string_view workspace_root, std::string_view attachment_path,
                                    const AiWordFormatConfig& c) {
  std::string out;
  json::ObjectWriter w(out);
  w.str("directAction", "formatWord").str("workspaceRoot", workspace_root).str("attachmentPath", attachment_path);
  // The format settings go into a nested object, and f is ended before w so that the inner object
  // closes inside the outer one.
  json::ObjectWriter f(w.value("wordFormat"));
  f.str("titleFont", c.title_font)
      .f64("titleSize", c.title_size)
      .boolean("titleBold", c.title_bold)
      .str("titleAlignment", c.title_alignment)
      .str("bodyFont", c.body_font)
      .f64("bodySize", c.body_size)
      .str("bodyAlignment", c.body_alignment)
      .f64("lineSpacing", c.line_spacing)
      .f64("firstLineIndent", c.first_line_indent)
      .f64("paragraphAfter", c.paragraph_after)
      .f64("marginTop", c.margin_top)
      .f64("marginBottom", c.margin_bottom)
      .f64("marginLeft", c.margin_left)
      .f64("marginRight", c.margin_right);
  f.end();
  w.end();
  return out;
}

std::expected<HostReply, std::string> read_host_reply(std::string_view text) {
  // json::validate screens the text first. Parsing then runs with exceptions turned off, so a
  // parse failure comes back as a discarded value instead of throwing.
  if (auto err = json::validate(text)) return std::unexpected(*err);
  DuplicateWatch watch;
  Json value = Json::parse(text.begin(), text.end(), std::ref(watch), false, false);
  if (value.is_discarded()) return std::unexpected(std::string("the reply is not one JSON value"));
  // Duplicates are reported only after the whole text has parsed, because the watch sees keys in
  // document order.
  if (watch.duplicate()) return std::unexpected("duplicate field `" + *watch.duplicate() + "`");
  return read_reply_value(value);
}

Result<AgentHostOutcome> run_agent_host_request(const AiWordFormatRequest& request, const fs::path& workspace_root) {
  // An attachment path made only of whitespace counts as empty and fails without starting the
  // child.
  const std::string attachment(text::trim(request.attachment_path));
  if (attachment.empty()) return fail(agent_error("INVALID_ARGUMENT", "请先添加需要规范格式的 Word 文档。", false));
  // The workspace path is converted to UTF-8 lossily, so non-UTF-8 bytes do not stop the request.
  const std::string request_text =
      agent_host_request_text(text::lossy_utf8(workspace_root.native()), attachment, request.config);

  auto script = locate_agent_host_script();
  if (!script) return fail(script.error());
  std::error_code ec;
  // The script must be an existing regular file; a filesystem error during the check is treated
  // the same as not found.
  if (!fs::is_regular_file(*script, ec)) {
    return fail(app_error_with_message("AI_AGENT_SETUP_REQUIRED",
                                       "未找到 Qwen-Agent Host：" + text::lossy_utf8(script->native()), false));
  }
  const fs::path python = locate_agent_python();

  // The script path is the child's only argument, PYTHONUTF8=1 is added to its environment, and
  // the request text is its whole standard input.
  auto run = run_child_process(python.native(), {script->native()}, {"PYTHONUTF8=1"}, request_text);
  if (!run) {
    const auto& failure = run.error();
    using Stage = ChildFailure::Stage;
    // Start and NoInput failures point to setup problems and are not retryable. Write and collect
    // failures are retryable and carry the operating system's cause in details.
    switch (failure.stage) {
      case Stage::Start:
        return fail(app_error_with_message(
            "AI_AGENT_SETUP_REQUIRED", "无法启动 Qwen-Agent Host，请先安装 Python 和 qwen-agent：" + failure.cause, false));
      case Stage::NoInput:
        return fail(agent_error("AI_AGENT_SETUP_REQUIRED", "Qwen-Agent Host 标准输入不可用。", false));
      case Stage::Write:
        return fail(set_error_details(agent_error("AI_AGENT_UNAVAILABLE", "无法发送 Agent 请求。", true),
                                      Json{{"cause", failure.cause}}));
      case Stage::Collect:
        return fail(set_error_details(agent_error("AI_AGENT_UNAVAILABLE", "Qwen-Agent Host 未能完成请求。", true),
                                      Json{{"cause", failure.cause}}));
    }
  }

  // Both streams are made valid UTF-8 and trimmed before parsing, and the trimmed stderr goes into
  // the error details.
  const std::string out(text::trim(text::lossy_utf8(run->out)));
  const std::string err(text::trim(text::lossy_utf8(run->err)));
  auto reply = read_host_reply(out);
  if (!reply) {
    return fail(set_error_details(agent_error("AI_AGENT_UNAVAILABLE", "Qwen-Agent Host 返回内容无法解析。", true),
                                  Json{{"cause", reply.error()}, {"stderr", err}, {"stdout", out}}));
  }

  // Success needs both a zero exit code and ok true. A non-zero exit with ok true still ends in
  // the error branch below.
  if (run->exit_code == 0 && reply->ok) {
    if (!reply->content || text::is_blank(*reply->content)) {
      return fail(agent_error("AI_AGENT_EMPTY", "Qwen-Agent 没有返回可用内容。", true));
    }
    return AgentHostOutcome{std::move(*reply->content), reply->model.value_or("local-word-formatter"),
                            std::move(reply->executed_files), std::move(reply->platform_mutations)};
  }

  // A missing code or message falls back to a default. Details are the host's own when it gives
  // them, otherwise the exit code and stderr. For example, exit 0 with ok false and no error
  // record gives AI_AGENT_UNAVAILABLE with {"exitCode":0,"stderr":...}.
  AppError error = app_error_with_message(reply->error_code.value_or("AI_AGENT_UNAVAILABLE"),
                                          reply->error_message.value_or("Qwen-Agent 执行失败。"), true);
  error.details = reply->error_details ? *reply->error_details
                                       : Json{{"exitCode", static_cast<std::int32_t>(run->exit_code)}, {"stderr", err}};
  return fail(std::move(error));
}

}  // namespace qv::ai
