/*
 * Carries calls and events between interface pages and the application. A call message is a JSON
 * header line with id, cmd and token, followed by the argument text; the token selects the
 * PageSession, whose label and frame facts form the caller identity checked against permissions.
 * Calls named "plugin:" go to framework handlers on the calling thread, and all others queue to
 * one worker thread that runs them in arrival order. Events reach only open sessions that
 * registered a listener for that name.
 */
#include "app/bridge.hpp"

#include <array>

#include "core/clock.hpp"

namespace qv::app {


// ---- messages ----------------------------------------------------------------------

std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
  // The header is only the text before the first newline; everything after it is argument text and
  // is not parsed here.
  const auto nl = text.find('\n');
  auto header = json::parse(text.substr(0, nl));
  if (!header || !header->is_object()) return std::unexpected("malformed bridge message");
  CallMessage m;
  const auto id = header->find("id");
  const auto cmd = header->find("cmd");
  const auto token = header->find("token");
  // All three fields must be present with these types, or the message is refused.
  if (id == header->end() || !id->is_number_unsigned() || cmd == header->end() || !cmd->is_string() ||
      token == header->end() || !token->is_string()) {
    return std::unexpected("malformed bridge message");
  }
  m.id = id->get<std::uint64_t>();
  m.cmd = cmd->get<std::string>();
  m.token = token->get<std::string>();
  m.args = nl == std::string_view::npos ? std::string("{}") : std::string(text.substr(nl + 1));
  // A missing or empty argument part becomes "{}".
  if (m.args.empty()) m.args = "{}";
  return m;
}

std::string reply_message(std::uint64_t id, const commands::CallAnswer& answer) {
  std::string out = "{\"id\":";
  json::append_u64(out, id);
  // The answer text is appended raw after the header line, so replies use the same
  // header-then-body layout as calls.
  out += answer.resolved ? ",\"resolved\":true}\n" : ",\"resolved\":false}\n";
  out += answer.text;
  return out;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::append_string(out, event);
  out += ",\"payload\":";
  // The payload is inserted as given; empty becomes null.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out.push_back('}');
  return out;
}

std::string channel_message(std::uint64_t channel, std::string_view message_json) {
  std::string out = "{\"channel\":";
  json::append_u64(out, channel);
  out += ",\"message\":";
  out += message_json.empty() ? std::string_view("null") : message_json;
  out.push_back('}');
  return out;
}

// Accepts only ASCII letters, digits and "-/:_", and refuses an empty name.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

commands::CallAnswer resolve_json(const Json& value) { return {true, json::free_text(value)}; }
commands::CallAnswer reject_text(std::string text) { return {false, std::move(text)}; }

// ---- page sessions -----------------------------------------------------------------

PageSession::PageSession(std::string t, std::string l, std::function<void(std::string)> push)
    : token(std::move(t)), label(std::move(l)), push_(std::move(push)) {}

// The closed flag is read under the lock, but push_ runs outside it, so the callback can call back
// into this session without deadlocking.
void PageSession::push(std::string message) const {
  {
    std::lock_guard l(mutex_);
    if (closed_) return;
  }
  if (push_) push_(std::move(message));
}

bool PageSession::listens(std::string_view event) const {
  std::lock_guard l(mutex_);
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

std::uint64_t PageSession::listen(std::string event) {
  std::lock_guard l(mutex_);
  // Listener ids only grow within a session and are not reused.
  const auto id = next_listener_++;
  listeners_.emplace(id, std::move(event));
  return id;
}

void PageSession::unlisten(std::uint64_t listener) {
  std::lock_guard l(mutex_);
  listeners_.erase(listener);
}

// After close, push drops messages and listens returns false, because the listeners are cleared.
void PageSession::close() {
  std::lock_guard l(mutex_);
  closed_ = true;
  listeners_.clear();
}

// ---- bridge ------------------------------------------------------------------------

Bridge::Bridge(const AppContext& context, AppHandle& app, FrameworkHost& host, unsigned async_threads)
    : context_(context), app_(app), host_(host), entry_(app, async_threads) {
  // Started in the body, after every member is initialized.
  worker_ = std::thread([this] { run_worker(); });
}

Bridge::~Bridge() {
  {
    std::lock_guard l(queue_mutex_);
    // Setting stopping_ under the queue lock and then notifying lets the worker drain what is
    // already queued before it returns; join waits for that.
    stopping_ = true;
  }
  queue_wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Bridge::run_worker() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock l(queue_mutex_);
      queue_wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every queued call answered
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock so new calls can be queued meanwhile.
    task();
  }
}

std::shared_ptr<PageSession> Bridge::open_page(std::string label, std::function<void(std::string)> push) {
  auto session = std::make_shared<PageSession>(random_hex(24), std::move(label), std::move(push));
  std::shared_ptr<PageSession> evicted;
  {
    std::lock_guard l(pages_mutex_);
    // At kMaxPages the oldest session is evicted; it is closed only after the lock is released.
    if (pages_.size() >= kMaxPages) {
      evicted = pages_.front();
      pages_.erase(pages_.begin());
    }
    pages_.push_back(session);
  }
  if (evicted) evicted->close();
  return session;
}

// An unknown token does nothing.
void Bridge::close_page(std::string_view token) {
  std::shared_ptr<PageSession> closed;
  {
    std::lock_guard l(pages_mutex_);
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if ((*it)->token == token) {
        closed = *it;
        pages_.erase(it);
        break;
      }
    }
  }
  if (closed) closed->close();
}

std::shared_ptr<PageSession> Bridge::page(std::string_view token) const {
  // An empty token never matches a session.
  if (token.empty()) return nullptr;
  std::lock_guard l(pages_mutex_);
  for (const auto& p : pages_)
    if (p->token == token) return p;
  return nullptr;
}

std::vector<std::shared_ptr<PageSession>> Bridge::pages() const {
  std::lock_guard l(pages_mutex_);
  // Returns a copy so callers can iterate and push without holding pages_mutex_.
  return pages_;
}

void Bridge::handle_message(const CallSource& source, std::string_view message,
                            std::function<void(std::string)> reply) {
  auto parsed = parse_call_message(message);
  if (!parsed) {
    // Answered with id 0, since the message's own id could not be read.
    reply(reply_message(0, reject_text(parsed.error())));
    return;
  }
  const std::uint64_t id = parsed->id;
  call(source, parsed->token, std::move(parsed->cmd), std::move(parsed->args),
       [id, reply = std::move(reply)](commands::CallAnswer a) { reply(reply_message(id, a)); });
}

void Bridge::call(const CallSource& source, std::string_view token, std::string name, std::string args,
                  commands::Responder respond) {
  auto session = page(token);
  // Without a session both labels are empty and the caller is not marked as the own top-level
  // page; that needs a session plus a call from the application's own page in the top frame.
  CallerIdentity caller{session ? std::string_view(session->label) : std::string_view{},
                        session ? std::string_view(session->label) : std::string_view{},
                        session && source.own_page && source.top_frame};
  if (auto refused = check_command_access(context_.permissions, name, caller)) {
    respond(reject_text(std::move(*refused)));
    return;
  }
  // Framework calls bypass the queue and run on the calling thread.
  if (name.starts_with("plugin:")) {
    framework_call(session, std::move(name), std::move(args), std::move(respond));
    return;
  }
  std::unique_lock l(queue_mutex_);
  // Checked under the same lock the destructor sets stopping_ with, so no task is queued after the
  // worker may have returned.
  if (stopping_) {
    l.unlock();
    respond(reject_text("the application is shutting down"));
    return;
  }
  queue_.push_back([this, name = std::move(name), args = std::move(args), respond = std::move(respond)]() mutable {
    // A copy is kept because respond is moved into invoke_handler; the copy answers when no
    // handler exists for the name.
    commands::Responder r = respond;
    if (!entry_.invoke_handler(name, commands::CallPayload::json(std::move(args)), std::move(respond))) {
      r(reject_text(commands::CommandEntry::not_found_text(name)));
    }
  });
  l.unlock();
  queue_wake_.notify_one();
}

void Bridge::framework_call(const std::shared_ptr<PageSession>& page, std::string name, std::string args,
                            commands::Responder respond) {
  // What follows "plugin:" is "group|command"; without a '|' the command is empty.
  const std::string_view rest = std::string_view(name).substr(7);  // after "plugin:"
  const auto bar = rest.find('|');
  const std::string_view group = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  // Empty args count as "{}"; anything that is not a JSON object is refused.
  auto parsed = json::parse(args.empty() ? std::string_view("{}") : std::string_view(args));
  if (!parsed || !parsed->is_object()) {
    respond(reject_text("invalid args for command `" + name + "`: expected an object"));
    return;
  }
  // Built-in handlers get the first chance; the host receives any call they do not take.
  if (builtin_framework(page, group, command, *parsed, respond)) return;
  host_.framework_command(page, group, command, *parsed, std::move(respond));
}

void Bridge::emit_all(std::string_view event, std::string_view payload_json) {
  // Built once and pushed to every listening session, from a copied page list.
  const std::string message = event_message(event, payload_json);
  for (const auto& p : pages())
    if (p->listens(event)) p->push(message);
}

void Bridge::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  const std::string message = event_message(event, payload_json);
  // Only sessions with exactly this label and a listener for the event receive it.
  for (const auto& p : pages())
    if (p->label == label && p->listens(event)) p->push(message);
}

}  // namespace qv::app
