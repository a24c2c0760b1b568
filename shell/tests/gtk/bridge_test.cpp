// The command bridge in real webviews: app pages reach the command handler
// and get their answers; outside pages have no native handler at all, and
// the native side decides "app page" by the page it shows, not by anything
// the page sends.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support.hpp"
#include "wsh/page_callback.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;

struct SeenCall {
  std::string command;
  nlohmann::json args;
  std::string webview;
  std::string page_url;
  bool from_app_page = false;
};

class Bridge : public test::GtkTest {
 protected:
  // The base fixture is told not to build; SetUp calls build() itself, but only after the assets
  // and commands_ are in place.
  Bridge() {
    defer_build_ = true;
  }
  void SetUp() override {
    test::GtkTest::SetUp();
    // A skipped test returns before any assets or handler are set up, so nothing is built.
    if (IsSkipped()) return;
    // The single app asset has the title "app", which the outside-page test checks is never shown.
    context_.assets = test::make_asset_table({{"/index.html", "<!doctype html><title>app</title>"}});
    // Every call is recorded before dispatch, so unknown commands are counted too. The handler
    // returns true once it has taken the call, whether by resolving it, rejecting it or arranging
    // a later answer. It returns false for anything else, and the page then sees a string
    // rejection.
    commands_ = [this](InvokeCall& call) {
      {
        // seen() takes the same lock and copies the vector, so test code never reads seen_ while a
        // call is being appended.
        std::lock_guard lock(mutex_);
        seen_.push_back({call.command(), call.args(), call.webview().label(), call.page_url(), call.from_app_page()});
      }
      if (call.command() == "echo") {
        // The echoed label is the native side's own, which lets a test compare it with whatever
        // the page claimed.
        call.resolve(nlohmann::json{{"args", call.args()}, {"webview", call.webview().label()}});
        return true;
      }
      if (call.command() == "later") {
        // Answered from another thread, after the handler has returned.
        std::thread([c = std::make_shared<InvokeCall>(std::move(call))] {
          std::this_thread::sleep_for(100ms);
          c->resolve("from a worker");
        }).detach();
        return true;
      }
      if (call.command() == "fails") {
        call.reject("it failed");
        return true;
      }
      return false;
    };
    build();
  }
  // Returning a copy means callers can loop over the calls without holding the mutex.
  std::vector<SeenCall> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // A window "w" with one child webview "v" showing url.
  WebKitWebView* child(WebviewUrl url, const std::string& wait_prefix) {
    // EXPECT_ is used instead of ASSERT_ because gtest's fatal assertions need a void function. On
    // failure this still returns the view, which may be null.
    WindowSpec w;
    w.label = "w";
    w.width = 300;
    w.height = 200;
    EXPECT_TRUE(backend_->create_window(w));
    WebviewSpec desc;
    desc.label = "v";
    desc.url = std::move(url);
    EXPECT_TRUE(backend_->add_child_webview("w", std::move(desc), {0, 0}, {300, 200}));
    auto* view = backend_->native_webview("v");
    EXPECT_TRUE(view && test::wait_page(view, wait_prefix));
    return view;
  }

  std::mutex mutex_;
  std::vector<SeenCall> seen_;
};

TEST_F(Bridge, AnAppPageInvokesCommandsAndGetsTheirAnswers) {
  auto* view = child(WebviewUrl::app("index.html"), "pelnor-app://");
  auto result = page_eval(view, R"(
    const b = window.__WSH_INTERNALS__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return {
      meta: b.metadata,
      echo: await settle(b.invoke('echo', { x: 1, s: 'ё' })),
      noArgs: await settle(b.invoke('echo')),
      later: await settle(b.invoke('later')),
      fails: await settle(b.invoke('fails')),
      unknown: await settle(b.invoke('unknown')),
    };)");
  ASSERT_TRUE(result) << result.error();
  const auto& r = *result;
  // Metadata carries the labels that child() gave: window "w" and webview "v".
  EXPECT_EQ(r["meta"], (nlohmann::json{{"currentWindow", {{"label", "w"}}}, {"currentWebview", {{"label", "v"}}}}));
  EXPECT_EQ(r["echo"]["ok"], (nlohmann::json{{"args", {{"x", 1}, {"s", "ё"}}}, {"webview", "v"}}));
  // An invoke with no arguments reaches the handler as an empty object.
  EXPECT_EQ(r["noArgs"]["ok"]["args"], nlohmann::json::object());
  EXPECT_EQ(r["later"]["ok"], "from a worker");
  EXPECT_EQ(r["fails"]["err"], "it failed");
  // Only the type of an unknown command's rejection is pinned; its text is not.
  EXPECT_TRUE(r["unknown"]["err"].is_string()) << r["unknown"];

  const auto calls = seen();
  // Five calls are expected: echo, echo without arguments, later, fails and unknown. All are
  // recorded because recording happens before dispatch.
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& c : calls) {
    EXPECT_TRUE(c.from_app_page) << c.command;
    // The app page is asked for as index.html but reported at the scheme's root.
    EXPECT_EQ(c.page_url, "pelnor-app://localhost/");
    EXPECT_EQ(c.webview, "v");
  }
}

TEST_F(Bridge, AnOutsidePageHasNoNativeHandlerAndItsCallsAreRefused) {
  test::LoopbackServer server([](const test::HttpRequest&) {
    return test::HttpResponse{.body = "<!doctype html><title>outside</title>"};
  });
  auto* view = child(WebviewUrl{WebviewUrl::Kind::External, server.url("/")}, server.url("/"));
  auto result = page_eval(view, R"(
    const handlers = window.webkit && window.webkit.messageHandlers;
    let direct = 'no handler';
    try { await window.webkit.messageHandlers.wsh.postMessage({ cmd: 'echo', args: {} }); direct = 'answered'; }
    catch (e) { direct = 'threw'; }
    return {
      bridge: typeof window.__WSH_INTERNALS__,
      handler: typeof (handlers && handlers.wsh),
      direct,
      invoke: await window.__WSH_INTERNALS__.invoke('echo', {}).then(() => 'resolved', (e) => e),
    };)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["bridge"], "object");  // same scripts as every webview...
  EXPECT_EQ((*result)["handler"], "undefined");  // ...but no way to the native side
  // handlers.wsh is undefined, so calling postMessage on it throws, and the catch sets "threw".
  EXPECT_EQ((*result)["direct"], "threw");
  EXPECT_EQ((*result)["invoke"], "the command bridge is not available in this page");
  // The pump gives any stray message time to reach the handler before the empty check.
  test::pump_for(200ms);
  EXPECT_TRUE(seen().empty());

  // Nor can its webview show an app page: the scheme is not served there.
  auto app_page = url::parse("pelnor-app://localhost/");
  ASSERT_TRUE(app_page);
  // Navigation is accepted as a request; whether the app scheme is served here is judged only by
  // the resulting title.
  ASSERT_TRUE(backend_->webview_navigate("v", *app_page));
  // The test waits for loading to stop, then pumps a little longer so any late commit lands before
  // the title is read.
  test::pump_until([&] { return !webkit_web_view_is_loading(view); }, 5s);
  test::pump_for(300ms);
  auto title = page_eval(view, "return document.title;");
  ASSERT_TRUE(title) << title.error();
  // Any title other than the app asset's passes, including an error page's.
  EXPECT_NE(*title, "app");
}

TEST_F(Bridge, WhereACallComesFromIsTheWindowShellsKnowledgeNotTheMessages) {
  // An app webview sent elsewhere stays on its app page, and what a message
  // says about its page, window or webview is not looked at.
  test::LoopbackServer server([](const test::HttpRequest&) {
    return test::HttpResponse{.body = "<!doctype html><title>outside</title>"};
  });
  auto* view = child(WebviewUrl::app("index.html"), "pelnor-app://");
  auto target = url::parse(server.url("/elsewhere"));
  ASSERT_TRUE(target);
  ASSERT_TRUE(backend_->webview_navigate("v", *target));
  test::pump_for(500ms);
  // The URI is still the app root, and the server saw no request, so the navigation never left.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "pelnor-app://localhost/");
  EXPECT_TRUE(server.requests().empty());
  // The message claims a different page, window and webview and from_app_page false. The reply's
  // "value" still names "v".
  auto result = page_eval(view, R"(
    const h = window.webkit.messageHandlers.wsh;
    return await h.postMessage({ cmd: 'echo', args: {}, from_app_page: false, webview: 'content',
                                 window: 'main', page_url: 'https://pelnor.ru/' });)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["value"]["webview"], "v");
  const auto calls = seen();
  ASSERT_EQ(calls.size(), 1u);
  // The call is marked as from the app page despite the message's false flag.
  EXPECT_TRUE(calls[0].from_app_page);
  EXPECT_EQ(calls[0].page_url, "pelnor-app://localhost/");
}

TEST_F(Bridge, NativeCallbacksAndChannelsReachThePage) {
  auto* view = child(WebviewUrl::app("index.html"), "pelnor-app://");
  auto id = page_eval(view, R"(
    window.__got = [];
    return window.__WSH_INTERNALS__.transformCallback((m) => window.__got.push(m));)");
  // transformCallback hands back an unsigned number, which doubles as the channel id.
  ASSERT_TRUE(id && id->is_number_unsigned()) << (id ? id->dump() : id.error());
  const std::uint64_t cb = id->get<std::uint64_t>();
  // channel_id accepts only a JSON string "__CHANNEL__:" followed by the digits alone. An empty
  // suffix, trailing characters or a non-string give nullopt.
  ASSERT_EQ(channel_id(nlohmann::json("__CHANNEL__:" + std::to_string(cb))), cb);
  EXPECT_EQ(channel_id(nlohmann::json("__CHANNEL__:")), std::nullopt);
  EXPECT_EQ(channel_id(nlohmann::json("__CHANNEL__:12x")), std::nullopt);
  EXPECT_EQ(channel_id(nlohmann::json(12)), std::nullopt);

  auto webview = app().get_webview("v");
  ASSERT_TRUE(webview);
  ChannelSender channel(*webview, cb);
  // From a worker thread, as plug-ins do: the eval still happens on the main thread.
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    // Text containing "</script>" and U+2028 must arrive unchanged, so the send has to escape it
    // for the evaluated script.
    EXPECT_TRUE(channel.send("первое </script> \u2028"));
    EXPECT_TRUE(channel.send(nlohmann::json{{"n", 2}}));
    EXPECT_TRUE(channel.end());
    sent = true;
  });
  // The main loop is pumped while waiting, so main-thread work queued by the sends can run before
  // join.
  ASSERT_TRUE(test::pump_until([&] { return sent.load(); }));
  worker.join();
  ASSERT_TRUE(test::pump_until([&] {
    // Each poll allows the eval 2 s; three entries means both messages and the end arrived.
    auto got = page_eval(view, "return window.__got.length;", 2s);
    return got && *got == 3;
  }));
  auto got = page_eval(view, "return window.__got;");
  ASSERT_TRUE(got);
  // Each delivery is wrapped with a running index starting at 0, and end() arrives as {"end":
  // true} at the next index.
  EXPECT_EQ(*got, (nlohmann::json::array({{{"index", 0}, {"message", "первое </script> \u2028"}},
                                          {{"index", 1}, {"message", {{"n", 2}}}},
                                          {{"index", 2}, {"end", true}}})));
}

// Plug-in scripts run after the bridge and before the webview's own script,
// in the main frame only, for app and outside pages alike.
class InitScripts : public Bridge {
 protected:
  void SetUp() override {
    // p1 records whether the bridge object already exists when it runs. "p1:object" shows the
    // bridge script came first.
    static const std::string p1 = "(window.__order = window.__order || []).push('p1:' + typeof window.__WSH_INTERNALS__);";
    static const std::string p2 = "(window.__order = window.__order || []).push('p2');";
    // These must be set before Bridge::SetUp, since that is where build() reads context_.
    context_.plugin_init_scripts = {p1, p2};
    Bridge::SetUp();
  }
};

TEST_F(InitScripts, RunInOrderAtDocumentStartInTheMainFrameOnly) {
  test::LoopbackServer server([](const test::HttpRequest& r) {
    if (r.path == "/inner") return test::HttpResponse{.body = "<!doctype html><p>inner</p>"};
    // The inline script snapshots __order while the page parses. The iframe then loads /inner,
    // whose page has no script of its own.
    return test::HttpResponse{
        .body = "<!doctype html><script>window.__atParse = (window.__order || []).slice();</script>"
                "<iframe id=f src=\"/inner\"></iframe>"};
  });
  WindowSpec w;
  w.label = "w";
  ASSERT_TRUE(backend_->create_window(w));
  // Both webviews get the same own script, so app and outside pages are checked for the same
  // order.
  for (auto [label, url] : {std::pair<std::string, WebviewUrl>{"app", WebviewUrl::app("index.html")},
                            {"outside", WebviewUrl{WebviewUrl::Kind::External, server.url("/")}}}) {
    WebviewSpec desc;
    desc.label = label;
    desc.url = url;
    desc.initialization_script = "(window.__order = window.__order || []).push('own');";
    ASSERT_TRUE(backend_->add_child_webview("w", std::move(desc), {0, 0}, {200, 200}));
  }
  auto* app_view = backend_->native_webview("app");
  auto* outside_view = backend_->native_webview("outside");
  ASSERT_TRUE(test::wait_page(app_view, "pelnor-app://"));
  ASSERT_TRUE(test::wait_page(outside_view, server.url("/")));
  const nlohmann::json expected = {"p1:object", "p2", "own"};
  EXPECT_EQ(*page_eval(app_view, "return window.__order;"), expected);
  // For the outside page, the snapshot taken during parsing shows all three scripts ran before the
  // page's own script.
  EXPECT_EQ(*page_eval(outside_view, "return window.__atParse;"), expected);
  // The iframe's document must be fully loaded before its globals are read; otherwise undefined
  // would prove nothing.
  ASSERT_TRUE(test::pump_until([&] {
    auto loaded = page_eval(outside_view, "const d = document.getElementById('f').contentDocument;"
                                          "return !!d && d.readyState === 'complete' && !!d.body;", 2s);
    return loaded && *loaded == true;
  }));
  auto frame = page_eval(outside_view, "const f = document.getElementById('f').contentWindow;"
                                       "return [typeof f.__order, typeof f.__WSH_INTERNALS__];");
  ASSERT_TRUE(frame) << frame.error();
  // Neither the order array nor the bridge exists in the same-origin iframe, so the scripts were
  // injected only into the main frame.
  EXPECT_EQ(*frame, (nlohmann::json{"undefined", "undefined"}));
}

}  // namespace
}  // namespace wsh::gtk
