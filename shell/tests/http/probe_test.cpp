// probe_network against the HTTPS stand-in for the service on loopback.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "connect_proxy.hpp"
#include "fake_service.hpp"
#include "lib/network_probe.hpp"
#include "service_suite.hpp"
#include "wsh/http/client.hpp"
#include "wsh/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using pelnor::test::FakeService;
using Clock = std::chrono::steady_clock;

// Each probe gets its own io_context; run returns once the spawned coroutine has finished, and get
// rethrows any exception it ended with.
bool probe(const wsh::url::Url& url) {
  asio::io_context io;
  auto result = asio::co_spawn(io, pelnor::probe_network(url), asio::use_future);
  io.run();
  return result.get();
}

// A URL that fails to parse records a non-fatal test failure and counts as offline without any
// probe.
bool probe(const std::string& text) {
  auto url = wsh::url::parse(text);
  EXPECT_TRUE(url) << text;
  return url && probe(*url);
}

struct Timed {
  bool online;
  Clock::duration took;
};

Timed timed_probe(const std::string& text) {
  const auto start = Clock::now();
  const bool online = probe(text);
  return {online, Clock::now() - start};
}

class Probe : public pelnor::test::ServiceSuite {
 protected:
  static std::string at(std::string_view path, std::string_view host = "pelnor.ru") { return service->url(host, path); }
  // Counts every recorded request whose path matches exactly; the bool comparison adds 0 or 1.
  static std::size_t requests_for(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : service->requests()) n += r.path == path;
    return n;
  }
};

TEST_F(Probe, JudgesTheFinalAnswer) {
  const std::string www = at("/", "www.pelnor.ru");
  // The table expects a body of 32768 bytes or more, a 2xx status other than 204, at most 10
  // redirects, and a redirect target on another host of the service judged by the same rules; an
  // ftp target is offline.
  struct Case {
    std::string path;
    bool online;
  } cases[] = {
      {"/", true},
      {"/size/32767", false},
      {"/size/32768", true},
      {"/size/0", false},
      {"/upper", false},
      {"/status/200", true},
      {"/status/203", true},
      {"/status/299", true},
      {"/status/204", false},
      {"/status/304", false},
      {"/status/300", false},
      {"/status/404", false},
      {"/status/500", false},
      {"/redirect/1", true},
      {"/redirect/10", true},
      {"/redirect/11", false},
      {"/goto?to=" + www, true},
      {"/goto?to=" + at("/status/404", "www.pelnor.ru"), false},
      {"/goto?to=" + at("/size/32767", "www.pelnor.ru"), false},
      {"/goto?to=ftp://pelnor.ru/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(at(c.path)), c.online) << c.path;
}

// Reading these endless bodies would last until the 4 s time-out.
TEST_F(Probe, ErrorStatusBodyIsNotRead) {
  // Each must be judged offline well inside the time-out and with a single request, so the probe
  // neither reads the body nor retries.
  for (const char* path : {"/status/404/endless", "/status/500/endless", "/status/503/endless"}) {
    const auto r = timed_probe(at(path));
    EXPECT_FALSE(r.online) << path;
    EXPECT_LT(r.took, 2s) << path;
    EXPECT_EQ(requests_for(path), 1u) << path;
  }
}

TEST_F(Probe, BodyStillArrivingAtTheTimeoutIsOffline) {
  struct Case {
    const char* path;
    bool online;
  } cases[] = {
      {"/slow?s=6", false},
      // Long enough and marked within the first packet, but not finished.
      {"/slow?s=6&head=40000", false},
      {"/status/200/endless", false},
      {"/slow?s=2", true},
  };
  for (const auto& c : cases) {
    const auto r = timed_probe(at(c.path));
    EXPECT_EQ(r.online, c.online) << c.path;
    // The upper bound keeps every case near the time-out; the lower bound for the offline cases
    // shows they ran until it rather than failing early.
    EXPECT_LT(r.took, pelnor::PROBE_TIMEOUT + 800ms) << c.path;
    if (!c.online) {
      EXPECT_GE(r.took, pelnor::PROBE_TIMEOUT - 200ms) << c.path;
    }
  }
}

TEST_F(Probe, ServiceDownIsOfflineAndBackIsOnline) {
  // Both down modes, with open connections kept and with them closed, must read as offline; once
  // the service is back the next probe is online.
  service->set_down(true);
  EXPECT_FALSE(probe(at("/")));
  service->set_down(true, /*close_connections=*/true);
  EXPECT_FALSE(probe(at("/")));
  service->set_down(false);
  EXPECT_TRUE(probe(at("/")));
}

TEST_F(Probe, UntrustedCertificateIsOffline) {
  const auto ca = *pelnor::test::test_ca_dir();
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("selfsigned-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto made = pelnor::test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=pelnor.ru",
                                       "-addext", "subjectAltName=DNS:pelnor.ru,IP:127.0.0.1", "-keyout",
                                       (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                                      20s);
  // made holds the exit code or the launch error; both a launch failure and a nonzero exit stop
  // the test.
  ASSERT_TRUE(made && *made == 0) << (made ? "openssl failed" : made.error());

  struct Case {
    const char* name;
    std::filesystem::path cert, key;
  } cases[] = {
      // Issued by the trusted test CA's own key, but for another name.
      {"another name", ca / "ca.crt", ca / "ca.key"},
      {"self-signed", dir / "cert.pem", dir / "key.pem"},
  };
  for (const auto& c : cases) {
    auto server = FakeService::start({.cert = c.cert, .key = c.key});
    ASSERT_TRUE(server) << server.error();
    EXPECT_FALSE(probe((*server)->url("pelnor.ru"))) << c.name;
    // No recorded request shows the probe gave up during the TLS handshake, before sending
    // anything.
    EXPECT_TRUE((*server)->requests().empty()) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(Probe, UnreachableOrUnusableUrlsAreOffline) {
  const auto port = pelnor::test::unused_port();
  ASSERT_TRUE(port) << port.error();
  // A closed port on the loopback address, the service's host name on that port, a name under
  // .invalid that never resolves, and non-HTTPS schemes; each must be offline within 2 s.
  for (const std::string& url : {"https://127.0.0.1:" + std::to_string(*port) + "/",
                                "https://pelnor.ru:" + std::to_string(*port) + "/", std::string("https://nosuch.invalid/"),
                                "ftp://pelnor.ru:" + std::to_string(service->port()) + "/",
                                std::string("mailto:someone@pelnor.ru")}) {
    const auto r = timed_probe(url);
    EXPECT_FALSE(r.online) << url;
    EXPECT_LT(r.took, 2s) << url;
  }
}

// The probe takes the proxy the system's resolver names (the desktop's, as
// the web engine does): behind it, a service that only the proxy reaches is
// online.
TEST_F(Probe, GoesThroughTheSystemsProxy) {
  auto proxy = pelnor::test::ConnectProxy::start(service->port());
  ASSERT_TRUE(proxy) << proxy.error();
  auto unreachable = pelnor::test::unused_port();
  ASSERT_TRUE(unreachable);
  // The target names an unused port, so only a path through the proxy, which forwards to the
  // service, can succeed; the first probe confirms the direct route fails.
  const std::string target = "pelnor.ru:" + std::to_string(*unreachable);
  EXPECT_FALSE(probe("https://" + target + "/"));

  wsh::http::set_system_proxy_resolver([url = (*proxy)->url()](const wsh::url::Url&) { return wsh::Result<std::string>(url); });
  const bool online = probe("https://" + target + "/");
  // Cleared straight after the probe, before any expectation, so later tests see no proxy.
  wsh::http::set_system_proxy_resolver({});
  EXPECT_TRUE(online);
  // Exactly one tunnel was asked for, to the host and port as written.
  EXPECT_EQ((*proxy)->targets(), std::vector<std::string>{target});
}

// Probes at once on a pool share nothing: each gets its own answer.
TEST_F(Probe, ConcurrentProbesAreIndependent) {
  asio::thread_pool pool(4);
  std::vector<std::pair<std::string, std::future<bool>>> running;
  for (int i = 0; i < 8; ++i) {
    // Odd indices use a body one byte short, so half the probes must be offline and the rest
    // online.
    const std::string path = i % 2 ? "/size/32767" : "/";
    auto url = wsh::url::parse(at(path));
    ASSERT_TRUE(url);
    running.emplace_back(path, asio::co_spawn(pool, pelnor::probe_network(*url), asio::use_future));
  }
  for (auto& [path, result] : running) {
    // A bounded wait turns a stuck probe into a failure instead of a hang.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << path;
    EXPECT_EQ(result.get(), path == "/") << path;
  }
  pool.join();
}

// Probes of an unresponsive service hold no worker of the runtime: with
// more of them hanging than the pool has threads, a timer still fires on
// time.
TEST(ProbeOnTheRuntime, HangingProbesLeaveTimersOnTime) {
  auto silent = pelnor::test::SilentListener::start();
  ASSERT_TRUE(silent) << silent.error();
  auto url = wsh::url::parse("https://127.0.0.1:" + std::to_string(silent->port()) + "/");
  ASSERT_TRUE(url);
  // Eight hanging probes on four workers: any probe holding a worker would starve the timer.
  auto runtime = wsh::make_thread_pool_runtime(4);
  std::vector<std::future<bool>> probes;
  for (int i = 0; i < 8; ++i)
    probes.push_back(asio::co_spawn(runtime->executor(), pelnor::probe_network(*url), asio::use_future));
  std::this_thread::sleep_for(300ms);  // every probe has connected and waits

  const auto start = Clock::now();
  auto timer = asio::co_spawn(
      runtime->executor(),
      [&]() -> asio::awaitable<Clock::duration> {
        co_await runtime->sleep(100ms);
        co_return Clock::now() - start;
      },
      asio::use_future);
  // Under a second for a 100 ms sleep shows the workers stayed free while all probes waited.
  ASSERT_EQ(timer.wait_for(3s), std::future_status::ready) << "the timer waited for the probes";
  EXPECT_LT(timer.get(), 1s);
  for (auto& p : probes) {
    // Each probe still ends by its own time-out and reads as offline.
    ASSERT_EQ(p.wait_for(pelnor::PROBE_TIMEOUT + 4s), std::future_status::ready);
    EXPECT_FALSE(p.get());
  }
  runtime->shutdown();
}

}  // namespace
