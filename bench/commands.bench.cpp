// Command layer: the round trip of a small command, and decoding a large byte array.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <random>

#include "commands/decode.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"

namespace {

// Reads two text arguments and answers them back as a JSON object, so the round trip is mostly the
// entry's decoding and reply.
qv::Result<qv::JsonText> echo_fn(qv::commands::CommandCall& call) {
  std::string out;
  qv::json::ObjectWriter w(out);
  w.str("toolId", call.text("toolId")).str("destinationPath", call.text("destinationPath"));
  w.end();
  return qv::JsonText{std::move(out)};
}

void BM_SmallCommandRoundTrip(benchmark::State& state) {
  qv::RecordingAppHandle app("/tmp/qv-bench");
  qv::commands::CommandEntry entry(app, 1);
  // Binds the command name to echo_fn before the first call.
  qv::commands::bind_command("toolbox_export_package", &echo_fn);
  const std::string args = R"({"toolId":"random-picker","destinationPath":"/tmp/导出"})";
  std::string last;
  for (auto _ : state) {
    // The answer arrives through the callback; its text is kept so the call cannot be optimized
    // away.
    entry.invoke_handler("toolbox_export_package", qv::commands::CallPayload::json(args),
                         [&](qv::commands::CallAnswer a) { last = std::move(a.text); });
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_SmallCommandRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

// Builds the JSON for n random bytes written in decimal; each takes at most three digits and a
// comma, hence n * 4, and at about 3.6 characters per byte on average, 80 MiB of bytes make
// roughly 300 MB of text.
std::string make_byte_args(std::size_t n) {
  std::mt19937 rng(7);
  std::string text = "{\"filePath\":\"/tmp/x.xlsx\",\"bytes\":[";
  text.reserve(n * 4 + 64);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text.push_back(',');
    text += std::to_string(rng() & 0xFF);
  }
  text += "]}";
  return text;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is the peak resident size so far, in KiB on Linux.
  return ru.ru_maxrss;
}

void BM_DecodeByteArray80MiB(benchmark::State& state) {
  const std::size_t n = 80u << 20;
  const std::string text = make_byte_args(n);
  // Read after the text is built, so the text's own memory is not counted as decoding overhead.
  const long rss_before = peak_rss_kib();
  const qv::commands::ParamSpec param{qv::commands::ParamSpec::Role::Payload, "bytes", qv::commands::ArgKind::Bytes};
  for (auto _ : state) {
    auto obj = qv::commands::ArgObject::scan(text);
    auto v = qv::commands::decode_argument("homeroom_export_file", param, &*obj, false);
    benchmark::DoNotOptimize(v);
    if (!v || std::get<std::vector<std::uint8_t>>(*v).size() != n) state.SkipWithError("decode failed");
  }
  const long rss_after = peak_rss_kib();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
  // Growth of the peak per decoded byte; the peak only rises, so 160 MiB of new peak for 80 MiB of
  // bytes reads as 2.0.
  state.counters["extra_peak_x_bytes"] =
      static_cast<double>(rss_after - rss_before) * 1024.0 / static_cast<double>(n);
}
BENCHMARK(BM_DecodeByteArray80MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
