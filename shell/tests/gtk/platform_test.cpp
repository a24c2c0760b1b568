// Platform services: the data directory, handing a URL to the desktop's
// default handler as one argument, never through a shell, and telling a GPU's
// GL from a software one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support.hpp"
#include "wsh/gtk/gpu.hpp"
#include "wsh/gtk/platform.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wsh-platform-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(Env, TheDataDirectoryFollowsXdgAndTheIdentifier) {
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_EQ(data_dir_for("com.pelnor.desktop"), dir_ / "xdg" / "com.pelnor.desktop");
  // A relative XDG_DATA_HOME is not to be used.
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_EQ(data_dir_for("com.pelnor.desktop"), dir_ / "home" / ".local" / "share" / "com.pelnor.desktop");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir_for("com.pelnor.desktop"), dir_ / "home" / ".local" / "share" / "com.pelnor.desktop");
  for (auto bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(data_dir_for(bad)) << bad;
}

TEST_F(Env, GlIsAGpusOnlyWithARenderNodeAndNoSoftwareFlag) {
  const auto dri = dir_ / "dri";
  std::filesystem::create_directories(dri);
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_FALSE(has_gpu_gl(dir_ / "missing"));
  // A display's primary node alone is no GPU for an unprivileged page.
  std::ofstream(dri / "card0");
  EXPECT_FALSE(has_gpu_gl(dri));
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(has_gpu_gl(dri));
  const struct {
    const char* value;
    bool gpu;
  } flags[] = {{"1", false}, {"true", false}, {"YES", false}, {"y", false},
               {"0", true},  {"false", true}, {"", true},     {"maybe", true}};
  for (const auto& f : flags) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", f.value, 1);
    EXPECT_EQ(has_gpu_gl(dri), f.gpu) << "LIBGL_ALWAYS_SOFTWARE=" << f.value;
  }
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

TEST_F(Env, TheDefaultHandlerGetsTheUrlAsOneArgument) {
  // A handler of our own for a test scheme: it writes down its arguments,
  // and whether it was told to paint on the CPU as our web processes are.
  const auto out = dir_ / "args.txt";
  const auto script = dir_ / "handler.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
      << "printf 'cpu=%s\\n' \"${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}\"; } > '" << out.string() << ".part'\nmv '"
      << out.string() << ".part' '" << out.string() << "'\n";
  }
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  paint_on_cpu_without_gpu(false);
  ASSERT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ / "data" / "applications");
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "data" / "applications" / "wsh-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=probe\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/wsh-probe;\nNoDisplay=true\n";
  std::ofstream(dir_ / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/wsh-probe=wsh-probe.desktop\n";
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);

  const std::string url = "wsh-probe://host/a%20b?q='x';$(touch%20pwned)&r=\"y\"#f";
  open_uri_with_default_handler(url);
  ASSERT_TRUE(test::pump_until([&] { return std::filesystem::exists(out); }, 10s));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, url + "\ncpu=unset\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace wsh::gtk
