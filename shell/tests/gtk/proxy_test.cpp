// The proxy that GLib's default resolver names, as the web engine uses it,
// from desktop settings held in GSettings' memory back-end (GNOME's
// resolver reads org.gnome.system.proxy), and HTTP clients going through it
// to the HTTPS stand-in for the service.
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect_proxy.hpp"
#include "fake_service.hpp"
#include "wsh/gtk/proxy_resolver.hpp"
#include "wsh/http/client.hpp"

namespace {

using namespace std::chrono_literals;

// The desktop's proxy settings, as its control panel writes them.
class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before GLib reads either: each test runs in a process of its own.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "no org.gnome.system.proxy schema (gsettings-desktop-schemas)";
    g_settings_schema_unref(schema);
    proxy_ = g_settings_new("org.gnome.system.proxy");
    https_ = g_settings_new("org.gnome.system.proxy.https");
    socks_ = g_settings_new("org.gnome.system.proxy.socks");
  }
  void TearDown() override {
    for (GSettings* s : {proxy_, https_, socks_})
      if (s) g_object_unref(s);
  }

  void set(const char* mode, const std::string& https_host, int https_port, const std::string& socks_host = "",
           int socks_port = 0, std::vector<const char*> ignore = {}) {
    g_settings_set_string(proxy_, "mode", mode);
    g_settings_set_string(https_, "host", https_host.c_str());
    g_settings_set_int(https_, "port", https_port);
    g_settings_set_string(socks_, "host", socks_host.c_str());
    g_settings_set_int(socks_, "port", socks_port);
    ignore.push_back(nullptr);
    g_settings_set_strv(proxy_, "ignore-hosts", ignore.data());
    // Let the resolver hear of the change.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  GSettings* proxy_ = nullptr;
  GSettings* https_ = nullptr;
  GSettings* socks_ = nullptr;
};

TEST_F(DesktopProxy, ResolverNamesTheDesktopsProxy) {
  const auto url = *wsh::url::parse("https://pelnor.ru/");
  struct Case {
    const char* name;
    const char* mode;
    const char* https_host;
    const char* socks_host;
    std::vector<const char*> ignore;
    std::string expected;
  };
  const Case cases[] = {
      {"no proxy", "none", "127.0.0.1", "", {}, "direct://"},
      {"an HTTP proxy for https", "manual", "127.0.0.1", "", {}, "http://127.0.0.1:3128"},
      {"the host is an exception", "manual", "127.0.0.1", "", {"localhost", "pelnor.ru"}, "direct://"},
      {"SOCKS, names resolved by the proxy", "manual", "", "127.0.0.1", {}, "socks5h://127.0.0.1:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.mode, c.https_host, 3128, c.socks_host, 1080, c.ignore);
    EXPECT_EQ(wsh::gtk::glib_proxy_for(url), wsh::Result<std::string>(c.expected));
  }
}

// With the desktop's proxy the only road to the service, clients on the
// system's resolver reach it; once the setting is gone, they do not.
TEST_F(DesktopProxy, ClientsGoThroughIt) {
  auto service = pelnor::test::FakeService::start();
  if (!service) GTEST_SKIP() << service.error();
  auto proxy = pelnor::test::ConnectProxy::start((*service)->port());
  ASSERT_TRUE(proxy) << proxy.error();
  auto unreachable = pelnor::test::unused_port();
  ASSERT_TRUE(unreachable);
  const std::string target = "pelnor.ru:" + std::to_string(*unreachable);
  const auto url = *wsh::url::parse("https://" + target + "/size/10");

  wsh::gtk::install_glib_proxy_resolver();
  const wsh::http::Client client({.timeout = 10s});
  set("manual", "127.0.0.1", (*proxy)->port());
  auto r = client.get(url);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ((*proxy)->targets(), std::vector<std::string>{target});

  set("none", "", 0);
  EXPECT_FALSE(client.get(url));
  EXPECT_EQ((*proxy)->targets().size(), 1u);
  wsh::http::set_system_proxy_resolver({});
}

}  // namespace
