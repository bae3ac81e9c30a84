/*
 * Dispatches a named call to its command function and builds the JSON answer. invoke_handler looks
 * up the descriptor and runs it on the calling thread, or for async commands moves the payload
 * into a pool task. run scans the arguments, decodes each payload parameter in descriptor order,
 * fetches managed state when asked, calls the bound function and wraps its result in an ok/error
 * envelope. call turns this callback flow into a blocking call through a promise.
 */
#include "commands/entry.hpp"

#include <future>

namespace qv::commands {

// details is written only when present, so the error object has three or four fields.
void append_app_error(std::string& out, const AppError& e) {
  out += "{\"code\":";
  json::append_string(out, e.code);
  out += ",\"message\":";
  json::append_string(out, e.message);
  out += ",\"retryable\":";
  json::append_bool(out, e.retryable);
  if (e.details) {
    out += ",\"details\":";
    json::append_free(out, *e.details);
  }
  out.push_back('}');
}

// The data text is inserted without parsing, so a command's reply text must already be valid JSON.
std::string reply_text(const Result<JsonText>& outcome) {
  std::string out;
  if (outcome) {
    out.reserve(outcome->text.size() + 20);
    out += "{\"ok\":true,\"data\":";
    out += outcome->text;
  } else {
    out += "{\"ok\":false,\"error\":";
    append_app_error(out, outcome.error());
  }
  out.push_back('}');
  return out;
}

AppError not_implemented_error() { return app_error("NOT_IMPLEMENTED", "该功能尚未完成。", false); }

std::string state_not_managed_text(std::string_view name) {
  return "state not managed for field `state` on command `" + std::string(name) +
         "`. You must call `.manage()` before using this command";
}

namespace {

struct AbnormalEnd {
  std::string_view code;
  std::string_view message;
};

// Picks the code and message reported when an async task throws; any name other than the two
// listed gets the install-failure pair.
AbnormalEnd abnormal_end_for(std::string_view name) {
  if (name == "ai_agent_send") return {"AI_AGENT_UNAVAILABLE", "AI 后台任务异常中断。"};
  if (name == "ai_parse_schedule_image") return {"AI_SERVICE_UNAVAILABLE", "识别课表照片时任务中断。"};
  return {"AI_MODULE_INSTALL_FAILED", "AI 安装任务异常结束，请重试。"};
}

}  // namespace

CommandEntry::CommandEntry(AppHandle& app, unsigned async_threads)
    : app_(app), pool_(std::make_unique<TaskPool>(async_threads)) {}

CommandEntry::~CommandEntry() = default;

// Argument errors are answered with a false first field and the bare refusal text, before any
// function runs. Empty text is treated as {}, so commands without arguments accept an empty
// payload.
void CommandEntry::run(const CommandDescriptor& d, const CallPayload& payload, const Responder& respond) {
  std::expected<ArgObject, std::string> object = ArgObject{};
  if (!payload.raw_bytes) {
    object = ArgObject::scan(payload.text.empty() ? std::string_view("{}") : std::string_view(payload.text));
    if (!object) {
      respond({false, "invalid args for command `" + std::string(d.name) + "`: " + object.error()});
      return;
    }
  }
  std::vector<ArgValue> values;
  values.reserve(d.params.size());
  std::shared_ptr<app::AppState> state;
  // values collects only payload parameters, in descriptor order, and the first failure stops the
  // loop without calling the function.
  for (const auto& p : d.params) {
    switch (p.role) {
      case ParamSpec::Role::Payload: {
        auto v = decode_argument(d.name, p, payload.raw_bytes ? nullptr : &*object, payload.raw_bytes);
        if (!v) {
          respond({false, std::move(v.error())});
          return;
        }
        values.push_back(std::move(*v));
        break;
      }
      // If no state is managed, the call is refused before the function runs.
      case ParamSpec::Role::State:
        state = app_.managed_state();
        if (!state) {
          respond({false, state_not_managed_text(d.name)});
          return;
        }
        break;
      case ParamSpec::Role::App: break;
    }
  }
  CommandCall call(d, std::move(values), state.get(), &app_);
  const CommandFn fn = bound_function(d.name);
  // Starts as NOT_IMPLEMENTED so an unbound command still answers through the normal envelope once
  // its arguments have been checked.
  Result<JsonText> outcome = fail(not_implemented_error());
  if (fn) {
    if (d.mode == Mode::Async) {
      outcome = fn(call);  // an abnormal end is answered by the task
    } else {
      // A standard exception from a sync command becomes a retryable INTERNAL_ERROR with the
      // exception text as its cause detail.
      try {
        outcome = fn(call);
      } catch (const std::exception& e) {
        outcome = fail(set_error_details(app_error("INTERNAL_ERROR", "内部错误，操作未完成。", true),
                                         Json{{"cause", e.what()}}));
      }
    }
  }
  // BareNull commands answer null whatever the outcome, including errors and NOT_IMPLEMENTED.
  if (d.reply == Reply::BareNull) {
    respond({true, "null"});
    return;
  }
  respond({true, reply_text(outcome)});
}

// Returns false only for an unknown name, and respond is never called in that case.
bool CommandEntry::invoke_handler(std::string_view name, CallPayload payload, Responder respond) {
  const CommandDescriptor* d = find_command(name);
  if (!d) return false;
  if (d->mode == Mode::Sync) {
    run(*d, payload, respond);
    return true;
  }
  // The whole message moves into a task; this thread goes back to serving calls.
  pool_->submit([this, d, payload = std::move(payload), respond = std::move(respond)]() mutable {
    try {
      run(*d, payload, respond);
    } catch (const std::exception& e) {
      // A throw from an async command ends up here. The answer is still sent as delivered,
      // carrying an error envelope with the exception text or a fixed cause.
      const auto end = abnormal_end_for(d->name);
      respond({true, reply_text(fail(set_error_details(app_error(end.code, end.message, true),
                                                       Json{{"cause", e.what()}})))});
    } catch (...) {
      const auto end = abnormal_end_for(d->name);
      respond({true, reply_text(fail(set_error_details(app_error(end.code, end.message, true),
                                                       Json{{"cause", "task panicked"}})))});
    }
  });
  return true;
}

CallAnswer CommandEntry::call(std::string_view name, std::string args_json) {
  // The promise is held by shared pointer so the responder can be copied and moved into a pool
  // task.
  auto promise = std::make_shared<std::promise<CallAnswer>>();
  auto future = promise->get_future();
  const bool handled = invoke_handler(name, CallPayload::json(std::move(args_json)),
                                      [promise](CallAnswer a) { promise->set_value(std::move(a)); });
  // An unknown name is answered at once with the not-found text; otherwise this blocks until the
  // sync run or the pool task responds.
  if (!handled) return CallAnswer{false, not_found_text(name)};
  return future.get();
}

}  // namespace qv::commands
