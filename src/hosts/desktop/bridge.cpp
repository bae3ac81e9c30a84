/*
 * Desktop side of reply staging and blob uploads. Upload names carry the page token, call id and
 * argument index, so a download can be matched to its page load. StageStore keeps large or byte
 * replies for one fetch, keyed by a random id and bound to that token. UploadRegistry pairs
 * finished downloads with waiting calls in either order. prepare_reply chooses between an inline
 * message and a staged head.
 */
#include "hosts/desktop/bridge.hpp"

#include "app/bridge.hpp"
#include "core/clock.hpp"

namespace qv::desktop {

namespace {
// A staged reply lives 120 s, and an upload slot 300 s from its last change.
constexpr auto kStageLifetime = std::chrono::seconds(120);
constexpr auto kUploadLifetime = std::chrono::seconds(300);
constexpr std::string_view kUploadPrefix = "qv-upload-";
}  // namespace


std::string upload_name(const std::string& token, std::uint64_t id, std::size_t index) {
  return std::string(kUploadPrefix) + token + "-" + std::to_string(id) + "-" + std::to_string(index);
}

// For example, qv-upload-ab12-7-0 gives token ab12, id 7 and index 0. Because a token holds only
// lowercase hex, it contains no '-', so splitting at the last two dashes is unambiguous; an empty
// part is refused.
std::optional<std::string> upload_token(const std::string& name) {
  if (!name.starts_with(kUploadPrefix)) return std::nullopt;
  const std::string rest = name.substr(kUploadPrefix.size());
  // token "-" id "-" index, the token being hexadecimal
  const auto last = rest.rfind('-');
  if (last == std::string::npos || last == 0) return std::nullopt;
  const auto middle = rest.rfind('-', last - 1);
  if (middle == std::string::npos || middle == 0) return std::nullopt;
  const std::string token = rest.substr(0, middle);
  const std::string id = rest.substr(middle + 1, last - middle - 1);
  const std::string index = rest.substr(last + 1);
  if (token.find_first_not_of("0123456789abcdef") != std::string::npos || id.empty() || index.empty() ||
      id.find_first_not_of("0123456789") != std::string::npos ||
      index.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return token;
}

// Expired entries of any page load are pruned on each put. The id comes from random_hex(16) and is
// returned for the page to fetch.
std::string StageStore::put(std::string token, SharedBytes data, std::string kind) {
  std::lock_guard l(mutex_);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires < now; });
  std::string id = random_hex(16);
  entries_[id] = Entry{std::move(data), std::move(kind), std::move(token), now + kStageLifetime};
  return id;
}

// A successful take removes the entry, so each reply is fetched once. A wrong token or an expired
// entry gives nothing and leaves the entry for a later put to prune.
std::optional<StageStore::Entry> StageStore::take(const std::string& id, const std::string& token) {
  std::lock_guard l(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.token != token || it->second.expires < std::chrono::steady_clock::now())
    return std::nullopt;
  Entry e = std::move(it->second);
  entries_.erase(it);
  return e;
}

void UploadRegistry::drop_expired() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(slots_, [&](const auto& s) { return s.second.expires < now; });
}

// A name not seen yet gets an empty slot before waiting; an arrival may have already filled it.
std::optional<std::vector<std::vector<std::uint8_t>>> UploadRegistry::wait(const std::vector<std::string>& names,
                                                                             std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& n : names)
    if (!slots_.contains(n)) slots_[n].expires = std::chrono::steady_clock::now() + kUploadLifetime;
  // Settled as soon as any slot is missing or failed, or once all are done. One failure ends the
  // wait early.
  auto settled = [&] {
    for (const auto& n : names) {
      auto it = slots_.find(n);
      if (it == slots_.end() || it->second.failed) return true;
      if (!it->second.done) return false;
    }
    return true;
  };
  changed_.wait_until(l, deadline, settled);
  // Starts as an empty list; any name not cleanly done, including one still pending at the
  // deadline, turns the result into nothing.
  std::optional<std::vector<std::vector<std::uint8_t>>> out(std::in_place);
  for (const auto& n : names) {
    auto it = slots_.find(n);
    if (it == slots_.end() || !it->second.done || it->second.failed)
      out.reset();
    else if (out)
      out->push_back(std::move(it->second.bytes));
  }
  // The slots are removed whatever the result, so a late arrival makes a new slot that only expiry
  // removes.
  for (const auto& n : names) slots_.erase(n);
  return out;
}

// Arrival alone prunes expired slots; the wait is woken after the lock is released.
void UploadRegistry::arrived(const std::string& name, std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard l(mutex_);
    drop_expired();
    Slot& slot = slots_[name];
    slot.done = true;
    slot.bytes = std::move(bytes);
    slot.expires = std::chrono::steady_clock::now() + kUploadLifetime;
  }
  changed_.notify_all();
}

void UploadRegistry::failed(const std::string& name) {
  {
    std::lock_guard l(mutex_);
    Slot& slot = slots_[name];
    slot.failed = true;
    slot.expires = std::chrono::steady_clock::now() + kUploadLifetime;
  }
  changed_.notify_all();
}

// Text up to 64 KiB that is not bytes goes inline. Otherwise it is staged: a refusal as text,
// bytes as bytes, anything else as json. The message is the reply head with empty text, plus
// "<id>:<kind>" in stage.
PageMessage prepare_reply(std::uint64_t id, CallOutcome outcome, const std::string& token, StageStore& stage) {
  PageMessage m;
  commands::CallAnswer& answer = outcome.answer;
  const bool bytes = outcome.bytes.has_value();
  if (!bytes && answer.text.size() <= kInlineReplyLimit) {
    m.text = QString::fromStdString(app::reply_message(id, answer));
    return m;
  }
  const bool resolved = bytes || answer.resolved;
  const std::string kind = !resolved ? "text" : bytes ? "bytes" : "json";
  const std::string sid =
      stage.put(token, bytes ? std::move(*outcome.bytes) : SharedBytes::of(std::move(answer.text)), kind);
  std::string head = app::reply_message(id, {resolved, {}});
  // reply_message ends with a newline; the head is sent without it.
  head.pop_back();  // the head alone, without its newline
  m.text = QString::fromStdString(head);
  m.stage = QString::fromStdString(sid + ":" + kind);
  return m;
}

BridgeEndpoint::BridgeEndpoint(Receiver receiver, QObject* parent) : QObject(parent), receiver_(std::move(receiver)) {}

// Converts the page's arguments to standard strings and hands them to the receiver as they came.
void BridgeEndpoint::send(const QString& message, const QStringList& uploads, bool raw, bool by_value) {
  std::vector<std::string> keys;
  for (const QString& u : uploads) keys.push_back(u.toStdString());
  receiver_(message.toStdString(), std::move(keys), raw, by_value);
}

}  // namespace qv::desktop
