// Which webviews share a web process: the app pages of one window do; the
// splash, the content webview and the app pages of another window do not.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;

// Adds nothing to the shared GTK fixture; both tests reach the real backend through its backend_
// member and drive the GLib loop with the test helpers.
class Processes : public test::GtkTest {};

// Adds label to *ended when view's web process ends.
void note_end(WebKitWebView* view, std::set<std::string>* ended, const std::string& label) {
  using Mark = std::pair<std::set<std::string>*, std::string>;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs; the signal passes the view, the termination reason and the user data.
  auto on_end = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* mark = static_cast<Mark*>(data);
    mark->first->insert(mark->second);
  };
  // The Mark is owned by the connection: the destroy notify deletes it when the handler goes away.
  // The set behind the pointer must therefore outlive any emission of the signal.
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_end), new Mark(ended, label),
                        [](gpointer data, GClosure*) { delete static_cast<Mark*>(data); }, G_CONNECT_DEFAULT);
}

// The splash is its own window and the other four webviews are children of main, so one
// termination shows which of the five share the process that ends.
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
    // A failing ASSERT here returns only from the lambda; the failure is still recorded, but the
    // test goes on with the next add.
    ASSERT_TRUE(backend_->add_child_webview("main", std::move(desc), {0, 0}, {100, 100}));
  };
  add("content", WebviewUrl{WebviewUrl::Kind::External, server.url("/")});
  add("network-overlay", WebviewUrl::app("index.html"));
  add("update-overlay", WebviewUrl::app("index.html"));
  add("sidebar-toggle", WebviewUrl::app("index.html"));
  const std::vector<std::string> labels{"splash", "content", "network-overlay", "update-overlay", "sidebar-toggle"};
  std::set<std::string> ended;
  for (const auto& label : labels) {
    // Each page is awaited before the handler is hooked, so only terminations of a loaded page's
    // process are counted.
    auto* view = backend_->native_webview(label);
    ASSERT_TRUE(test::wait_page(view)) << label;
    note_end(view, &ended, label);
  }
  // The content webview lives in a web context of its own.
  EXPECT_NE(webkit_web_view_get_context(backend_->native_webview("content")),
            webkit_web_view_get_context(backend_->native_webview("splash")));

  // Only update-overlay's process is ended. The test waits for three ends and then pumps 500 ms
  // more, so a late end of the splash or content would still show in the set.
  webkit_web_view_terminate_web_process(backend_->native_webview("update-overlay"));
  ASSERT_TRUE(test::pump_until([&] { return ended.size() >= 3; }));
  test::pump_for(500ms);
  EXPECT_EQ(ended, (std::set<std::string>{"network-overlay", "update-overlay", "sidebar-toggle"}));

  // Now the other way round: ending the content webview's process must end nothing else.
  ended.clear();
  webkit_web_view_terminate_web_process(backend_->native_webview("content"));
  ASSERT_TRUE(test::pump_until([&] { return !ended.empty(); }));
  test::pump_for(500ms);
  EXPECT_EQ(ended, (std::set<std::string>{"content"}));
}

// Web processes this process started.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> out;
  // Every numeric entry of /proc is a process, and its stat file starts with pid, (comm), state
  // and parent pid.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may itself hold spaces or parentheses, so the last ')' marks its end. For
    // "1234 (WebKitWebProces) S 999 ..." the rest after ") " is "S 999 ...", which gives state S
    // and parent 999.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts the command name to 15 characters, which is why the prefix stops at
    // "WebKitWebProces".
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

TEST_F(Processes, AppPagesWhoseProcessCrashedComeBackTogetherInTheirPlaces) {
  WindowSpec main;
  main.label = "main";
  main.width = 400;
  main.height = 300;
  ASSERT_TRUE(backend_->create_window(main));
  struct Page {
    std::string label;
    PhysicalPosition at;
    PhysicalSize size;
    bool hidden;
  };
  // Two overlays start hidden and the toggle stays shown, so the restored visibility is checked
  // both ways.
  const std::vector<Page> pages{{"network-overlay", {0, 0}, {400, 300}, true},
                                {"update-overlay", {10, 20}, {300, 200}, true},
                                {"sidebar-toggle", {340, 240}, {48, 48}, false}};
  for (const auto& p : pages) {
    WebviewSpec desc;
    desc.label = p.label;
    desc.url = WebviewUrl::app("index.html");
    desc.transparent = true;
    ASSERT_TRUE(backend_->add_child_webview("main", std::move(desc), p.at, p.size));
    if (p.hidden) {
      ASSERT_TRUE(backend_->webview_hide(p.label));
    }
  }
  // The webviews of before the crash, until they are gone.
  int alive = 0;
  for (const auto& p : pages) {
    auto* view = backend_->native_webview(p.label);
    ASSERT_TRUE(test::wait_page(view)) << p.label;
    ++alive;
    // The weak ref lowers alive when a pre-crash view object is finalized. Waiting for zero shows
    // every old view was replaced, so the lookups below return the new ones.
    g_object_weak_ref(G_OBJECT(view), [](gpointer count, GObject*) { --*static_cast<int*>(count); }, &alive);
  }

  // A crash, not an end asked for: every web process of ours (only the app
  // pages have one) is killed.
  const auto victims = own_web_processes();
  ASSERT_FALSE(victims.empty());
  // SIGKILL stands for a crash, unlike webkit_web_view_terminate_web_process used elsewhere, which
  // is an end asked for.
  for (pid_t pid : victims) ::kill(pid, SIGKILL);
  ASSERT_TRUE(test::pump_until([&] { return alive == 0; }));
  std::set<std::string> ended;
  for (const auto& p : pages) {
    auto* view = backend_->native_webview(p.label);
    // Each replacement webview must load the app scheme's root page again.
    ASSERT_TRUE(test::wait_page(view, "pelnor-app://localhost/")) << p.label;
    GtkWidget* widget = GTK_WIDGET(view);
    int x = -1, y = -1, w = -1, h = -1;
    // The position comes from the parent container's x and y child properties, and the size from
    // the size request, both compared with the values given at creation.
    gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(widget, &w, &h);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(p.at.x, p.at.y)) << p.label;
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(static_cast<int>(p.size.width), static_cast<int>(p.size.height)))
        << p.label;
    EXPECT_EQ(gtk_widget_get_visible(widget), !p.hidden) << p.label;
    note_end(view, &ended, p.label);
  }
  // They work again, bridge included, and share one process again.
  auto label = page_eval(backend_->native_webview("sidebar-toggle"),
                         "return window.__WSH_INTERNALS__.metadata.currentWebview.label;");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, "sidebar-toggle");
  // Ending one process must once more end all three new views, showing they share a single process
  // again.
  webkit_web_view_terminate_web_process(backend_->native_webview("update-overlay"));
  ASSERT_TRUE(test::pump_until([&] { return ended.size() >= 3; }));
  EXPECT_EQ(ended, (std::set<std::string>{"network-overlay", "update-overlay", "sidebar-toggle"}));
}

}  // namespace
}  // namespace wsh::gtk
