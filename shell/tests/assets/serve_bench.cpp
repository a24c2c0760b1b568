// Serving each embedded asset: the perfect-hash look-up plus Brotli
// decompression into a fresh buffer, as the embedded-asset scheme does on
// every request. Run by hand: assets_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>

#include <string>

#include "assets/embedded_assets.hpp"

namespace {

// Each iteration looks the key up and decompresses its value into a new buffer. The benchmark
// reports decompressed bytes as throughput, and both the decompressed and stored sizes as
// counters. A key that fails stops the benchmark with an error.
void serve(benchmark::State& state, std::string_view key) {
  const auto& table = pelnor::ctx::embedded_assets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = table.get(key);
    if (!body) {
      state.SkipWithError("key did not decode");
      return;
    }
    bytes = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  // The body size is the same every time, so iterations times the last size gives the total bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["size"] = static_cast<double>(bytes);
  state.counters["stored"] = static_cast<double>(table.find(key)->brotli.size());
}

// Only the hash look-up runs, with no decompression. It is timed for a key that is present and for
// one that is absent.
void look_up_only(benchmark::State& state, std::string_view key) {
  const auto& table = pelnor::ctx::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(table.find(key));
}

}  // namespace

int main(int argc, char** argv) {
  const auto& table = pelnor::ctx::embedded_assets();
  for (const auto& e : table.entries)
    benchmark::RegisterBenchmark(("serve" + std::string(e.key)).c_str(), serve, e.key);
  for (std::string_view key : {"/index.html", "/no/such/file.png"})
    benchmark::RegisterBenchmark(("find" + std::string(key)).c_str(), look_up_only, key);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
