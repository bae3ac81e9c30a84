#pragma once
// The desktop transport of the command bridge (app/bridge.hpp decides everything about
// calls, tokens, permissions, order and events). Its messages travel over the window's
// web channel, which the engine offers to the top frame only. Two things are the
// transport's own, so that large byte arrays never pass through JSON number text:
//  - argument blobs: the page hands large arguments over as downloads of its own blob
//    URLs, named after the call; they land in a private folder and are read back;
//  - staged replies: a large reply waits as a one-time result that the page fetches
//    over the ipc scheme; a byte-array reply waits as the bytes themselves.
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "hosts/desktop/binary_calls.hpp"

namespace qv::desktop {

// Replies kept for one fetch by the page load that asked.
class StageStore {
 public:
  struct Entry {
    SharedBytes data;
    std::string kind;   // "json", "text" or "bytes"
    std::string token;  // the page load it belongs to
    std::chrono::steady_clock::time_point expires;
  };
  std::string put(std::string token, SharedBytes data, std::string kind);
  std::optional<Entry> take(const std::string& id, const std::string& token);

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Argument blobs by the file name the page gave their download; the call and the
// finished download may come in either order.
class UploadRegistry {
 public:
  // Waits until every named blob has arrived; nothing when one failed or time ran out.
  std::optional<std::vector<std::vector<std::uint8_t>>> wait(const std::vector<std::string>& names,
                                                               std::chrono::milliseconds timeout);
  void arrived(const std::string& name, std::vector<std::uint8_t> bytes);
  void failed(const std::string& name);

 private:
  struct Slot {
    bool done = false;
    bool failed = false;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Slot> slots_;
};

// One message for the page: a reply or push as text, or the head of a staged reply.
struct PageMessage {
  QString text;
  QString stage;  // "<id>:<kind>" for a staged reply; `text` is then its head
};

// Off the GUI thread: the reply message of one call; a large one is staged, and the
// bytes of a byte-array reply are staged as they are, whatever their size.
PageMessage prepare_reply(std::uint64_t id, CallOutcome outcome, const std::string& token, StageStore& stage);

// The object a page reaches as "qvBridge" over its web channel.
class BridgeEndpoint : public QObject {
  Q_OBJECT
 public:
  // message: HEADER "\n" ARGS; uploads: the argument keys sent as blobs ("" for the
  // whole argument object); raw: the arguments are a byte body; by_value: the page reads
  // the reply as a value (a byte array may come back as bytes).
  using Receiver =
      std::function<void(std::string message, std::vector<std::string> uploads, bool raw, bool by_value)>;
  explicit BridgeEndpoint(Receiver receiver, QObject* parent = nullptr);

  void deliver(const PageMessage& message) { Q_EMIT received(message.text, message.stage); }
  Q_INVOKABLE void send(const QString& message, const QStringList& uploads, bool raw, bool by_value);

 Q_SIGNALS:
  void received(const QString& text, const QString& stage);

 private:
  Receiver receiver_;
};

// Texts larger than this travel as staged replies.
inline constexpr std::size_t kInlineReplyLimit = 64 * 1024;

// "qv-upload-<token>-<call id>-<index>"
std::string upload_name(const std::string& token, std::uint64_t id, std::size_t index);
// The page token a download name carries, when it is the name of an argument blob.
std::optional<std::string> upload_token(const std::string& name);

}  // namespace qv::desktop
