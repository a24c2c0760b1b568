/*
 * Tests main-window layout. to_physical_pixels scales logical pixels, rounding halves away from
 * zero and clamping to the uint32 range. sync_main_layout reads main's inner size and scale,
 * places "content" and both overlays over the whole window, and pins "sidebar-toggle" to the
 * bottom-right corner. Its height there depends on ControlState::is_expanded.
 * schedule_main_layout_sync repeats that pass at 0, 80 and 320 ms, rereading geometry and the flag
 * each time.
 */
#include "lib/layout.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gmock/gmock.h>

#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ControlGeometryTest, RoundsHalfAwayFromZeroAndSaturates) {
  // 48 × 1.0625 is exactly 51; the rows below hit fractions of .75 and .5.
  EXPECT_EQ(to_physical_pixels(48, 1.0625), 51u);
  EXPECT_EQ(to_physical_pixels(12, 1.0625), 13u);   // 12.75
  EXPECT_EQ(to_physical_pixels(168, 1.0625), 179u);  // 178.5
  EXPECT_EQ(to_physical_pixels(12, 1.125), 14u);     // 13.5
  // 2.5 goes to 3, not to the even 2, so halves are not rounded to even.
  EXPECT_EQ(to_physical_pixels(1, 2.5), 3u);
  EXPECT_EQ(to_physical_pixels(1, 2.4999), 2u);
  // Negative and NaN scales give 0, and huge or infinite ones saturate at the uint32 maximum;
  // 4294967295.4 rounds to exactly that maximum.
  EXPECT_EQ(to_physical_pixels(48, -1), 0u);
  EXPECT_EQ(to_physical_pixels(48, -0.001), 0u);
  EXPECT_EQ(to_physical_pixels(48, std::nan("")), 0u);
  EXPECT_EQ(to_physical_pixels(48, 1e12), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(to_physical_pixels(1, 4294967295.4), 4294967295u);
  EXPECT_EQ(to_physical_pixels(48, std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::uint32_t>::max());
}

// One pass of sync_main_layout on a window of inner size and scale; the
// control webview's position and size, collapsed and expanded.
struct LayoutCase {
  const char* name;
  wsh::PhysicalSize inner;
  double scale;
  wsh::PhysicalPosition collapsed_at;
  wsh::PhysicalSize collapsed;
  wsh::PhysicalPosition expanded_at;
  wsh::PhysicalSize expanded;
};

// Prints only the name, so failing rows are identified in output and test names.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTableTest : public AppTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTableTest, PlacesFullWindowWebviewsAndPinsTheControl) {
  const auto& c = GetParam();
  make_main_window(c.inner, c.scale);

  ASSERT_TRUE(sync_main_layout(app));
  for (const char* label : {"content", "network-overlay", "update-overlay"}) {
    EXPECT_EQ(backend->webview(label)->position, (wsh::PhysicalPosition{0, 0})) << label;
    EXPECT_EQ(backend->webview(label)->size, c.inner) << label;
  }
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, c.collapsed_at);
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, c.collapsed);

  // The flag is read on every pass, so a second sync with it set gives the expanded placement.
  app.state<ControlState>().is_expanded = true;
  ASSERT_TRUE(sync_main_layout(app));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, c.expanded_at);
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, c.expanded);
}

// Logical sizes are a 48 button, a 12 margin and a 168 expanded height. x = width − button −
// margin and y = height − control height − margin, each clamped at 0. At scale 1 that gives 1040 −
// 60 = 980, 680 − 60 = 620, and 680 − 180 = 500 expanded.
INSTANTIATE_TEST_SUITE_P(
    Geometry, LayoutTableTest,
    ::testing::Values(
        LayoutCase{"scale1", {1040, 680}, 1.0, {980, 620}, {48, 48}, {980, 500}, {48, 168}},
        LayoutCase{"scale2", {2080, 1360}, 2.0, {1960, 1240}, {96, 96}, {1960, 1000}, {96, 336}},
        // b 51, m 13, t 179: x = 1000 - 64, y = 700 - 64 or 700 - 192.
        LayoutCase{"scale1_0625", {1000, 700}, 1.0625, {936, 636}, {51, 51}, {936, 508}, {51, 179}},
        // b 54, m 14, t 189.
        LayoutCase{"scale1_125", {1000, 700}, 1.125, {932, 632}, {54, 54}, {932, 497}, {54, 189}},
        // Exactly b + m wide: x is 0 without going below.
        LayoutCase{"exactly_fits", {60, 60}, 1.0, {0, 0}, {48, 48}, {0, 0}, {48, 168}},
        LayoutCase{"too_narrow", {59, 680}, 1.0, {0, 620}, {48, 48}, {0, 500}, {48, 168}},
        // Tall enough collapsed (60) but not expanded (180).
        LayoutCase{"too_low_expanded", {1040, 100}, 1.0, {980, 40}, {48, 48}, {980, 0}, {48, 168}},
        LayoutCase{"empty", {0, 0}, 1.0, {0, 0}, {48, 48}, {0, 0}, {48, 168}}),
    [](const auto& info) { return std::string(info.param.name); });

class LayoutTest : public AppTest {};

// Geometry is queried before any placement, inner size then scale. Each webview gets its position
// before its size, in the order content, network-overlay, update-overlay, sidebar-toggle.
TEST_F(LayoutTest, SetsPositionBeforeSizeForEveryWebview) {
  make_main_window();
  ASSERT_TRUE(sync_main_layout(app));
  EXPECT_THAT(backend->actions(),
              ElementsAre("window_inner_size main", "window_scale_factor main",
                          "webview_set_position content 0,0", "webview_set_size content 1040x680",
                          "webview_set_position network-overlay 0,0", "webview_set_size network-overlay 1040x680",
                          "webview_set_position update-overlay 0,0", "webview_set_size update-overlay 1040x680",
                          "webview_set_position sidebar-toggle 980,620", "webview_set_size sidebar-toggle 48x48"));
}

// "content" is missing and skipped without failing the pass; the control sits at 800 − 60 = 740
// and 600 − 60 = 540.
TEST_F(LayoutTest, SkipsMissingWebviewsAndPlacesTheRest) {
  backend->add_window("main", {800, 600}, 1.0);
  backend->add_webview("network-overlay");
  backend->add_webview("sidebar-toggle");
  ASSERT_TRUE(sync_main_layout(app));
  EXPECT_EQ(backend->webview("network-overlay")->size, (wsh::PhysicalSize{800, 600}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{740, 540}));
  EXPECT_THAT(backend->calls_starting("webview_set_position content"), IsEmpty());
}

// Placement failures are dropped: the pass still succeeds, and every other call is made.
TEST_F(LayoutTest, DropsPlacementFailuresAndGoesOn) {
  make_main_window();
  backend->fail("webview_set_position", "content", "gone");
  backend->fail("webview_set_size", "network-overlay", "gone");
  ASSERT_TRUE(sync_main_layout(app));
  EXPECT_EQ(backend->webview("content")->size, (wsh::PhysicalSize{1040, 680}));
  EXPECT_EQ(backend->webview("update-overlay")->size, (wsh::PhysicalSize{1040, 680}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{980, 620}));
}

// Each geometry failure is returned unchanged, and no webview is touched when geometry is unknown.
TEST_F(LayoutTest, FailsWithoutMainWindowOrItsGeometry) {
  EXPECT_EQ(sync_main_layout(app), wsh::Result<>(wsh::fail("Main window is unavailable")));

  make_main_window();
  backend->fail("window_scale_factor", "main", "scale unknown");
  EXPECT_EQ(sync_main_layout(app), wsh::Result<>(wsh::fail("scale unknown")));
  backend->clear_failures();
  backend->fail("window_inner_size", "main", "size unknown");
  EXPECT_EQ(sync_main_layout(app), wsh::Result<>(wsh::fail("size unknown")));
  EXPECT_THAT(backend->calls_starting("webview_set_"), IsEmpty());
}

// The first pass runs only once ready tasks run; the second comes 80 ms later and the third 240 ms
// after that, with no timer left afterwards.
TEST_F(LayoutTest, ScheduledSyncRunsThreePassesAt0And80And320Ms) {
  make_main_window();
  schedule_main_layout_sync(app);
  EXPECT_THAT(backend->calls_starting("window_inner_size"), IsEmpty()) << "must return before the first pass";

  auto passes = [&] { return backend->calls_starting("window_inner_size main").size(); };
  runtime->run_ready();
  EXPECT_EQ(passes(), 1u);
  runtime->advance(79ms);
  EXPECT_EQ(passes(), 1u);
  runtime->advance(1ms);
  EXPECT_EQ(passes(), 2u);
  runtime->advance(239ms);
  EXPECT_EQ(passes(), 2u);
  runtime->advance(1ms);
  EXPECT_EQ(passes(), 3u);
  runtime->advance(10s);
  EXPECT_EQ(passes(), 3u);
  EXPECT_EQ(runtime->sleeping(), 0u);
}

// The second pass uses the new size and the expanded flag: x = 1200 − 60 = 1140 and y = 800 − 180
// = 620.
TEST_F(LayoutTest, LaterPassesSeeAResizeAndTheExpandedFlag) {
  make_main_window();
  schedule_main_layout_sync(app);
  runtime->run_ready();
  backend->set_inner_size("main", {1200, 800});
  app.state<ControlState>().is_expanded = true;
  runtime->advance(80ms);
  EXPECT_EQ(backend->webview("content")->size, (wsh::PhysicalSize{1200, 800}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{1140, 620}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, (wsh::PhysicalSize{48, 168}));
}

// Each of the three passes checks that main exists and ends quietly without it; no timer is left
// behind.
TEST_F(LayoutTest, ScheduledSyncWithoutMainWindowReportsNothingAndEnds) {
  schedule_main_layout_sync(app);
  runtime->advance(1s);
  EXPECT_EQ(backend->calls_starting("window_exists main").size(), 3u);
  EXPECT_EQ(runtime->sleeping(), 0u);
}

}  // namespace
}  // namespace pelnor::test
