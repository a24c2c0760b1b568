// The HTTP client against the HTTPS stand-in for the service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "connect_proxy.hpp"
#include "fake_service.hpp"
#include "service_suite.hpp"
#include "wsh/http/client.hpp"

namespace {

using namespace std::chrono_literals;
using wsh::http::Client;
using wsh::http::Handlers;

class Client_ : public pelnor::test::ServiceSuite {
 protected:
  // The URL is built through the service's url(), so the given host name leads to the loopback
  // service on its port; a parse failure is recorded by EXPECT_TRUE instead of ending the test.
  static wsh::url::Url at(std::string_view path, std::string_view host = "pelnor.ru") {
    auto u = wsh::url::parse(service->url(host, path));
    EXPECT_TRUE(u);
    return *u;
  }

  // The requests the service logged for exactly this path.
  static std::vector<pelnor::test::LoggedRequest> logged(std::string_view path) {
    // Matching compares the whole path including the query string, so each test gives its requests
    // a distinct query such as "?direct" or "?proxied" and finds only its own.
    std::vector<pelnor::test::LoggedRequest> out;
    for (auto& r : service->requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
};

using Clock = std::chrono::steady_clock;

// The client may add no headers beyond Host and Accept, in that order; Host carries the service
// port because the service does not run on the scheme's default port.
TEST_F(Client_, SendsOnlyHostAndAcceptHeaders) {
  const Client client({.timeout = 10s});
  ASSERT_TRUE(client.get(at("/size/10?headers")));
  const auto requests = logged("/size/10?headers");
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "pelnor.ru:" + std::to_string(service->port())}, {"Accept", "*/*"}};
  EXPECT_EQ(requests[0].headers, expected);
  EXPECT_EQ(requests[0].method, "GET");
}

// on_status must fire before any on_body call, and a 300000-byte body must arrive in more than one
// chunk, all of them delivered.
TEST_F(Client_, StatusComesBeforeTheBodyWhichArrivesWhole) {
  const Client client({.timeout = 10s});
  std::optional<int> status;
  std::string body;
  int chunks = 0;
  bool status_first = true;
  const auto r = client.get(at("/size/300000"), {.on_status =
                                                     [&](int s) {
                                                       // A status reported after a chunk has already
                                                       // arrived clears status_first.
                                                       status_first = status_first && chunks == 0;
                                                       status = s;
                                                       return true;
                                                     },
                                                 .on_body =
                                                     [&](std::string_view c) {
                                                       // A chunk that arrives before any status clears
                                                       // status_first.
                                                       status_first = status_first && status.has_value();
                                                       ++chunks;
                                                       body += c;
                                                       return true;
                                                     }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body_complete);
  EXPECT_FALSE(r->stopped);
  EXPECT_EQ(r->body_bytes, 300000u);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(status_first);
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(body.size(), 300000u);
  EXPECT_TRUE(body.ends_with("</html>"));
}

// Each of these would run into the 10 s time-out if the endless body were read.
TEST_F(Client_, BodyLeftUnreadUnlessWanted) {
  // The body is read only for a 200 whose on_status returns true: the 404, 500 and 301 cases
  // accept in on_status yet still get no body, and the 200 case refuses it.
  struct Case {
    const char* path;
    bool accept_in_on_status;
    int status;
  } cases[] = {
      {"/status/404/endless", true, 404},
      {"/status/500/endless", true, 500},
      {"/status/301/endless", true, 301},  // a redirect without a Location is the final answer
      {"/status/200/endless", false, 200},
  };
  const Client client({.timeout = 10s});
  for (const auto& c : cases) {
    bool body_seen = false;
    const auto start = Clock::now();
    const auto r = client.get(at(c.path), {.on_status = [&](int) { return c.accept_in_on_status; },
                                           .on_body = [&](std::string_view) { return body_seen = true; }});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_FALSE(r->body_complete) << c.path;
    EXPECT_FALSE(body_seen) << c.path;
    EXPECT_EQ(r->body_bytes, 0u) << c.path;
    // The 3 s bound, well under the 10 s time-out, shows that the endless body was abandoned
    // rather than timed out.
    EXPECT_LT(Clock::now() - start, 3s) << c.path;
  }
}

TEST_F(Client_, BodyHandlerStopsTheTransfer) {
  const Client client({.timeout = 10s});
  int chunks = 0;
  const auto start = Clock::now();
  // ++chunks < 3 is true for chunks 1 and 2 and false for chunk 3, so exactly three chunks are
  // delivered before the handler stops the transfer.
  const auto r = client.get(at("/status/200/endless"), {.on_body = [&](std::string_view) { return ++chunks < 3; }});
  ASSERT_TRUE(r) << r.error();
  // stopped marks an end caused by the handler, as distinct from the body completing.
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->body_complete);
  EXPECT_EQ(chunks, 3);
  EXPECT_LT(Clock::now() - start, 3s);
}

// The count 10 succeeds while 11 fails, which bounds the redirects followed; a redirect to a
// scheme other than HTTP or HTTPS is an error, not a final answer.
TEST_F(Client_, FollowsRedirectsWithinLimitsAndSchemes) {
  // The redirect target uses another host name on the same service, so the logged host shows the
  // request followed it there.
  const std::string www = service->url("www.pelnor.ru", "/size/50");
  struct Case {
    std::string path;
    std::optional<int> status;  // nullopt: an error
  } cases[] = {
      {"/redirect/10", 200},
      {"/redirect/11", std::nullopt},
      {"/goto?to=" + www, 200},
      {"/goto?to=ftp://pelnor.ru/", std::nullopt},
      {"/goto?to=file:///etc/passwd", std::nullopt},
      {"/goto?to=data:text/html,hello", std::nullopt},
  };
  const Client client({.timeout = 10s});
  for (const auto& c : cases) {
    const auto r = client.get(at(c.path));
    if (c.status) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->status, *c.status) << c.path;
      EXPECT_TRUE(r->body_complete) << c.path;
    } else {
      EXPECT_FALSE(r) << c.path;
    }
  }
  // Only the cross-host redirect asks for /size/50, so there is exactly one entry, and its host is
  // the www name with the port.
  const auto cross = logged("/size/50");
  ASSERT_EQ(cross.size(), 1u);
  EXPECT_EQ(cross[0].host, "www.pelnor.ru:" + std::to_string(service->port()));
}

// These URLs parse, but get must fail for each of them.
TEST_F(Client_, RejectsOtherSchemesWithoutSending) {
  const Client client({.timeout = 10s});
  for (const char* text : {"mailto:someone@pelnor.ru", "file:///etc/hosts", "data:text/html,x"}) {
    auto u = wsh::url::parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_FALSE(client.get(*u)) << text;
  }
  // The ftp URL points at the live service port, so an empty log for /never shows that nothing was
  // sent there.
  const auto ftp = wsh::url::parse("ftp://pelnor.ru:" + std::to_string(service->port()) + "/never");
  ASSERT_TRUE(ftp);
  EXPECT_FALSE(client.get(*ftp));
  EXPECT_TRUE(logged("/never").empty());
}

// With a 1500 ms limit, failing with "timed out" after at least 1400 ms but under 3 s shows that
// the time-out ends the request while the body is still arriving.
TEST_F(Client_, TimeoutCoversTheBody) {
  const Client client({.timeout = 1500ms});
  const auto start = Clock::now();
  const auto r = client.get(at("/slow?s=4&head=40000"));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 3s);
}

// The environment's proxy settings are used: a proxy that refuses
// connections makes a reachable server unreachable.
TEST_F(Client_, UsesTheEnvironmentsProxy) {
  // Nothing listens on this port, so a proxy set there refuses connections.
  auto port = pelnor::test::unused_port();
  ASSERT_TRUE(port);
  const Client client({.timeout = 10s});
  // The direct request succeeds first, so the later failure can only come from the proxy setting.
  ASSERT_TRUE(client.get(at("/size/10?direct")));

  // The destructor clears the variables even when an assertion returns early, so later tests run
  // without a proxy.
  struct EnvGuard {
    ~EnvGuard() {
      unsetenv("https_proxy");
      unsetenv("no_proxy");
      unsetenv("NO_PROXY");
    }
  } guard;
  // Either spelling of no_proxy could exempt the host, so both are cleared for https_proxy to
  // apply.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(*port)).c_str(), 1);
  const auto r = client.get(at("/size/10?proxied"));
  EXPECT_FALSE(r);
  // The empty log shows the request reached the service by no route at all.
  EXPECT_TRUE(logged("/size/10?proxied").empty());
}

// The resolver's answer decides, over the environment's settings either way:
// "direct://" goes straight to the server, a proxy URL tunnels through it
// (also for a host no_proxy names), and an error or an unusable proxy fails
// the request before anything is sent.
TEST_F(Client_, UsesTheProxyItsResolverNames) {
  // The proxy records each CONNECT target; comparing targets().size() before and after each case
  // counts that case's tunnels.
  auto proxy = pelnor::test::ConnectProxy::start();
  ASSERT_TRUE(proxy) << proxy.error();
  auto refused = pelnor::test::unused_port();
  ASSERT_TRUE(refused);
  struct EnvGuard {
    ~EnvGuard() {
      unsetenv("https_proxy");
      unsetenv("no_proxy");
    }
  } guard;
  // On their own, these settings would send the request to a dead proxy or bypass proxies for this
  // host; each case shows that the resolver's answer overrides them.
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(*refused)).c_str(), 1);
  setenv("no_proxy", "pelnor.ru", 1);

  const std::string target = "pelnor.ru:" + std::to_string(service->port());
  struct Case {
    const char* path;
    wsh::Result<std::string> answer;
    bool reached;
    bool tunnelled;
  };
  const Case cases[] = {
      {"/size/10?direct", std::string("direct://"), true, false},
      {"/size/10?tunnelled", (*proxy)->url(), true, true},
      {"/size/10?unresolved", wsh::fail("no answer"), false, false},
      {"/size/10?ftp", std::string("ftp://127.0.0.1:21"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto before = (*proxy)->targets().size();
    std::vector<std::string> asked;
    // Each case builds a new client whose resolver returns that case's answer and records every
    // URL it is asked about.
    const Client client({.timeout = 10s, .proxy = [&](const wsh::url::Url& url) {
                           asked.push_back(url.href());
                           return c.answer;
                         }});
    const auto r = client.get(at(c.path));
    EXPECT_EQ(r.has_value(), c.reached) << (r ? "" : r.error());
    EXPECT_EQ(logged(c.path).size(), c.reached ? 1u : 0u);
    // The resolver is consulted exactly once per request, with the request URL's href.
    EXPECT_EQ(asked, std::vector<std::string>{at(c.path).href()});
    const auto targets = (*proxy)->targets();
    EXPECT_EQ(targets.size() - before, c.tunnelled ? 1u : 0u);
    if (c.tunnelled && !targets.empty()) {
      // The tunnel is opened to the target host and port, not to the proxy.
      EXPECT_EQ(targets.back(), target);
    }
  }
}

}  // namespace
