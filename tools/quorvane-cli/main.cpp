// quorvane-cli: runs commands headless against a data folder.
//   quorvane-cli [--data-dir DIR] call NAME 'JSON'
//   quorvane-cli list
// Prints the reply exactly as the interface receives it; a refused call prints
// "REJECTED: <text>" and exits with 2.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#ifdef QV_HAVE_APP
#include "app/cli_setup.hpp"
#include "app/register_commands.hpp"
#endif

namespace {

// Writes both forms to stderr and returns 64, the status main exits with for every malformed
// command line.
int usage() {
  std::fprintf(stderr,
               "usage: quorvane-cli [--data-dir DIR] call NAME [JSON]\n"
               "       quorvane-cli list\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path data_dir;
#ifdef QV_HAVE_APP
  qv::app::CliOptions options;
#endif
  std::size_t i = 0;
  // Leading options are consumed until the first word that is not one; "--data-dir" with no value
  // after it ends the loop and then fails as an unknown command.
  for (; i < args.size(); ++i) {
    if (args[i] == "--data-dir" && i + 1 < args.size()) {
      data_dir = args[++i];
#ifdef QV_HAVE_APP
    } else if (qv::app::parse_cli_option(args, i, options)) {
      continue;
#endif
    } else {
      break;
    }
  }
  if (i >= args.size()) return usage();
  // Listing needs no data folder: it prints every command in the table, marking async ones and
  // those with no bound function.
  if (args[i] == "list") {
#ifdef QV_HAVE_APP
    qv::app::register_all_commands();
#endif
    for (const auto& d : qv::commands::command_table()) {
      std::cout << d.name << (d.mode == qv::commands::Mode::Async ? " async" : "")
                << (qv::commands::bound_function(d.name) ? "" : " (not implemented)") << "\n";
    }
    return 0;
  }
  if (args[i] != "call" || i + 1 >= args.size()) return usage();
  const std::string name = args[i + 1];
  // The JSON argument is optional and defaults to an empty object.
  std::string json = i + 2 < args.size() ? args[i + 2] : "{}";

  // Without --data-dir the default app data folder is used; if it cannot be found the message is
  // printed and the exit status is 1.
  if (data_dir.empty()) {
    auto d = qv::default_app_data_dir();
    if (!d) {
      std::fprintf(stderr, "%s\n", d.error().message.c_str());
      return 1;
    }
    data_dir = *d;
  }
  qv::RecordingAppHandle app(data_dir);
#ifdef QV_HAVE_APP
  auto setup = qv::app::cli_setup(app, options);
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup.error().message.c_str());
    return 1;
  }
#endif
  qv::commands::CommandEntry entry(app);
  auto answer = entry.call(name, std::move(json));
  // Only an unresolved answer exits with 2; a resolved reply exits 0 even when its JSON reports
  // ok:false.
  if (!answer.resolved) {
    std::cout << "REJECTED: " << answer.text << "\n";
    return 2;
  }
  std::cout << answer.text << "\n";
  return 0;
}
