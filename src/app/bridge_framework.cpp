// The framework commands every host answers the same way: events, the application's
// identity and path arithmetic. Windows, dialogs, restart and updates are the host's.
#include <cstdlib>
#include <filesystem>

#include "app/bridge.hpp"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

// The version of this bridge, answered where a page asks for the framework's version.
constexpr std::string_view kFrameworkVersion = "1.0.0";

// Returns nullopt when the key is missing or its value is not a JSON string, so a number or null
// is refused just like an absent argument.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ("plugin:event|listen", "event", "expected a valid event name") gives "invalid args `event` for
// command `plugin:event|listen`: expected a valid event name". The key comes second in the
// parameters but first in the text.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Purely lexical, with no file-system access. "a/./b/../c/" becomes "a/c", a lone "/" is kept, and
// an empty result such as joining no parts answers ".".
std::string normalize_text(const fs::path& p) {
  std::string out = p.lexically_normal().generic_string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out.empty() ? "." : out;
}

// The three app data names share app.app_data_dir(), "home" and the user folders need HOME, "temp"
// is the system temporary directory, and any other name gives nullopt, which the caller refuses as
// an unknown directory.
std::optional<fs::path> base_directory(AppHandle& app, std::string_view name) {
  // A HOME that is unset, empty or relative counts as missing.
  auto home = []() -> std::optional<fs::path> {
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
    return std::nullopt;
  };
  if (name == "appData" || name == "appConfig" || name == "appLocalData") {
    auto d = app.app_data_dir();
    if (!d) return std::nullopt;
    return *d;
  }
  if (name == "home") return home();
  if (name == "temp") {
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    return t;
  }
  // Fixed folder names under home, e.g. "download" gives $HOME/Downloads; whether the folder
  // exists is not checked.
  static constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
      {"desktop", "Desktop"}, {"document", "Documents"}, {"download", "Downloads"},
      {"picture", "Pictures"}, {"audio", "Music"},       {"video", "Videos"}};
  for (const auto& [key, folder] : kUserDirs) {
    if (name == key) {
      auto h = home();
      if (!h) return std::nullopt;
      return *h / folder;
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns true when it has answered, whether resolved or refused, and false when the command is
// not one of its own, so the caller can hand it to the host.
bool Bridge::builtin_framework(const std::shared_ptr<PageSession>& page, std::string_view group,
                               std::string_view command, const Json& args, commands::Responder& respond) {
  // The full name is rebuilt only for refusal texts.
  const std::string full = "plugin:" + std::string(group) + "|" + std::string(command);
  if (group == "event") {
    if (command == "listen") {
      auto event = text_arg(args, "event");
      if (!event || !valid_event_name(*event)) {
        respond(reject_text(invalid_arg(full, "event", "expected a valid event name")));
      } else {
        // The answer is the page's listener id, which the page passes back as eventId to unlisten.
        respond(resolve_json(page->listen(std::move(*event))));
      }
      return true;
    }
    if (command == "unlisten") {
      auto id = args.find("eventId");
      // Only an unsigned JSON number is accepted, so a negative or fractional id is refused rather
      // than converted.
      if (id == args.end() || !id->is_number_unsigned()) {
        respond(reject_text(invalid_arg(full, "eventId", "expected a listener id")));
      } else {
        page->unlisten(id->get<std::uint64_t>());
        // The reply is null whether or not the id was registered, since unlisten reports nothing.
        respond(resolve_json(nullptr));
      }
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      auto event = text_arg(args, "event");
      if (!event || !valid_event_name(*event)) {
        respond(reject_text(invalid_arg(full, "event", "expected a valid event name")));
        return true;
      }
      auto payload = args.find("payload");
      // An absent payload is sent on as the text null.
      const std::string payload_text = payload == args.end() ? "null" : json::free_text(*payload);
      if (command == "emit") {
        emit_all(*event, payload_text);
      } else {
        std::optional<std::string> target = text_arg(args, "target");
        // The target may be a plain label or an object with a label, as in {"target":"main"} or
        // {"target":{"label":"main"}}; any other shape is refused.
        if (auto t = args.find("target"); !target && t != args.end() && t->is_object()) target = text_arg(*t, "label");
        if (!target) {
          respond(reject_text(invalid_arg(full, "target", "expected a window label")));
          return true;
        }
        emit_to(*target, *event, payload_text);
      }
      // Emitting succeeds even when no page listens.
      respond(resolve_json(nullptr));
      return true;
    }
    return false;
  }
  if (group == "app") {
    // The comma expression answers first, then returns true.
    if (command == "version") return respond(resolve_json(context_.version)), true;
    if (command == "name") return respond(resolve_json(context_.product_name)), true;
    if (command == "identifier") return respond(resolve_json(context_.identifier)), true;
    if (command == "framework_version") return respond(resolve_json(std::string(kFrameworkVersion))), true;
    if (command == "bundle_type") return respond(resolve_json(nullptr)), true;
    if (command == "supports_multiple_windows") return respond(resolve_json(true)), true;
    // Listener registration is accepted and has no effect.
    if (command == "register_listener" || command == "remove_listener") return respond(resolve_json(nullptr)), true;
    return false;
  }
  if (group == "path") {
    // Yields nullopt if the key is missing, is not an array, or holds any non-text element; an
    // empty array yields an empty list.
    auto path_list = [&](std::string_view key) -> std::optional<std::vector<std::string>> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_array()) return std::nullopt;
      std::vector<std::string> out;
      for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
      }
      return out;
    };
    if (command == "join" || command == "resolve") {
      auto parts = path_list("paths");
      if (!parts) return respond(reject_text(invalid_arg(full, "paths", "expected a list of texts"))), true;
      // resolve starts from the current directory, while join starts empty. A later absolute part
      // replaces everything before it, so joining ["a","/b","c"] gives "/b/c".
      fs::path p = command == "resolve" ? fs::current_path() : fs::path();
      for (const auto& part : *parts) p /= part;
      return respond(resolve_json(normalize_text(p))), true;
    }
    if (command == "resolve_directory") {
      auto dir = text_arg(args, "directory");
      auto base = dir ? base_directory(app_, *dir) : std::nullopt;
      if (!base) return respond(reject_text(invalid_arg(full, "directory", "unknown directory"))), true;
      fs::path p = *base;
      // An absent or empty "path" leaves the base directory as the answer.
      if (auto rel = text_arg(args, "path"); rel && !rel->empty()) p /= *rel;
      return respond(resolve_json(normalize_text(p))), true;
    }
    // Every remaining command needs "path", so an unknown path command without one is refused here
    // instead of reaching the host.
    auto path = text_arg(args, "path");
    if (!path) return respond(reject_text(invalid_arg(full, "path", "expected a text"))), true;
    const fs::path p(*path);
    if (command == "normalize") return respond(resolve_json(normalize_text(p))), true;
    if (command == "is_absolute") return respond(resolve_json(p.is_absolute())), true;
    // Works on the raw text: "/a/b/" gives "/a", "/a" gives "/", "/" gives "/", and "a" is
    // refused.
    if (command == "dirname") {
      std::string trimmed = *path;
      while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
      const auto slash = trimmed.rfind('/');
      if (slash == std::string::npos) return respond(reject_text("path has no parent")), true;
      return respond(resolve_json(slash == 0 ? std::string("/") : trimmed.substr(0, slash))), true;
    }
    std::string name = p.filename().string();
    // "a/b/" has an empty filename, so the parent's filename "b" is used instead.
    if (name.empty()) name = p.parent_path().filename().string();
    if (command == "basename") {
      // The extension is cut only when it is a proper suffix: "x.txt" with ".txt" gives "x", but a
      // name equal to ".txt" stays whole.
      if (auto ext = text_arg(args, "ext"); ext && !ext->empty() && name.ends_with(*ext) && name != *ext)
        name.resize(name.size() - ext->size());
      return respond(resolve_json(name)), true;
    }
    if (command == "extname") {
      const auto dot = name.rfind('.');
      // "a.tar.gz" gives "gz" and "a." gives an empty text, while ".bashrc" and names without a
      // dot are refused.
      if (dot == std::string::npos || dot == 0) return respond(reject_text("path has no extension")), true;
      return respond(resolve_json(name.substr(dot + 1))), true;
    }
    // Reached only by unknown path commands that carried a path, which then go to the host.
    return false;
  }
  return false;
}

}  // namespace qv::app
