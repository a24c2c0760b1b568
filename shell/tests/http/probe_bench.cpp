// One probe of the 64 KiB home page over loopback TLS: wall time per probe
// and the heap the process holds at the probe's peak, libcurl's and
// OpenSSL's allocations included (malloc is wrapped below to count them).
// Run under scripts/hermetic.sh: http_probe_bench [benchmark flags].
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "fake_service.hpp"
#include "lib/network_probe.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Bytes currently held by the process, counted by usable block size rather than the requested
// size, so it can exceed what callers asked for.
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void counted(void* p) {
  if (!p) return;
  // fetch_add returns the total before this block, so the block's size is added again to get the
  // new total: with 1000 bytes live and a 24-byte usable block, now is 1024.
  const long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long seen = peak.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads seen on failure, including spurious ones, so the loop ends once
  // another thread has stored a peak at least as high or this store succeeds.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void uncounted(void* p) {
  if (p) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  counted(p);
  return p;
}
void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  counted(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // The old block's size has to be read before the call, since realloc may move or release it.
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  // A null result with n above zero leaves the old block in place, so nothing changes; with n zero
  // the old block counts as released and counted skips the null p.
  if (p || n == 0) {
    live.fetch_sub(before);
    counted(p);
  }
  return p;
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  counted(p);
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) { return memalign(4096, n); }
// Rounds n up to a multiple of 4096: 5000 becomes (5000 + 4095) & ~4095 = 8192.
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t{4095}); }
void free(void* p) {
  // Uncounted before the real free, because malloc_usable_size needs the block still allocated.
  uncounted(p);
  __libc_free(p);
}
}

namespace {

std::unique_ptr<pelnor::test::FakeService> service;

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool probe_once(const wsh::url::Url& url) {
  asio::io_context io;
  auto result = asio::co_spawn(io, pelnor::probe_network(url), asio::use_future);
  io.run();
  return result.get();
}

void BM_ProbeHomePage(benchmark::State& state) {
  const auto url = wsh::url::parse(service->url("pelnor.ru", "/"));
  if (!url) {
    state.SkipWithError("bad URL");
    return;
  }
  const long rss_before = max_rss_kib();
  long long worst_peak = 0, worst_left = 0;
  for (auto _ : state) {
    const long long base = live.load();
    // Resetting peak to the current live value makes peak minus base this probe's own heap rise
    // above where it started.
    peak.store(base);
    const bool online = probe_once(*url);
    worst_peak = std::max(worst_peak, peak.load() - base);
    worst_left = std::max(worst_left, live.load() - base);
    if (!online) {
      state.SkipWithError("the probe said offline");
      return;
    }
  }
  state.counters["heap_peak_KiB"] = static_cast<double>(worst_peak) / 1024;
  state.counters["heap_left_KiB"] = static_cast<double>(worst_left) / 1024;
  state.counters["maxrss_delta_KiB"] = static_cast<double>(max_rss_kib() - rss_before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 66142);
}
BENCHMARK(BM_ProbeHomePage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (!pelnor::test::test_ca_dir()) {
    std::fprintf(stderr, "run under scripts/hermetic.sh (needs PELNOR_TEST_CA_DIR)\n");
    return 2;
  }
  auto started = pelnor::test::FakeService::start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  service = std::move(*started);

  // The first probe of the process also sets up libcurl and OpenSSL.
  const auto url = wsh::url::parse(service->url("pelnor.ru", "/"));
  // Measured before benchmark::Initialize, so this first probe's one-time growth is printed here
  // and the benchmark's own maxrss delta starts after it.
  const long rss_before = max_rss_kib();
  const long long live_before = live.load();
  peak.store(live_before);
  // If parsing failed, url is empty and the line prints offline without probing.
  const bool online = url && probe_once(*url);
  std::printf("first probe: %s, maxrss +%ld KiB, heap peak +%.1f KiB\n", online ? "online" : "offline",
              max_rss_kib() - rss_before, static_cast<double>(peak.load() - live_before) / 1024);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  service.reset();
  return 0;
}
