// quorvane-web [--port N] [--data-dir DIR] [--workspace DIR] [--test-dialogs [--test-dialog-answers FILE]]
// Serves the interface and the command bridge on 127.0.0.1 and prints the URL to open,
// which carries this run's token. Stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/assets_embedded.hpp"
#include "app/cli_setup.hpp"
#include "app/startup.hpp"
#include "hosts/web/web_host.hpp"
#ifdef QV_HAVE_GRANTS
#include "workspace/grants.hpp"
#endif

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quorvane-web [--port N] [--data-dir DIR] [--workspace DIR]\n"
               "                    [--test-dialogs [--test-dialog-answers FILE]]\n");
  return 64;
}

// Opens the folder as the main workspace, or creates one there, as the interface's
// workspace set-up does (a new workspace is the folder "Quorvane Work" of the place
// chosen, so a folder of that name is created in its parent).
void open_workspace(qv::web::WebHost& host, const std::filesystem::path& dir) {
  std::error_code ec;
  const bool existing = std::filesystem::exists(dir / ".quorvane", ec);
  std::filesystem::path root = dir;
  if (!existing && dir.filename() == "Quorvane Work") root = dir.parent_path();
  std::filesystem::create_directories(root, ec);
  std::string args = "{\"rootPath\":";
  qv::json::append_string(args, root.string());
  args += existing ? ",\"reopenExisting\":true}" : ",\"reopenExisting\":false}";
  auto answer = host.bridge().entry().call("workspace_initialize", args);
  if (!answer.resolved || answer.text.find("\"ok\":true") == std::string::npos) {
    std::fprintf(stderr, "quorvane-web: the workspace %s was not opened: %s\n", dir.c_str(), answer.text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qv::web::WebHostOptions options;
  qv::app::CliOptions cli;
  std::optional<std::filesystem::path> workspace;
  bool workspace_by_cli = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--port" && has_value) {
      const long port = std::strtol(args[++i].c_str(), nullptr, 10);
      if (port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (a == "--data-dir" && has_value) {
      options.data_dir = std::filesystem::absolute(args[++i]);
    } else if (a == "--test-dialogs") {
      options.test_dialogs = true;
    } else if (a == "--test-dialog-answers" && has_value) {
      std::ifstream in(args[++i]);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto answers = qv::json::parse(text);
      if (!answers || !answers->is_array()) {
        std::fprintf(stderr, "quorvane-web: %s is not a JSON array of answers\n", args[i].c_str());
        return 64;
      }
      for (auto& v : *answers) options.dialog_answers.push_back(v);
    } else if (std::size_t before = i; qv::app::parse_cli_option(args, i, cli)) {
      if (args[before] == "--workspace") workspace_by_cli = true;
    } else if (a == "--workspace" && has_value) {
      workspace = std::filesystem::absolute(args[++i]);
    } else {
      return usage();
    }
  }

  // The context is built once, on its own thread, before anything is served.
  std::optional<qv::app::AppContext> context;
  std::thread builder([&] {
    try {
      context.emplace(qv::app::build_app_context(qv::app::embedded_asset_table()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvane-web: the built-in context could not be built: %s\n", e.what());
    }
  });
  builder.join();
  if (!context) return 101;
  if (context->assets.placeholder) {
    std::fprintf(stderr, "quorvane-web: the interface was not built; serving a stand-in page (run npm ci && npm run "
                         "build in ui/, then build again)\n");
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qv::web::WebHost host(*context, std::move(options));
  if (auto started = host.start(); !started) {
    std::fprintf(stderr, "quorvane-web: %s\n", started.error().message.c_str());
    return 1;
  }
  qv::app::HostSetup setup;
  setup.create_pet_window = [&] { return host.create_pet_window(); };
  if (auto ready = qv::app::setup_app(host, setup); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().message.c_str());
    return 1;
  }
  // The command line's options are read as quorvane-cli reads them, but this host runs
  // on: the workspace opens as the interface opens one, with its watcher and scope.
#ifdef QV_HAVE_GRANTS
  for (const auto& g : cli.grants) {
    if (auto granted = qv::workspace::grant_path(g); !granted) {
      std::fprintf(stderr, "quorvane-web: --grant %s: %s\n", g.c_str(), granted.error().message.c_str());
    }
  }
#endif
  if (workspace_by_cli && cli.workspace) workspace = std::filesystem::absolute(*cli.workspace);
  if (workspace) open_workspace(host, *workspace);

  std::printf("Quorvane web host: %s\n", host.url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  host.stop();
  return 0;
}
