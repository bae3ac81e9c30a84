// Round trips of a small command: through the bridge in process, and through the web
// host over a kept-alive loopback connection, as the page's fetch makes it.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "app/assets_pack.hpp"
#include "app/bridge.hpp"
#include "commands/command_table.hpp"
#include "commands/recording_app_handle.hpp"
#include "hosts/web/web_host.hpp"

namespace {

using namespace qv;

// The command being measured returns the call's "id" text as a JSON string, which for the messages
// below is "a".
Result<JsonText> small_command(commands::CommandCall& call) {
  return JsonText{json::string_text(call.text("id"))};
}

// This host serves the in-process bridge: it answers every framework command at once with
// resolve_json(nullptr) and does nothing else.
struct NoHost : app::FrameworkHost {
  void framework_command(const std::shared_ptr<app::PageSession>&, std::string_view, std::string_view, const Json&,
                         commands::Responder respond) override {
    respond(app::resolve_json(nullptr));
  }
};

// Makes a new, uniquely named folder under the system temporary folder; mkdtemp fills in the
// XXXXXX of the template in place.
std::filesystem::path temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
  return ::mkdtemp(t.data());
}

void BM_BridgeCommandInProcess(benchmark::State& state) {
  commands::bind_command("pet_catalog_select", &small_command);
  const auto dir = temp_dir();
  RecordingAppHandle handle(dir);
  const auto context = app::build_app_context(app::EmbeddedAssetTable{});
  NoHost host;
  app::Bridge bridge(context, handle, host);
  auto page = bridge.open_page("main", nullptr);
  // Each iteration blocks on the future until the responder has run, so the measured time covers
  // the whole call up to its answer.
  for (auto _ : state) {
    std::promise<commands::CallAnswer> p;
    auto f = p.get_future();
    bridge.call({true, true}, page->token, "pet_catalog_select", R"({"id":"a"})",
                [&p](commands::CallAnswer a) { p.set_value(std::move(a)); });
    benchmark::DoNotOptimize(f.get());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BridgeCommandInProcess)->UseRealTime();

void BM_WebHostRoundTrip(benchmark::State& state, const char* cmd) {
  commands::bind_command("pet_catalog_select", &small_command);
  const auto dir = temp_dir();
  app::OwnedAssetTable assets(app::placeholder_table());
  const auto context = app::build_app_context(assets.table());
  web::WebHostOptions o;
  o.data_dir = dir;
  web::WebHost host(context, o);
  if (!host.start()) {
    state.SkipWithError("the web host did not start");
    return;
  }
  // Keep-alive reuses one loopback connection for every iteration, and no-delay sends each small
  // request at once instead of waiting to batch it.
  httplib::Client client("127.0.0.1", host.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"Cookie", host.cookie_name() + "=" + host.run_token()}, {"Origin", host.origin()}};
  // Opens a page session for window "main" with the cookie and origin headers; the token in its
  // reply goes into every message.
  auto s = client.Post("/__qv/session", headers, R"({"window":"main"})", "application/json");
  const std::string token = (*json::parse(s->body))["token"].get<std::string>();
  // The first line is a header naming the call id, the command and the session token, and the next
  // line is the argument object. For example: {"id":1,"cmd":"pet_catalog_select","token":"…"} and
  // then {"id":"a"}.
  const std::string message =
      "{\"id\":1,\"cmd\":\"" + std::string(cmd) + "\",\"token\":\"" + token + "\"}\n{\"id\":\"a\"}";
  for (auto _ : state) {
    auto r = client.Post("/__qv/ipc", headers, message, "text/plain");
    // A missing response or any status other than 200 ends the run with an error instead of timing
    // a failed call.
    if (!r || r->status != 200) {
      state.SkipWithError("a call failed");
      break;
    }
    benchmark::DoNotOptimize(r->body);
  }
  host.stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_WebHostRoundTrip, program_command, "pet_catalog_select")->UseRealTime();
BENCHMARK_CAPTURE(BM_WebHostRoundTrip, framework_command, "plugin:app|version")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
