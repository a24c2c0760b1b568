// Parse throughput over a mixed list of URLs: absolute ones of many shapes
// and relative references resolved against a page's URL.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "wsh/url/url.hpp"

namespace {

const char* const kHosts[] = {
    "https://pelnor.ru", "https://id.pelnor.ru", "https://www.pelnor.ru", "https://mc.yandex.ru",
    "https://vk.com", "https://id.vk.com", "https://accounts.google.com", "http://example.com",
    "https://user:secret@example.org:8443", "http://127.0.0.1:8080", "http://[::1]:3000",
    "https://[2001:db8:85a3::8a2e:370:7334]", "https://xn--e1amgebk.xn--p1ai",
    "https://\xD0\xBF\xD0\xB5\xD0\xBB\xD0\xBD\xD0\xBE\xD1\x80.\xD1\x80\xD1\x84",
    "https://b\xC3\xBC" "cher.de", "https://M\xC3\xBCNCHEN.example", "https://CDN.Static.Example.NET",
    "ws://socket.pelnor.ru:9000", "wss://live.pelnor.ru", "ftp://files.example.com",
    "http://0x7f.1", "https://a.b.c.d.e.f.example.co.uk", "https://%70elnor.ru",
};

const char* const kPaths[] = {
    "/",
    "/index.html",
    "/catalog/items/12345",
    "/search?q=%D0%BA%D0%BD%D0%B8%D0%B3%D0%B8&page=2&sort=price",
    "/a/./b/../c/d.html",
    "/api/v2/users/me?fields=id,name,email&_=1700000000000",
    "/static/js/main.3f9a2c1b.chunk.js",
    "/login?return_to=https%3A%2F%2Fpelnor.ru%2Fprofile#top",
    "/\xD0\xBA\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3/\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8",
    "/metrika/watch/12345?wmode=7&page-url=https%3A%2F%2Fpelnor.ru%2F&browser-info=pv%3A1",
    "/path with spaces/and\"quotes\"?a='b'",
    "/oauth/authorize?client_id=abc123&redirect_uri=https://pelnor.ru/cb&response_type=code&scope=email",
    "/images/2024/01/photo.jpg?w=640&h=480&fit=crop",
    "#section-3",
};

const char* const kOthers[] = {
    "about:blank", "about:blank#x", "mailto:support@pelnor.ru?subject=Hello%20there",
    "tel:+7-495-000-00-00", "javascript:void(0)", "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
    "blob:https://pelnor.ru/550e8400-e29b-41d4-a716-446655440000", "file:///home/user/Downloads/report.pdf",
    "file:///C:/Users/user/file.txt", "pelnor-app://localhost/launcher", "custom+scheme://host/path?x#y",
    "  https://pelnor.ru/\t\n  ", "HTTPS://PELNOR.RU:443/UPPER/Case", "https:\\\\pelnor.ru\\back\\slashes",
};

const char* const kRelative[] = {
    "profile", "../settings", "./a/b/c", "/absolute/path", "?only=query", "#only-fragment",
    "//cdn.pelnor.ru/lib.js", "../../../../up/too/far", "img/logo.svg?v=3", "%2e%2e/encoded-dots",
    "", "page.html#anchor", "\\\\backslash.host\\x", "x/y/z/../../w",
};

std::vector<std::string> absolute_urls() {
  std::vector<std::string> urls;
  for (const char* host : kHosts) {
    for (const char* path : kPaths) urls.push_back(std::string(host) + path);
  }
  for (const char* other : kOthers) urls.emplace_back(other);
  return urls;
}

void BM_ParseAbsolute(benchmark::State& state) {
  const auto urls = absolute_urls();
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  for (auto _ : state) {
    for (const auto& u : urls) benchmark::DoNotOptimize(wsh::url::parse(u));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["urls"] = static_cast<double>(urls.size());
}
BENCHMARK(BM_ParseAbsolute);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = *wsh::url::parse("https://pelnor.ru/catalog/books/item.html?ref=main#top");
  std::vector<std::string> refs;
  for (int round = 0; round < 4; ++round) {
    for (const char* r : kRelative) refs.push_back(std::string(r) + (round ? "?r=" + std::to_string(round) : ""));
  }
  for (auto _ : state) {
    for (const auto& r : refs) benchmark::DoNotOptimize(wsh::url::parse(r, &base));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size()));
  state.counters["urls"] = static_cast<double>(refs.size());
}
BENCHMARK(BM_ParseRelative);

void BM_ParseAsciiFastPath(benchmark::State& state) {
  const std::string url = "https://pelnor.ru/catalog/items/12345?sort=price&page=2";
  for (auto _ : state) benchmark::DoNotOptimize(wsh::url::parse(url));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAsciiFastPath);

void BM_ParseIdna(benchmark::State& state) {
  const std::string url = "https://\xD0\xBF\xD0\xB5\xD0\xBB\xD0\xBD\xD0\xBE\xD1\x80.\xD1\x80\xD1\x84/";
  for (auto _ : state) benchmark::DoNotOptimize(wsh::url::parse(url));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseIdna);

}  // namespace

BENCHMARK_MAIN();
