// The application's life on the real backend: build, ready, exit, the last
// window, setup failures, calls after the end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;

std::string describe(const RunEvent& e) {
  switch (e.kind) {
    case RunEventKind::Ready:
      return "ready";
    case RunEventKind::ExitRequested:
      return "exit-requested " + (e.exit_code ? std::to_string(*e.exit_code) : std::string("none"));
    case RunEventKind::Exit:
      return "exit";
    case RunEventKind::Reopen:
      return "reopen";
  }
  return "?";
}

class Life : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
    char tmpl[] = "/tmp/wsh-gtk-life-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    context_.config.identifier = "com.pelnor.desktop.test";
    context_.assets = test::make_asset_table({{"/index.html", "<!doctype html><title>launcher</title>"}});
    WindowSpec splash;
    splash.label = "splash";
    splash.url = WebviewUrl::app("index.html");
    splash.width = 320;
    splash.height = 240;
    context_.config.windows = {splash};
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  // A plug-in that writes down its setup and every run event.
  Plugin recorder(std::string id) {
    Plugin p;
    p.id = id;
    p.setup = [this, id](const AppHandle&) -> Result<> {
      log_.push_back(id + " setup");
      return {};
    };
    p.on_run_event = [this, id](const AppHandle&, const RunEvent& e) { log_.push_back(id + " " + describe(e)); };
    return p;
  }
  Context context_;
  std::filesystem::path home_;
  std::vector<std::string> log_;  // main thread only
};

TEST_F(Life, ReadyComesAfterTheConfiguredWindowsAndTheSetupHook) {
  Builder builder;
  builder.plugin(recorder("first")).plugin(recorder("second"));
  builder.setup([this](const AppHandle& app) -> Result<> {
    log_.push_back(std::string("setup sees splash window ") + (app.get_window("splash") ? "yes" : "no") +
                   ", webview " + (app.get_webview("splash") ? "yes" : "no"));
    return {};
  });
  auto app = builder.build(context_);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(log_, (std::vector<std::string>{"first setup", "second setup"}));
  log_.clear();
  std::thread exiter;
  const int code = app->run([&](const AppHandle& handle, const RunEvent& e) {
    log_.push_back("app " + describe(e));
    if (e.kind == RunEventKind::Ready) {
      EXPECT_EQ(handle.get_window("splash")->label(), "splash");
      // From a worker, as the tray's quit item and the plug-ins do.
      exiter = std::thread([handle] { handle.exit(7); });
    }
  });
  exiter.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "setup sees splash window yes, webview yes",
                      "first ready", "second ready", "app ready",
                      "first exit-requested 7", "second exit-requested 7", "app exit-requested 7",
                      "first exit", "second exit", "app exit"}));

  // After the end every call fails at once, from any thread.
  const auto& handle = app->handle();
  EXPECT_FALSE(handle.get_window("splash"));
  auto shown = handle.backend().window_show("splash");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the event loop has ended");
  std::thread([&] {
    WindowSpec late;
    late.label = "late";
    auto made = handle.create_window(late);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the event loop has ended");
  }).join();
}

TEST_F(Life, TheFirstFailingPluginStopsTheBuild) {
  Builder builder;
  Plugin broken = recorder("broken");
  broken.setup = [this](const AppHandle&) -> Result<> {
    log_.push_back("broken setup");
    return fail("broken could not start");
  };
  builder.plugin(recorder("first")).plugin(broken).plugin(recorder("never"));
  auto app = builder.build(context_);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "broken could not start");
  EXPECT_EQ(log_, (std::vector<std::string>{"first setup", "broken setup"}));
}

TEST_F(Life, ASetupHookErrorIsPrintedAndEndsWithOne) {
  Builder builder;
  builder.plugin(recorder("p"));
  builder.setup([](const AppHandle&) -> Result<> { return fail("no tray today"); });
  auto app = builder.build(context_);
  ASSERT_TRUE(app);
  testing::internal::CaptureStderr();
  const int code = app->run([&](const AppHandle&, const RunEvent& e) { log_.push_back("app " + describe(e)); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Failed to setup app: no tray today\n"), std::string::npos) << err;
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "app ready"), 0);
  EXPECT_EQ(log_.back(), "app exit");
}

TEST_F(Life, TheEndOfTheLastWindowEndsTheApplication) {
  Builder builder;
  auto app = builder.build(context_);
  ASSERT_TRUE(app);
  int close_requests = 0;
  const int code = app->run([&](const AppHandle& handle, const RunEvent& e) {
    log_.push_back("app " + describe(e));
    if (e.kind != RunEventKind::Ready) return;
    auto splash = handle.get_window("splash");
    ASSERT_TRUE(splash);
    // The first close is vetoed; the window stays and so does the app.
    ASSERT_TRUE(splash->on_window_event([&, handle](const WindowEvent& w) {
      if (w.kind != WindowEventKind::CloseRequested) return;
      if (++close_requests == 1) {
        *w.prevent_close = true;
        g_timeout_add(
            200,
            [](gpointer data) -> gboolean {
              auto* h = static_cast<AppHandle*>(data);
              EXPECT_TRUE(h->get_window("splash"));
              EXPECT_TRUE(h->get_window("splash")->close());
              delete h;
              return G_SOURCE_REMOVE;
            },
            new AppHandle(handle));
      }
    }));
    ASSERT_TRUE(splash->close());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(close_requests, 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"app ready", "app exit-requested none", "app exit"}));
}

TEST_F(Life, ExitDuringThePluginsSetupSkipsTheLoop) {
  Builder builder;
  Plugin guard = recorder("single-instance");
  guard.setup = [](const AppHandle& app) -> Result<> {
    app.exit(0);  // another instance runs: hand over and end
    return {};
  };
  bool setup_ran = false;
  builder.plugin(guard).setup([&](const AppHandle&) -> Result<> {
    setup_ran = true;
    return {};
  });
  auto app = builder.build(context_);
  ASSERT_TRUE(app);
  const int code = app->run([&](const AppHandle& handle, const RunEvent& e) {
    log_.push_back("app " + describe(e));
    EXPECT_FALSE(handle.get_window("splash"));
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(setup_ran);
  EXPECT_EQ(log_, (std::vector<std::string>{"single-instance exit-requested 0", "single-instance exit", "app exit"}));
}

// The probe's environment: no GPU, so the window shell would paint on the
// CPU, and the CPU painting setting as given (nullptr: unset). This test
// process's own setting stays out of it.
std::vector<std::string> probe_environment(const char* cpu) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
  env = cpu ? g_environ_setenv(env, "WEBKIT_SKIA_ENABLE_CPU_RENDERING", cpu, TRUE)
            : g_environ_unsetenv(env, "WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  std::vector<std::string> out(env, env + g_strv_length(env));
  g_strfreev(env);
  return out;
}

// Runs the probe with argv and env; its exit status and what its runs recorded.
std::pair<int, std::string> run_probe(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      const std::filesystem::path& record) {
  auto strv = [](const std::vector<std::string>& v) {
    std::vector<gchar*> out;
    for (const auto& s : v) out.push_back(const_cast<gchar*>(s.c_str()));
    out.push_back(nullptr);
    return out;
  };
  auto args = strv(argv);
  auto envp = strv(env);
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                    &err, &status, &error);
  const std::string stderr_text = err ? err : (error ? error->message : "");
  g_free(err);
  if (error) g_error_free(error);
  EXPECT_TRUE(spawned) << stderr_text;
  EXPECT_TRUE(WIFEXITED(status)) << stderr_text;
  gchar* text = nullptr;
  std::string runs;
  if (g_file_get_contents(record.c_str(), &text, nullptr, nullptr)) runs = text;
  g_free(text);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, runs + stderr_text};
}

// restart() ends the loop and starts the same executable again with the
// same arguments and the environment the first run was given, not with the
// CPU painting the window shell set for itself: a probe program records its
// runs in a file.
TEST_F(Life, RestartStartsTheSameProgramWithTheSameArgumentsAndEnvironment) {
  const std::string probe = WSH_RESTART_PROBE;
  for (const char* cpu : {static_cast<const char*>(nullptr), "0"}) {
    const std::string given = cpu ? cpu : "unset";
    const auto record = home_ / ("runs-" + given + ".txt");
    const auto [code, runs] =
        run_probe({probe, record.string(), "two words", "--flag=\"q\""}, probe_environment(cpu), record);
    EXPECT_EQ(code, 5) << runs;
    const std::string run = "run " + record.string() + "|two words|--flag=\"q\" fds=0 cpu=" + given + "\n";
    // Nothing of the first run's descriptors leaks through either.
    EXPECT_EQ(runs, run + run) << "given " << given;
  }
}

// An installed copy restarts through the installation's current link, so
// after an update has swapped it the new version starts, not the file this
// process was started from.
TEST_F(Life, RestartOfAnInstalledCopyStartsTheCurrentVersion) {
  namespace fs = std::filesystem;
  const auto root = home_ / "prefix/lib/pelnor";
  for (const char* v : {"1.0.3", "next"}) {
    fs::create_directories(root / "versions" / v);
    fs::copy_file(WSH_RESTART_PROBE, root / "versions" / v / "pelnor");
  }
  fs::create_symlink("versions/1.0.3", root / "current");
  const auto record = home_ / "installed-runs.txt";
  const std::string started = (root / "versions/1.0.3/pelnor").string();
  const auto [code, runs] = run_probe({started, record.string(), "--swap-current"}, probe_environment(nullptr), record);
  EXPECT_EQ(code, 5) << runs;
  const std::string args = record.string() + "|--swap-current";
  EXPECT_EQ(runs, "run " + args + " exe=" + started + " fds=0 cpu=unset\nrun " + args + " exe=" +
                      (root / "versions/next/pelnor").string() + " fds=0 cpu=unset\n");
}

}  // namespace
}  // namespace wsh::gtk
