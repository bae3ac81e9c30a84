#pragma once
// The closed set of commands the interface may call: one descriptor a command.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/schema.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv::commands {

enum class ArgKind {
  Text, OptText, Boolean, Integer, Count, OptCount, OptNumber, AnyJson, Bytes, TextPairs, Record, RecordList, Enum,
};

struct ParamSpec {
  enum class Role { Payload, State, App } role = Role::Payload;
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  const RecordSchema* record = nullptr;
  const EnumSchema* enumeration = nullptr;
};

enum class Mode { Sync, Async };
enum class Reply { Envelope, BareNull };

class CommandCall;
// A command function: its reply value as JSON text, or its error.
using CommandFn = Result<JsonText> (*)(CommandCall& call);

struct CommandDescriptor {
  std::string_view name;
  std::vector<ParamSpec> params;
  std::string_view reply_type;
  Mode mode;
  Reply reply;
};

// Decoded value of one payload argument. Optional kinds absent: monostate.
using TextPairs = std::vector<std::pair<std::string, std::string>>;
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, double, Json,
                              std::vector<std::uint8_t>, TextPairs>;

// What a command function receives: its decoded arguments and its context.
class CommandCall {
 public:
  CommandCall(const CommandDescriptor& d, std::vector<ArgValue> values, app::AppState* state, AppHandle* app)
      : descriptor_(d), values_(std::move(values)), state_(state), app_(app) {}

  std::string_view name() const { return descriptor_.name; }
  app::AppState& state() const { return *state_; }
  AppHandle& app() const { return *app_; }
  bool has_state() const { return state_ != nullptr; }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::optional<std::uint64_t> opt_count(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  // AnyJson, Record (an object holding every field) and RecordList values.
  const Json& json(std::string_view key) const;
  // Enumerations: the value's snake_case text.
  const std::string& enumeration(std::string_view key) const { return text(key); }
  std::vector<std::uint8_t>& bytes(std::string_view key);
  const TextPairs& text_pairs(std::string_view key) const;

 private:
  const ArgValue& at(std::string_view key) const;
  const CommandDescriptor& descriptor_;
  std::vector<ArgValue> values_;
  app::AppState* state_;
  AppHandle* app_;
};

// All commands, sorted by name.
std::span<const CommandDescriptor> command_table();
const CommandDescriptor* find_command(std::string_view name);

// Binds a command's function. Each module binds its own commands once, at start-up,
// before the first call. attachment_delete runs file_delete's function and
// open_managed_file_with_system_default runs open_media_with_system_default's:
// bind the latter of each pair. Unbound commands answer NOT_IMPLEMENTED after their
// arguments are read. Returns false for a name that is not in the table.
bool bind_command(std::string_view name, CommandFn fn);
CommandFn bound_function(std::string_view name);

}  // namespace qv::commands
