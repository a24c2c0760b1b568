// Which webviews share a web process: the app pages of one window do; the
// splash, the content webview and the app pages of another window do not.
#include <gtest/gtest.h>

#include <set>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;

class Processes : public test::GtkTest {};

TEST_F(Processes, AppPagesOfOneWindowShareAProcessAndNothingElseDoes) {
  test::LoopbackServer server([](const test::HttpRequest&) { return test::HttpResponse{.body = "<p>site</p>"}; });
  WindowSpec splash;
  splash.label = "splash";
  splash.url = WebviewUrl::app("index.html");
  ASSERT_TRUE(backend_->create_window(splash));
  WindowSpec main;
  main.label = "main";
  ASSERT_TRUE(backend_->create_window(main));
  auto add = [&](const std::string& label, WebviewUrl url) {
    WebviewSpec desc;
    desc.label = label;
    desc.url = std::move(url);
    ASSERT_TRUE(backend_->add_child_webview("main", std::move(desc), {0, 0}, {100, 100}));
  };
  add("content", WebviewUrl{WebviewUrl::Kind::External, server.url("/")});
  add("network-overlay", WebviewUrl::app("index.html"));
  add("update-overlay", WebviewUrl::app("index.html"));
  add("sidebar-toggle", WebviewUrl::app("index.html"));
  const std::vector<std::string> labels{"splash", "content", "network-overlay", "update-overlay", "sidebar-toggle"};
  std::set<std::string> ended;
  for (const auto& label : labels) {
    auto* view = backend_->native_webview(label);
    ASSERT_TRUE(test::wait_page(view)) << label;
    using Mark = std::pair<std::set<std::string>*, std::string>;
    auto on_end = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
      auto* mark = static_cast<Mark*>(data);
      mark->first->insert(mark->second);
    };
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_end), new Mark(&ended, label),
                          [](gpointer data, GClosure*) { delete static_cast<Mark*>(data); }, G_CONNECT_DEFAULT);
  }
  // The content webview lives in a web context of its own.
  EXPECT_NE(webkit_web_view_get_context(backend_->native_webview("content")),
            webkit_web_view_get_context(backend_->native_webview("splash")));

  webkit_web_view_terminate_web_process(backend_->native_webview("update-overlay"));
  ASSERT_TRUE(test::pump_until([&] { return ended.size() >= 3; }));
  test::pump_for(500ms);
  EXPECT_EQ(ended, (std::set<std::string>{"network-overlay", "update-overlay", "sidebar-toggle"}));

  ended.clear();
  webkit_web_view_terminate_web_process(backend_->native_webview("content"));
  ASSERT_TRUE(test::pump_until([&] { return !ended.empty(); }));
  test::pump_for(500ms);
  EXPECT_EQ(ended, (std::set<std::string>{"content"}));
}

}  // namespace
}  // namespace wsh::gtk
