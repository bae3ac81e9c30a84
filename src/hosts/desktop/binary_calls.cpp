/*
 * Carries byte arrays between the page and commands without JSON number text. invoke_with_binary
 * picks a path. Calls it cannot serve directly have their blobs spliced back into the JSON object
 * and go to the entry's handler. Synchronous commands whose byte parameters all match take the
 * binary vectors as argument values and run the bound function here. A byte-array reply leaves as
 * a SharedBytes, either from the command's byte producer or by rewriting its JSON array in place.
 */
#include "hosts/desktop/binary_calls.hpp"

#include <algorithm>
#include <memory>

#include "commands/byte_replies.hpp"
#include "commands/command_table.hpp"
#include "commands/decode.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace qv::desktop {

namespace {

using commands::ArgKind;
using commands::ArgValue;
using commands::CallAnswer;
using commands::CommandDescriptor;
using commands::ParamSpec;

// The exception message rides along as the cause detail of the error.
AppError internal_error(const std::exception& e) {
  return set_error_details(app_error("INTERNAL_ERROR", "内部错误，操作未完成。", true), Json{{"cause", e.what()}});
}

// Only a payload parameter of Bytes kind qualifies. A key naming a parameter of another kind gives
// null, which sends the call back through JSON.
const ParamSpec* bytes_param(const CommandDescriptor& d, std::string_view key) {
  for (const auto& p : d.params)
    if (p.role == ParamSpec::Role::Payload && p.key == key) return p.kind == ArgKind::Bytes ? &p : nullptr;
  return nullptr;
}

}  // namespace

// For example, {"a":1} with key b holding bytes 1 and 2 becomes {"a":1,"b":[1,2]}. Empty or
// all-whitespace text is treated as {}.
std::string splice_binary_args(std::string_view args_json, const std::vector<BinaryArg>& binary) {
  std::size_t extra = 0;
  // Reserve estimate: at most four characters per byte ("255,"), plus the key and a little for
  // quotes, colon, comma and brackets.
  for (const auto& b : binary) extra += b.key.size() + b.bytes.size() * 4 + 8;
  std::string out;
  std::string_view body = args_json;
  while (!body.empty() && (body.back() == ' ' || body.back() == '\n' || body.back() == '\r' || body.back() == '\t'))
    body.remove_suffix(1);
  if (body.empty()) body = "{}";
  // Anything not ending in } is passed on untouched, so the entry gives its own refusal.
  if (body.back() != '}') return std::string(args_json);  // not an object: the entry refuses it
  out.reserve(body.size() + extra);
  out.append(body.substr(0, body.size() - 1));
  bool has_members = false;
  // Finds the last non-space character before the removed }; anything but { means members exist
  // and a comma is needed.
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (*it == ' ' || *it == '\n' || *it == '\r' || *it == '\t') continue;
    has_members = *it != '{';
    break;
  }
  for (const auto& b : binary) {
    if (has_members) out.push_back(',');
    has_members = true;
    json::append_string(out, b.key);
    out.push_back(':');
    json::append_bytes(out, b.bytes);
  }
  out.push_back('}');
  return out;
}

SharedBytes SharedBytes::of(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  return {owner, owner->data(), owner->size()};
}

SharedBytes SharedBytes::of(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return {owner, reinterpret_cast<const char*>(owner->data()), owner->size()};
}

bool replies_bytes(std::string_view name) {
  const CommandDescriptor* d = commands::find_command(name);
  return d && commands::replies_byte_array(*d);
}

void invoke_with_binary(commands::CommandEntry& entry, AppHandle& app, std::string_view name, std::string args_json,
                        std::vector<BinaryArg> binary, bool bytes_reply, const OutcomeResponder& respond_outcome) {
  const CommandDescriptor* d = commands::find_command(name);
  // A bytes reply is only attempted for commands whose descriptor replies a byte array.
  bytes_reply = bytes_reply && replies_bytes(name);
  bool direct = d && d->mode == commands::Mode::Sync && (!binary.empty() || bytes_reply);
  // Every blob key must name a Bytes payload parameter. Because direct is already false when d is
  // null, the short-circuit keeps *d from being read then.
  for (const auto& b : binary) direct = direct && bytes_param(*d, b.key);
  const auto respond = [&respond_outcome](CallAnswer a) { respond_outcome({std::move(a), std::nullopt}); };
  if (!direct) {
    // On the entry path the blobs go back into the JSON text, so the command sees the same
    // arguments either way.
    std::string text = binary.empty() ? std::move(args_json) : splice_binary_args(args_json, binary);
    binary.clear();
    if (!entry.invoke_handler(name, commands::CallPayload::json(std::move(text)),
                              [respond_outcome](CallAnswer a) { respond_outcome({std::move(a), std::nullopt}); }))
      respond({false, commands::CommandEntry::not_found_text(name)});
    return;
  }

  // The same steps as the entry's synchronous path, with the byte vectors handed over.
  auto object = commands::ArgObject::scan(args_json.empty() ? std::string_view("{}") : std::string_view(args_json));
  if (!object) {
    respond({false, "invalid args for command `" + std::string(d->name) + "`: " + object.error()});
    return;
  }
  std::vector<ArgValue> values;
  values.reserve(d->params.size());
  std::shared_ptr<app::AppState> state;
  for (const auto& p : d->params) {
    switch (p.role) {
      case ParamSpec::Role::Payload: {
        // A blob with the parameter's key wins over any value of that key in the JSON object.
        auto given = std::find_if(binary.begin(), binary.end(), [&](const BinaryArg& b) { return b.key == p.key; });
        if (given != binary.end()) {
          values.emplace_back(std::move(given->bytes));
          break;
        }
        auto v = commands::decode_argument(d->name, p, &*object, false);
        if (!v) {
          respond({false, std::move(v.error())});
          return;
        }
        values.push_back(std::move(*v));
        break;
      }
      case ParamSpec::Role::State:
        // Managed state is only fetched when the command declares a State parameter; its absence
        // refuses the call.
        state = app.managed_state();
        if (!state) {
          respond({false, commands::state_not_managed_text(d->name)});
          return;
        }
        break;
      case ParamSpec::Role::App: break;
    }
  }
  binary.clear();
  commands::CommandCall call(*d, std::move(values), state.get(), &app);
  const commands::CommandFn fn = commands::bound_function(d->name);
  // The bytes themselves: no number text is written for them, and none read back.
  if (const commands::BytesFn produce = bytes_reply && fn ? commands::bound_byte_reply(d->name) : nullptr) {
    Result<std::vector<std::uint8_t>> bytes = fail(commands::not_implemented_error());
    try {
      bytes = produce(call);
    } catch (const std::exception& e) {
      bytes = fail(internal_error(e));
    }
    // A producer failure is still a resolved answer, with the error in its reply text.
    if (!bytes) return respond({true, commands::reply_text(fail(std::move(bytes.error())))});
    respond_outcome({{true, {}}, SharedBytes::of(std::move(*bytes))});
    return;
  }
  // Stays "not implemented" when no function is bound.
  Result<JsonText> outcome = fail(commands::not_implemented_error());
  if (fn) {
    try {
      outcome = fn(call);
    } catch (const std::exception& e) {
      outcome = fail(internal_error(e));
    }
  }
  // Commands declared BareNull answer the text null after running.
  if (d->reply == commands::Reply::BareNull) {
    respond({true, "null"});
    return;
  }
  // The data text becomes the bytes in its own buffer: no envelope copy of it is made.
  if (bytes_reply && outcome && json_bytes_in_place(outcome->text)) {
    respond_outcome({{true, {}}, SharedBytes::of(std::move(outcome->text))});
    return;
  }
  respond({true, commands::reply_text(outcome)});
}

// For example, [1,22] becomes the two bytes 01 and 16, and [] becomes an empty string. [256],
// [01], [1,] and [ 1] all give false and leave the text as it was.
bool json_bytes_in_place(std::string& text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  const std::size_t end = text.size() - 1;
  // Check first: the rewrite overwrites the text it reads.
  std::size_t i = 1;
  if (i < end) {
    for (;;) {
      unsigned v = 0;
      std::size_t digits = 0;
      while (i < end && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + unsigned(text[i] - '0');
        ++i;
        if (++digits > 3) return false;
      }
      // A number with a leading zero, such as 01, is refused; a lone 0 is accepted.
      if (digits == 0 || v > 255 || (digits > 1 && text[i - digits] == '0')) return false;
      if (i == end) break;
      if (text[i] != ',') return false;
      ++i;
    }
  }
  std::size_t out = 0;
  // Each byte is written no further along than the digits it came from, so the rewrite in place
  // never overtakes what it still has to read.
  for (i = 1; i < end; ++i) {
    unsigned v = 0;
    while (i < end && text[i] != ',') v = v * 10 + unsigned(text[i++] - '0');
    text[out++] = char(v);
  }
  text.resize(out);
  // Gives back the capacity the number text needed; the string then becomes the reply buffer.
  text.shrink_to_fit();
  return true;
}

}  // namespace qv::desktop
