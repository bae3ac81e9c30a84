#pragma once
// The command bridge between a window's page and the back end, written once for every
// host. A host carries the messages (HTTP and server-sent events for the web host, a
// web channel for the desktop host) and supplies what only it can do (windows, dialogs,
// restart, updates); everything else is decided here:
//
//  - every page load of the application's own pages, in its top frame, gets a fresh
//    token; a call without a live token, or from another page or frame, is refused
//    ("Command {} not allowed by ACL");
//  - framework commands ("plugin:<group>|<command>") pass the window's permission table
//    first; the program's own commands go to the command entry;
//  - the program's synchronous commands run one at a time in arrival order on the
//    bridge's own thread, never on the host's interface thread; asynchronous ones move
//    on to the entry's pool;
//  - events reach the pages of one window label, or of every window, that listen to
//    them;
//  - a refusal's text reaches the page unchanged.
//
// Messages (the same on every host; ui/src/shell/bridge.ts speaks them):
//   call   page -> host   HEADER "\n" ARGS
//                         HEADER = {"id":N,"cmd":"name","token":"…"}, ARGS = JSON object text
//   reply  host -> page   {"id":N,"resolved":true} "\n" VALUE      (the JSON value)
//                         {"id":N,"resolved":false} "\n" TEXT      (the refusal text)
//   push   host -> page   one compact JSON object, never a raw newline:
//                         {"event":"name","payload":P}             an event
//                         {"channel":N,"message":M}                a message on a call's channel
//                         {"dialog":{"id":N,"kind":"open"|"save","options":{…}}}
//                                                                  a dialog the page shows itself
//                         {"reload":true}                          load the page again
// A call's arguments may hold {"__qvChannel": N} values: the page's channel N, which
// the command answers on with `push`es besides its one reply.
//
// Framework commands a host answers, with the shapes the page module uses (a page acts
// on its own window):
//   window   set_position {x,y}; set_size, set_min_size {width,height}; maximize,
//            unmaximize, start_dragging {} -> null; inner_size/outer_size ->
//            {width,height}; inner/outer_position -> {x,y}; scale_factor -> number;
//            is_maximized, is_visible, … -> bool. The host pushes "window://resized"
//            {width,height}, "window://moved" {x,y} and "window://focus-changed" bool
//            to the window's pages that listen.
//   dialog   open {title?, directory?, multiple?, defaultPath?, filters?: [{name,
//            extensions}]} -> path | [path…] | null; save {title?, defaultPath?,
//            filters?} -> path | null. Every chosen path is recorded as a grant.
//   process  restart {} -> null.
//   updater  check {} -> null | {version, currentVersion, body, date, rid};
//            download_and_install {rid, onEvent: channel} -> null, with channel messages
//            {"event":"Started","data":{"contentLength"}}, {"event":"Progress","data":
//            {"chunkLength"}}, {"event":"Finished"}.
// The bridge itself answers "event" (listen {event} -> id, unlisten {eventId}, emit
// {event, payload}, emit_to {target, event, payload}), "app" (version, name,
// identifier, …) and "path".
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "commands/entry.hpp"
#include "core/json.hpp"

namespace qv::app {

struct CallMessage {
  std::uint64_t id = 0;
  std::string cmd;
  std::string token;
  std::string args;  // raw JSON text, "{}" when the page sent none
};
std::expected<CallMessage, std::string> parse_call_message(std::string_view text);
std::string reply_message(std::uint64_t id, const commands::CallAnswer& answer);
std::string event_message(std::string_view event, std::string_view payload_json);
std::string channel_message(std::uint64_t channel, std::string_view message_json);

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// One page load of a window.
class PageSession {
 public:
  PageSession(std::string token, std::string label, std::function<void(std::string)> push);
  const std::string token;
  const std::string label;

  // Hands one push message to the host's transport (thread-safe).
  void push(std::string message) const;
  bool listens(std::string_view event) const;
  std::uint64_t listen(std::string event);
  void unlisten(std::uint64_t listener);
  // After close nothing more is pushed.
  void close();

 private:
  std::function<void(std::string)> push_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::string> listeners_;
};

// How the host knows the calling page.
struct CallSource {
  bool own_page = false;   // the page was loaded from the application's own origin
  bool top_frame = false;  // the call comes from the page's top frame
};

// What only a host can carry out: windows, dialogs, restart, updates. Called for a
// framework command that passed the permission check and that the bridge does not
// answer itself; the host answers exactly once, now or later, from any thread. A host
// without the facility refuses with a text.
class FrameworkHost {
 public:
  virtual ~FrameworkHost() = default;
  virtual void framework_command(const std::shared_ptr<PageSession>& page, std::string_view group,
                                 std::string_view command, const Json& args, commands::Responder respond) = 0;
};

class Bridge {
 public:
  Bridge(const AppContext& context, AppHandle& app, FrameworkHost& host, unsigned async_threads = 4);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A new load of one of the application's own pages in the window `label`.
  std::shared_ptr<PageSession> open_page(std::string label, std::function<void(std::string)> push);
  void close_page(std::string_view token);
  std::shared_ptr<PageSession> page(std::string_view token) const;
  std::vector<std::shared_ptr<PageSession>> pages() const;

  // One call message; `reply` receives the reply message text exactly once.
  void handle_message(const CallSource& source, std::string_view message, std::function<void(std::string)> reply);
  // One call, already split into its parts.
  void call(const CallSource& source, std::string_view token, std::string name, std::string args,
            commands::Responder respond);

  void emit_all(std::string_view event, std::string_view payload_json);
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  const AppContext& context() const { return context_; }
  AppHandle& app() { return app_; }
  commands::CommandEntry& entry() { return entry_; }

  static constexpr std::size_t kMaxPages = 64;

 private:
  void framework_call(const std::shared_ptr<PageSession>& page, std::string name, std::string args,
                      commands::Responder respond);
  bool builtin_framework(const std::shared_ptr<PageSession>& page, std::string_view group, std::string_view command,
                         const Json& args, commands::Responder& respond);
  void run_worker();

  const AppContext& context_;
  AppHandle& app_;
  FrameworkHost& host_;
  commands::CommandEntry entry_;

  mutable std::mutex pages_mutex_;
  std::vector<std::shared_ptr<PageSession>> pages_;

  std::mutex queue_mutex_;
  std::condition_variable queue_wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

// Text of a page's JSON value for a framework reply: {"resolved":true, text}.
commands::CallAnswer resolve_json(const Json& value);
commands::CallAnswer reject_text(std::string text);

}  // namespace qv::app
