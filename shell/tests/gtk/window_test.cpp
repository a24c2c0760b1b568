// Real windows on an X server of this process's own: sizes and decorations
// as GDK sees them, transparency and stacking as a screenshot sees them,
// overlays shown and hidden on a busy machine, window events, physical
// pixels at scale 2, the save dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <utility>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;
using test::root_pixel;

constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff;

// A process spinning on each core while it lives (each ends by itself
// after a while, and with this one): pages then paint late, as on a busy
// machine.
class CpuLoad {
 public:
  CpuLoad() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + 180s;
        while (std::chrono::steady_clock::now() < end) {
        }
        ::_exit(0);
      }
      if (pid > 0) spinners_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (const pid_t pid : spinners_) ::kill(pid, SIGKILL);
    for (const pid_t pid : spinners_) ::waitpid(pid, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<pid_t> spinners_;
};

// One screenshot of a box of the screen, read in memory: fast enough to
// see a window's frames one by one.
class ScreenBox {
 public:
  ScreenBox(int x, int y, int width, int height)
      : x_(x), y_(y), shot_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height)) {}
  ~ScreenBox() {
    if (shot_) g_object_unref(shot_);
  }
  ScreenBox(const ScreenBox&) = delete;
  ScreenBox& operator=(const ScreenBox&) = delete;
  // 0xRRGGBB at (x, y) of the screen.
  std::optional<std::uint32_t> at(int x, int y) const {
    if (!shot_ || x < x_ || y < y_ || x >= x_ + gdk_pixbuf_get_width(shot_) || y >= y_ + gdk_pixbuf_get_height(shot_))
      return std::nullopt;
    const guchar* p = gdk_pixbuf_read_pixels(shot_) + (y - y_) * gdk_pixbuf_get_rowstride(shot_) +
                      (x - x_) * gdk_pixbuf_get_n_channels(shot_);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }

 private:
  int x_, y_;
  GdkPixbuf* shot_;
};

bool near(std::optional<std::uint32_t> pixel, std::uint32_t colour) {
  if (!pixel) return false;
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((*pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) > 4)
      return false;
  return true;
}

class Windows : public test::GtkTest {
 protected:
  Windows() { defer_build_ = true; }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
    if (!test::use_private_display()) GTEST_SKIP() << "no Xvfb for a display of this test's own";
    test::GtkTest::SetUp();
    context_.assets = test::make_asset_table({
        {"/index.html", "<!doctype html><title>index</title>"},
        // A red square in the middle; nothing drawn anywhere else.
        {"/square.html",
         "<!doctype html><style>html,body{margin:0;height:100%;background:transparent}"
         "#s{position:fixed;left:calc(50% - 100px);top:calc(50% - 100px);width:200px;height:200px;"
         "background:#ff0000}</style><div id=s></div>"},
        {"/red.html", "<!doctype html><style>html,body{margin:0;height:100%;background:#ff0000}</style>"},
        {"/blue.html", "<!doctype html><style>html,body{margin:0;height:100%;background:#0000ff}</style>"},
        // A half-transparent blue veil whose text changes twenty times, then
        // the title says so.
        {"/veil.html",
         "<!doctype html><style>html,body{margin:0;height:100%;background:transparent}"
         "#v{position:fixed;inset:0;background:rgba(0,0,255,0.5);color:#fff}</style><div id=v>0</div>"
         "<script>let n=0;const t=setInterval(()=>{v.textContent=String(++n);"
         "if(n==20){clearInterval(t);setTimeout(()=>{document.title='done'},300)}},40)</script>"},
        // Blue that never stops repainting.
        {"/pulse.html",
         "<!doctype html><style>html,body{margin:0;height:100%;background:#0000ff}"
         "@keyframes p{to{background:#0000f0}}body{animation:p .3s infinite alternate}</style>"},
        // Red with a band across it that keeps repainting, as a page below
        // an overlay may.
        {"/busy.html",
         "<!doctype html><style>html,body{margin:0;height:100%;background:#ff0000}"
         "#b{position:fixed;left:0;top:60px;width:100%;height:70px;background:#ff0000;animation:b .1s infinite}"
         "@keyframes b{to{background:#fd0000}}</style><div id=b></div>"},
        // As the network overlay: opaque, its colour set while hidden.
        {"/cover.html",
         "<!doctype html><style>body{margin:0;height:100%;background:#0000ff}</style>"
         "<script>function paint(c){document.body.style.background=c}</script>"},
        // As the update overlay: a half-transparent veil and a card, its
        // colour set while hidden.
        {"/card.html",
         "<!doctype html><style>html,body{margin:0;height:100%}body{background:rgba(0,0,0,0.5)}"
         "#c{position:fixed;left:100px;top:90px;width:200px;height:120px;background:#0000ff}</style><div id=c></div>"
         "<script>function paint(c){document.getElementById('c').style.background=c}</script>"},
        // A blue dot in the middle; nothing drawn anywhere else.
        {"/dot.html",
         "<!doctype html><style>html,body{margin:0;height:100%;background:transparent}"
         "#d{position:fixed;left:calc(50% - 10px);top:calc(50% - 10px);width:20px;height:20px;"
         "background:#0000ff}</style><div id=d></div>"},
    });
    before_build();
    build();
  }
  virtual void before_build() {}

  GdkWindow* gdk(const std::string& label) {
    auto* w = backend_->native_window(label);
    return w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  }
  bool mapped(const std::string& label) {
    auto* w = backend_->native_window(label);
    return w && gtk_widget_get_mapped(GTK_WIDGET(w));
  }
  // Waits until a screenshot shows colour at (x, y): pages paint a moment
  // after they have loaded.
  bool screen_shows(int x, int y, std::uint32_t colour, std::chrono::milliseconds timeout = 10s) {
    std::optional<std::uint32_t> last;
    bool ok = false;
    // A screenshot holds the main loop up: let it turn in between.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      test::pump_for(100ms);
      last = root_pixel(x, y);
      ok = last == colour;
    }
    // WSH_TEST_SHOT=file.png keeps the screen of a failed check, to look at.
    if (!ok && std::getenv("WSH_TEST_SHOT")) {
      const gchar* argv[] = {"import", "-window", "root", std::getenv("WSH_TEST_SHOT"), nullptr};
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
    }
    if (!ok) ADD_FAILURE() << "pixel at " << x << "," << y << " is " << std::hex << last.value_or(0xdeadbeef);
    return ok;
  }
  // Waits until the window is on screen and its webviews have loaded their
  // pages; the window's origin on the screen.
  std::pair<int, int> origin_once_loaded(const std::string& window, std::initializer_list<const char*> webviews) {
    EXPECT_TRUE(test::pump_until([&] { return mapped(window); }));
    for (const char* label : webviews) EXPECT_TRUE(test::wait_page(backend_->native_webview(label), "pelnor-app://"));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk(window), &x, &y);
    return {x, y};
  }
  GtkAllocation allocation_of(const std::string& webview) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(backend_->native_webview(webview)), &a);
    return a;
  }
  WebviewSpec page(std::string label, std::string path) {
    WebviewSpec s;
    s.label = std::move(label);
    s.url = WebviewUrl::app(std::move(path));
    return s;
  }
  // As the main window: a 400x300 window "w", opaque, dark, built hidden
  // and shown later.
  Result<> create_main_like_window() {
    WindowSpec w;
    w.label = "w";
    w.width = 400;
    w.height = 300;
    w.background_color = Rgba{25, 25, 25, 255};
    w.visible = false;
    return backend_->create_window(w);
  }
  // A 400x300 window "w" with the red page "under" filling it and "over" on
  // top; the window's origin once both have loaded.
  std::pair<int, int> red_under(WebviewSpec over, PhysicalPosition at, PhysicalSize size) {
    WindowSpec w;
    w.label = "w";
    w.width = 400;
    w.height = 300;
    EXPECT_TRUE(backend_->create_window(w));
    EXPECT_TRUE(backend_->add_child_webview("w", page("under", "red"), {0, 0}, {400, 300}));
    EXPECT_TRUE(backend_->add_child_webview("w", std::move(over), at, size));
    return origin_once_loaded("w", {"under", "over"});
  }
};

TEST_F(Windows, ASplashLikeWindowIsTransparentUndecoratedCentredAndExactlyItsSize) {
  WindowSpec splash;
  splash.label = "splash";
  splash.url = WebviewUrl::app("square.html");
  splash.title = "Pelnor";
  splash.width = 620;
  splash.height = 620;
  splash.min_width = 480;
  splash.min_height = 480;
  splash.center = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.transparent = true;
  splash.background_color = Rgba{0, 0, 0, 0};
  splash.theme = Theme::Dark;
  ASSERT_TRUE(backend_->create_window(splash));
  ASSERT_TRUE(test::pump_until([&] { return mapped("splash"); }));
  auto* view = backend_->native_webview("splash");
  ASSERT_TRUE(test::wait_page(view, "pelnor-app://localhost/square"));

  GdkWindow* window = gdk("splash");
  ASSERT_TRUE(window);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  EXPECT_EQ(gdk_window_get_width(window), 620);
  EXPECT_EQ(gdk_window_get_height(window), 620);
  EXPECT_EQ(x, (1280 - 620) / 2);
  EXPECT_EQ(y, (1024 - 620) / 2);
  GdkWMDecoration decorations{};
  ASSERT_TRUE(gdk_window_get_decorations(window, &decorations));
  EXPECT_EQ(decorations, 0);
  EXPECT_EQ(gdk_visual_get_depth(gdk_window_get_visual(window)), 32);
  auto size = backend_->window_inner_size("splash");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (PhysicalSize{620, 620}));
  EXPECT_EQ(backend_->window_scale_factor("splash"), 1.0);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  // The webview fills the window.
  EXPECT_EQ(allocation_of("splash").width, 620);
  EXPECT_EQ(allocation_of("splash").height, 620);

  // What the page draws is on screen; around it the window's own pixels are
  // fully transparent (no compositor here, so the screen shows their colour
  // channels, which are black).
  ASSERT_TRUE(screen_shows(x + 310, y + 310, kRed));
  EXPECT_EQ(root_pixel(x + 20, y + 20), 0x000000u);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, 620, 620);
  ASSERT_TRUE(pixels);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixels));
  auto alpha_at = [&](int px, int py) {
    const guchar* p = gdk_pixbuf_read_pixels(pixels) + py * gdk_pixbuf_get_rowstride(pixels) + px * 4;
    return p[3];
  };
  EXPECT_EQ(alpha_at(20, 20), 0);
  EXPECT_EQ(alpha_at(600, 600), 0);
  EXPECT_EQ(alpha_at(310, 310), 255);
  g_object_unref(pixels);
}

TEST_F(Windows, AnOpaqueWindowBuiltHiddenKnowsItsSizeAndPaintsItsBackground) {
  WindowSpec main;
  main.label = "main";
  main.title = "Pelnor";
  main.width = 1040;
  main.height = 680;
  main.min_width = 860;
  main.min_height = 560;
  main.background_color = Rgba{25, 25, 25, 255};
  main.visible = false;
  ASSERT_TRUE(backend_->create_window(main));
  test::pump_for(200ms);
  EXPECT_FALSE(mapped("main"));
  auto size = backend_->window_inner_size("main");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (PhysicalSize{1040, 680}));
  EXPECT_STREQ(gtk_window_get_title(backend_->native_window("main")), "Pelnor");
  ASSERT_TRUE(backend_->window_show("main"));
  ASSERT_TRUE(test::pump_until([&] { return mapped("main"); }));
  int x = 0, y = 0;
  gdk_window_get_origin(gdk("main"), &x, &y);
  EXPECT_TRUE(screen_shows(x + 500, y + 300, 0x191919));
  EXPECT_EQ(backend_->window_inner_size("main"), (PhysicalSize{1040, 680}));
  // The minimum size holds against a smaller request.
  gtk_window_resize(backend_->native_window("main"), 300, 200);
  test::pump_for(500ms);
  auto shrunk = backend_->window_inner_size("main");
  ASSERT_TRUE(shrunk);
  EXPECT_GE(shrunk->width, 860u);
  EXPECT_GE(shrunk->height, 560u);
  ASSERT_TRUE(backend_->window_hide("main"));
  EXPECT_FALSE(mapped("main"));
}

TEST_F(Windows, LaterChildrenStayAboveEarlierOnesAndNoneFollowsTheWindowSize) {
  WindowSpec w;
  w.label = "w";
  w.width = 400;
  w.height = 300;
  ASSERT_TRUE(backend_->create_window(w));
  std::vector<WindowEvent> events;
  ASSERT_TRUE(backend_->window_on_event("w", [&](const WindowEvent& e) { events.push_back(e); }));
  ASSERT_TRUE(backend_->add_child_webview("w", page("under", "red"), {0, 0}, {400, 300}));
  ASSERT_TRUE(backend_->add_child_webview("w", page("over", "blue"), {100, 100}, {100, 100}));
  const auto [x, y] = origin_once_loaded("w", {"under", "over"});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(screen_shows(x + 150, y + 150, kBlue));
  ASSERT_TRUE(screen_shows(x + 20, y + 20, kRed));

  // Shown again, the lower one does not come up over the later one.
  ASSERT_TRUE(backend_->webview_hide("under"));
  ASSERT_TRUE(backend_->webview_show("under"));
  test::pump_for(300ms);
  EXPECT_TRUE(screen_shows(x + 150, y + 150, kBlue));

  ASSERT_TRUE(backend_->webview_set_position("over", {250, 20}));
  ASSERT_TRUE(backend_->webview_set_size("over", {120, 60}));
  ASSERT_TRUE(test::pump_until([&] {
    auto a = allocation_of("over");
    return a.x == 250 && a.y == 20 && a.width == 120 && a.height == 60;
  }));
  EXPECT_TRUE(screen_shows(x + 300, y + 50, kBlue));
  EXPECT_TRUE(screen_shows(x + 150, y + 150, kRed));

  events.clear();
  gtk_window_resize(backend_->native_window("w"), 600, 450);
  ASSERT_TRUE(test::pump_until([&] {
    return std::any_of(events.begin(), events.end(), [](auto& e) { return e.kind == WindowEventKind::Resized; });
  }));
  const auto resized = std::find_if(events.begin(), events.end(),
                                    [](auto& e) { return e.kind == WindowEventKind::Resized; });
  EXPECT_EQ(resized->size, (PhysicalSize{600, 450}));
  EXPECT_EQ(backend_->window_inner_size("w"), (PhysicalSize{600, 450}));
  test::pump_for(200ms);
  EXPECT_EQ(allocation_of("under").width, 400);
  EXPECT_EQ(allocation_of("under").height, 300);

  // A layout pass without a size change is no resize.
  events.clear();
  gtk_widget_queue_resize(GTK_WIDGET(backend_->native_window("w")));
  test::pump_for(300ms);
  EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](auto& e) { return e.kind == WindowEventKind::Resized; }));
}

TEST_F(Windows, APageBelowOneThatKeepsRepaintingShowsWhole) {
  // Each frame of the page above repaints the one below only where they
  // overlap; the lower page's first frame may arrive in such a pass.
  const auto [x, y] = red_under(page("over", "pulse"), {100, 100}, {100, 100});
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(screen_shows(x + 20, y + 20, kRed));
  EXPECT_TRUE(screen_shows(x + 380, y + 280, kRed));
  // Shown again after a hide, it starts from no frame.
  ASSERT_TRUE(backend_->webview_hide("under"));
  test::pump_for(200ms);
  ASSERT_TRUE(backend_->webview_show("under"));
  EXPECT_TRUE(screen_shows(x + 20, y + 20, kRed));
  // Its first frame at a new size too.
  ASSERT_TRUE(backend_->webview_set_size("under", {360, 260}));
  EXPECT_TRUE(screen_shows(x + 340, y + 240, kRed));
}

TEST_F(Windows, ATransparentChildShowsThePageBelowItNotTheWindowsBackground) {
  ASSERT_TRUE(create_main_like_window());
  ASSERT_TRUE(backend_->add_child_webview("w", page("under", "red"), {0, 0}, {400, 300}));
  auto over = page("over", "dot");
  over.transparent = true;
  ASSERT_TRUE(backend_->add_child_webview("w", over, {300, 200}, {80, 80}));
  ASSERT_TRUE(backend_->window_show("w"));
  const auto [x, y] = origin_once_loaded("w", {"under", "over"});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(screen_shows(x + 340, y + 240, kBlue));
  ASSERT_TRUE(screen_shows(x + 20, y + 20, kRed));
  // The child's corners and edges, around its dot: the page below.
  for (auto [px, py] : {std::pair{300, 200}, {379, 200}, {300, 279}, {379, 279}, {340, 205}, {305, 240}})
    EXPECT_TRUE(screen_shows(x + px, y + py, kRed)) << "at " << px << "," << py;

  // Moved over another part of the page, it shows that part.
  ASSERT_TRUE(backend_->webview_set_position("over", {20, 20}));
  ASSERT_TRUE(screen_shows(x + 60, y + 60, kBlue));
  EXPECT_TRUE(screen_shows(x + 22, y + 22, kRed));
}

TEST_F(Windows, AHalfTransparentChildBlendsOnceHoweverOftenItRepaints) {
  auto over = page("over", "veil");
  over.transparent = true;
  const auto [x, y] = red_under(over, {100, 100}, {200, 100});
  ASSERT_FALSE(HasFailure());
  auto* view = backend_->native_webview("over");
  ASSERT_TRUE(test::pump_until([&] { return webkit_web_view_get_title(view) &&
                                            std::string_view(webkit_web_view_get_title(view)) == "done"; }, 15s));
  test::pump_for(300ms);
  // Half blue over red, once: each repaint replaces the veil's pixels
  // instead of laying them over the last ones.
  for (auto [px, py] : {std::pair{110, 190}, {290, 110}, {105, 105}}) {
    const auto p = root_pixel(x + px, y + py);
    ASSERT_TRUE(p);
    const int r = (*p >> 16) & 0xff, g = (*p >> 8) & 0xff, b = *p & 0xff;
    EXPECT_TRUE(std::abs(r - 128) <= 3 && g <= 3 && std::abs(b - 128) <= 3)
        << "at " << px << "," << py << ": " << std::hex << *p;
  }
}

TEST_F(Windows, ShownOverlaysShowTheirPagesWholeEveryTimeOnABusyMachine) {
  // The main window's stack: the service's page, the opaque network
  // overlay and the transparent update overlay (both hidden until shown),
  // the control on top. The page below keeps repainting a band; the control
  // is tall while the update overlay is asked for and small once it shows.
  ASSERT_TRUE(create_main_like_window());
  ASSERT_TRUE(backend_->add_child_webview("w", page("content", "busy"), {0, 0}, {400, 300}));
  ASSERT_TRUE(backend_->add_child_webview("w", page("network", "cover"), {0, 0}, {400, 300}));
  ASSERT_TRUE(backend_->webview_hide("network"));
  auto update = page("update", "card");
  update.transparent = true;
  ASSERT_TRUE(backend_->add_child_webview("w", update, {0, 0}, {400, 300}));
  ASSERT_TRUE(backend_->webview_hide("update"));
  auto control = page("control", "dot");
  control.transparent = true;
  ASSERT_TRUE(backend_->add_child_webview("w", control, {340, 240}, {48, 48}));
  ASSERT_TRUE(backend_->window_show("w"));
  const auto [x, y] = origin_once_loaded("w", {"content", "network", "update", "control"});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(screen_shows(x + 200, y + 150, kRed));

  // Points of the window and what each shows; the veil is half black over red.
  constexpr std::uint32_t kVeil = 0x7f0000, kGreen = 0x00ff00;
  struct Point {
    int x, y;
    bool card;  // the card's colour, else the veil, with the update overlay shown
  };
  const std::vector<Point> points = {
      {200, 150, true},   // the card's centre
      {110, 100, true},   // the card, over the band
      {30, 100, false},   // the veil over the band
      {30, 280, false},   // the veil far from all
      {345, 200, false},  // where the tall control was
      {345, 245, false},  // beside the control's dot
  };
  auto seen = [&](std::uint32_t colour, bool overlay_is_update) -> std::optional<std::string> {
    const ScreenBox box(x, y, 400, 300);
    for (const auto& p : points) {
      const std::uint32_t want = overlay_is_update && !p.card ? kVeil : colour;
      const auto got = box.at(x + p.x, y + p.y);
      if (!near(got, want)) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d #%06x, not #%06x", p.x, p.y, got.value_or(0xdeadbe), want);
        return std::string(text);
      }
    }
    return std::nullopt;
  };

  const CpuLoad load;
  long slowest_ms = 0;
  int failed = 0;
  for (int round = 0; round < 30 && failed < 3; ++round) {
    for (const std::string overlay : {"update", "network"}) {
      const bool is_update = overlay == "update";
      const std::uint32_t colour = round % 2 ? kGreen : kBlue;
      const std::string css = round % 2 ? "#00ff00" : "#0000ff";
      if (is_update) {
        ASSERT_TRUE(backend_->webview_set_position("control", {340, 192}));
        ASSERT_TRUE(backend_->webview_set_size("control", {48, 96}));
        test::pump_for(50ms);
      }
      // As the application does: the page hears of its new state, then shows.
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_TRUE(backend_->webview_eval(overlay, "paint('" + css + "');"));
      ASSERT_TRUE(backend_->webview_show(overlay));
      if (is_update) {
        ASSERT_TRUE(backend_->webview_set_focus(overlay));
        ASSERT_TRUE(backend_->webview_set_position("control", {340, 240}));
        ASSERT_TRUE(backend_->webview_set_size("control", {48, 48}));
      }
      std::optional<std::string> wrong;
      const bool shown = test::pump_until([&] { return !(wrong = seen(colour, is_update)); }, 8s);
      const auto shown_after = std::chrono::steady_clock::now() - asked;
      slowest_ms =
          std::max<long>(slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count());
      // And it stays whole while the page below and the control repaint.
      const auto until = std::chrono::steady_clock::now() + 250ms;
      while (shown && !wrong && std::chrono::steady_clock::now() < until) {
        test::pump_for(10ms);
        wrong = seen(colour, is_update);
      }
      if (wrong) {
        ++failed;
        ADD_FAILURE() << "round " << round << ", the " << overlay << " overlay "
                      << (shown ? "shown, then " : "not shown in 8 s: ") << *wrong;
      }
      ASSERT_TRUE(backend_->webview_hide(overlay));
      if (!test::pump_until([&] { return near(ScreenBox(x, y, 400, 300).at(x + 200, y + 150), kRed); }, 5s)) {
        ++failed;
        ADD_FAILURE() << "round " << round << ": the page below not seen after the " << overlay << " overlay";
      }
    }
  }
  RecordProperty("slowest_show_ms", static_cast<int>(slowest_ms));
}

TEST_F(Windows, AWindowsOwnWebviewFollowsItsSize) {
  WindowSpec w;
  w.label = "own";
  w.url = WebviewUrl::app("red");
  w.width = 300;
  w.height = 200;
  ASSERT_TRUE(backend_->create_window(w));
  ASSERT_TRUE(test::pump_until([&] { return mapped("own"); }));
  gtk_window_resize(backend_->native_window("own"), 500, 350);
  EXPECT_TRUE(test::pump_until([&] {
    auto a = allocation_of("own");
    return a.width == 500 && a.height == 350;
  })) << allocation_of("own").width << "x" << allocation_of("own").height << " window "
      << gdk_window_get_width(gdk("own")) << "x" << gdk_window_get_height(gdk("own")) << " req " << [&] {
           int w = 0, h = 0;
           gtk_widget_get_size_request(GTK_WIDGET(backend_->native_webview("own")), &w, &h);
           GtkAllocation a{};
           gtk_widget_get_allocation(gtk_widget_get_parent(GTK_WIDGET(backend_->native_webview("own"))), &a);
           return std::to_string(w) + "x" + std::to_string(h) + " layout " + std::to_string(a.width) + "x" + std::to_string(a.height);
         }();
}

TEST_F(Windows, CloseRequestsCanBeVetoedAndEventsCarryPhysicalGeometry) {
  WindowSpec w;
  w.label = "w";
  w.width = 300;
  w.height = 200;
  ASSERT_TRUE(backend_->create_window(w));
  ASSERT_TRUE(test::pump_until([&] { return mapped("w"); }));
  std::vector<WindowEventKind> kinds;
  std::optional<PhysicalPosition> moved;
  bool veto = true;
  ASSERT_TRUE(backend_->window_on_event("w", [&](const WindowEvent& e) {
    kinds.push_back(e.kind);
    if (e.kind == WindowEventKind::Moved) moved = e.position;
    if (e.kind == WindowEventKind::CloseRequested && veto) *e.prevent_close = true;
  }));
  test::pump_for(500ms);  // let the server's map and first configure arrive
  gtk_window_move(backend_->native_window("w"), 123, 77);
  ASSERT_TRUE(test::pump_until([&] { return moved.has_value(); })) << [&] {
    std::string k;
    for (auto e : kinds) k += std::to_string(static_cast<int>(e)) + ",";
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk("w"), &ox, &oy);
    return k + " origin " + std::to_string(ox) + "," + std::to_string(oy);
  }();
  EXPECT_EQ(*moved, (PhysicalPosition{123, 77}));

  ASSERT_TRUE(backend_->window_close("w"));
  ASSERT_TRUE(test::pump_until(
      [&] { return std::find(kinds.begin(), kinds.end(), WindowEventKind::CloseRequested) != kinds.end(); }));
  test::pump_for(200ms);
  EXPECT_TRUE(backend_->window_exists("w"));
  EXPECT_TRUE(mapped("w"));

  veto = false;
  ASSERT_TRUE(backend_->window_close("w"));
  ASSERT_TRUE(test::pump_until([&] { return !backend_->window_exists("w"); }));
  EXPECT_EQ(kinds.back(), WindowEventKind::Destroyed);
  EXPECT_FALSE(backend_->window_show("w"));
}

// What the person at the dialog does; runs inside the dialog's own loop.
struct DialogAnswer {
  bool accept = false;
  std::filesystem::path file;
  bool seen = false;
  std::string title, name;
  bool modal = false;
  GtkWindow* parent = nullptr;
};

gboolean answer_dialog(gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  GtkWidget* dialog = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  g_list_free(all);
  if (!dialog) return G_SOURCE_CONTINUE;
  if (answer->seen) {
    // The chooser may still be busy with its folder: answer again.
    gtk_dialog_response(GTK_DIALOG(dialog), answer->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
  }
  answer->seen = true;
  answer->title = gtk_window_get_title(GTK_WINDOW(dialog));
  answer->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  answer->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  answer->name = name ? name : "";
  g_free(name);
  if (answer->accept) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), answer->file.parent_path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), answer->file.filename().c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
  return G_SOURCE_CONTINUE;
}

TEST_F(Windows, TheSaveDialogIsModalAndAnswersWithThePathOrNothing) {
  WindowSpec w;
  w.label = "main";
  ASSERT_TRUE(backend_->create_window(w));
  ASSERT_TRUE(test::pump_until([&] { return mapped("main"); }));
  const auto target = home_ / "saved.txt";
  for (const bool accept : {true, false}) {
    DialogAnswer answer{accept, target};
    const guint answering = g_timeout_add(50, &answer_dialog, &answer);
    std::optional<std::filesystem::path> chosen{std::filesystem::path("unset")};
    std::atomic<bool> done{false};
    // As the download handler's callers do: from a worker, attached to "main".
    std::thread asker([&] {
      chosen = backend_->save_dialog("Сохранить файл", "report.pdf", std::string("main"));
      done = true;
    });
    const bool finished = test::pump_until([&] { return done.load(); }, 20s);
    g_source_remove(answering);
    ASSERT_TRUE(finished);
    asker.join();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.title, "Сохранить файл");
    EXPECT_TRUE(answer.modal);
    EXPECT_EQ(answer.parent, backend_->native_window("main"));
    EXPECT_EQ(answer.name, "report.pdf");
    if (accept)
      EXPECT_EQ(chosen, target);
    else
      EXPECT_EQ(chosen, std::nullopt);
  }
}

// Physical pixels at scale 2: sizes double, positions and sizes given in
// physical pixels are halved for GTK.
class ScaledWindows : public Windows {
 protected:
  void before_build() override { ::setenv("GDK_SCALE", "2", 1); }
};

TEST_F(ScaledWindows, PhysicalPixelsAreLogicalTimesTheScale) {
  WindowSpec w;
  w.label = "w";
  w.width = 300;
  w.height = 200;
  ASSERT_TRUE(backend_->create_window(w));
  ASSERT_TRUE(test::pump_until([&] { return mapped("w"); }));
  auto scale = backend_->window_scale_factor("w");
  ASSERT_TRUE(scale);
  if (*scale != 2.0) GTEST_SKIP() << "GDK was set up before GDK_SCALE (run this test in a process of its own)";
  EXPECT_EQ(backend_->window_inner_size("w"), (PhysicalSize{600, 400}));
  ASSERT_TRUE(backend_->add_child_webview("w", page("c", "blue"), {100, 60}, {200, 120}));
  ASSERT_TRUE(test::pump_until([&] {
    auto a = allocation_of("c");
    return a.x == 50 && a.y == 30 && a.width == 100 && a.height == 60;
  }));
  std::optional<PhysicalSize> resized;
  ASSERT_TRUE(backend_->window_on_event("w", [&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::Resized) resized = e.size;
  }));
  gtk_window_resize(backend_->native_window("w"), 320, 240);
  ASSERT_TRUE(test::pump_until([&] { return resized.has_value(); }));
  EXPECT_EQ(*resized, (PhysicalSize{640, 480}));
}

}  // namespace
}  // namespace wsh::gtk
