// Killing the installer at random moments of an install never leaves an
// installation that does not start: after each kill the launcher starts the
// old or the new version, and the next install completes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "process.hpp"
#include "release_fixture.hpp"

namespace pelnor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallKill, EveryKillLeavesAVersionThatStarts) {
  std::string pattern = (fs::temp_directory_path() / "install-kill.XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path work = pattern;
  auto key = make_key_pair(work / "key");
  ASSERT_TRUE(key) << key.error();
  // Enough files that an install takes a while to kill into.
  auto package = release(work, "1.0.4", *key, "https://releases.pelnor.ru/desktop", work / "out", 160);
  ASSERT_TRUE(package) << package.error();
  const fs::path prefix = work / "prefix";
  const auto exe = (prefix / "lib/pelnor/versions/1.0.3/pelnor").string();

  // One undisturbed install, to learn how long one takes.
  make_installed_tree(prefix, "1.0.3", 4);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run({INSTALL_PROBE, exe, package->string(), "1.0.4"}, 60s), 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(started_version(prefix), "1.0.4");

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> when(0, full.count() * 11 / 10);
  int old_seen = 0, new_seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    fs::remove_all(prefix);
    make_installed_tree(prefix, "1.0.3", 4);
    auto child = Process::spawn({INSTALL_PROBE, exe, package->string(), "1.0.4"});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(child->pid(), SIGKILL);
    ASSERT_TRUE(child->wait(10s));

    const auto started = started_version(prefix);
    ASSERT_TRUE(started == "1.0.3" || started == "1.0.4") << (started ? *started : "does not start");
    (*started == "1.0.3" ? old_seen : new_seen)++;
    // Whatever the kill left, the next install clears it and completes.
    ASSERT_EQ(run({INSTALL_PROBE, exe, package->string(), "1.0.4"}, 60s), 0);
    ASSERT_EQ(started_version(prefix), "1.0.4");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(prefix / "lib/pelnor/versions")) left.push_back(e.path().filename());
    ASSERT_EQ(left, std::vector<std::string>{"1.0.4"});
  }
  // The kills landed both before and after the swap.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  fs::remove_all(work);
}

}  // namespace
}  // namespace pelnor::test
