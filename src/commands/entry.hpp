#pragma once
// The one command entry: matches the name, reads the arguments, calls the command's
// function and answers exactly once, with the reply envelope or a refusal text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "commands/decode.hpp"
#include "core/task_pool.hpp"

namespace qv::commands {

// The two outcomes of a call: resolved with JSON text, or rejected with a plain text.
struct CallAnswer {
  bool resolved = false;
  std::string text;
};
using Responder = std::function<void(CallAnswer)>;

// {"ok":true,"data":…} / {"ok":false,"error":…}
std::string reply_text(const Result<JsonText>& outcome);
void append_app_error(std::string& out, const AppError& e);

AppError not_implemented_error();
// The refusal of a command that needs `state` before the state is managed.
std::string state_not_managed_text(std::string_view name);

class CommandEntry {
 public:
  CommandEntry(AppHandle& app, unsigned async_threads = 4);
  ~CommandEntry();

  // True when the name is a command: the call is then answered through `respond`,
  // at once for a synchronous command, later for an asynchronous one. False for
  // any other name; `respond` is left untouched.
  bool invoke_handler(std::string_view name, CallPayload payload, Responder respond);

  // Runs one call to the end on this thread (waits for an asynchronous one).
  CallAnswer call(std::string_view name, std::string args_json);

  static std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
  }

 private:
  void run(const CommandDescriptor& d, const CallPayload& payload, const Responder& respond);
  AppHandle& app_;
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace qv::commands
