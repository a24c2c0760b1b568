// Start-up failures end the process with code 101 and one line on stderr,
// before any window exists.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "assets/embedded_assets.hpp"
#include "lib/run.hpp"

namespace {

using pelnor::ContextBuilder;

// Throws instead of returning an error, so start() has to catch the exception and print its
// message after the "panicked: " prefix.
const ContextBuilder kThrows = [](wsh::AssetTable) -> wsh::Result<pelnor::ctx::ShellContext> {
  throw std::runtime_error("icon data is damaged");
};

TEST(Startup, ContextBuiltOnItsOwnThreadWithItsAssets) {
  std::size_t seen = 0;
  // Records how many entries the builder was handed, which shows that the table given to
  // build_context_on_thread reaches the builder whole.
  ContextBuilder build = [&](wsh::AssetTable assets) {
    seen = assets.entries.size();
    return pelnor::ctx::build_shell_context(assets);
  };
  auto ctx = pelnor::build_context_on_thread(build, pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(seen, pelnor::ctx::embedded_assets().entries.size());
  EXPECT_GT(seen, 0u);
}

TEST(Startup, BuilderStackIsEightMebibytes) {
  // A 7 MiB local array overflows a default-sized stack but fits in 8 MiB.
  ContextBuilder build = [](wsh::AssetTable assets) {
    // volatile keeps the array and both writes, so the first and the last byte are really touched
    // and all 7 MiB must fit on the builder's stack.
    volatile char big[7 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return pelnor::ctx::build_shell_context(assets);
  };
  auto ctx = pelnor::build_context_on_thread(build, pelnor::ctx::embedded_assets());
  EXPECT_TRUE(ctx);
}

using StartupDeathTest = ::testing::Test;

TEST(StartupDeathTest, BuilderPanicExits101WithOneLine) {
  // The threadsafe style runs the death test in a fresh child process, so the exit code and stderr
  // come from that process alone; the anchored pattern admits exactly one line.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::exit(pelnor::start(kThrows, pelnor::ctx::embedded_assets())), testing::ExitedWithCode(101),
              "^creating the generated application context panicked: icon data is damaged\n$");
}

[[noreturn]] void start_without_room_for_the_stack() {
  // Leave too little address space for an 8 MiB stack.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // The first field of statm is the process size in pages; at 4096 bytes each, adding 2 MiB (2u <<
  // 20) caps the address space below what an 8 MiB stack needs.
  const rlim_t now = static_cast<rlim_t>(pages) * 4096;
  rlimit lim{now + (2u << 20), now + (2u << 20)};
  setrlimit(RLIMIT_AS, &lim);
  std::exit(pelnor::start(pelnor::ctx::build_shell_context, pelnor::ctx::embedded_assets()));
}

[[noreturn]] void start_without_a_display() {
  // With no display variables and GDK forced onto X11, GTK has no display to open, so building the
  // application fails.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  std::exit(pelnor::start(pelnor::ctx::build_shell_context, pelnor::ctx::embedded_assets()));
}

TEST(StartupDeathTest, ThreadThatCannotBeCreatedExits101) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(start_without_room_for_the_stack(), testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: ");
}

TEST(StartupDeathTest, ApplicationThatCannotBeBuiltExits101) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(start_without_a_display(), testing::ExitedWithCode(101), "error while building the application: ");
}

}  // namespace
