/*
 * Keeps a mutex-guarded map from command name to byte producer. bind_byte_reply fills it at
 * start-up and bound_byte_reply reads it on each call.
 */
#include "commands/byte_replies.hpp"

#include <map>
#include <mutex>

namespace qv::commands {

namespace {

struct Producers {
  std::mutex mutex;
  // The keys view each descriptor's name in the static table rather than the caller's string, so
  // they outlive the caller's buffer.
  std::map<std::string_view, BytesFn> by_name;  // names point into the command table
};

Producers& producers() {
  static Producers p;
  return p;
}

}  // namespace

bool replies_byte_array(const CommandDescriptor& d) {
  return d.reply == Reply::Envelope && d.reply_type.find("byte values") != std::string_view::npos;
}

bool bind_byte_reply(std::string_view name, BytesFn fn) {
  const CommandDescriptor* d = find_command(name);
  if (!d || !replies_byte_array(*d)) return false;
  auto& p = producers();
  std::lock_guard l(p.mutex);
  p.by_name[d->name] = fn;
  return true;
}

BytesFn bound_byte_reply(std::string_view name) {
  auto& p = producers();
  std::lock_guard l(p.mutex);
  auto it = p.by_name.find(name);
  return it == p.by_name.end() ? nullptr : it->second;
}

}  // namespace qv::commands
