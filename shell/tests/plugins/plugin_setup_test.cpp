// Setup and answers of the plug-ins other than the single-instance guard:
// the updater's settings, the launch-at-login service leaving its entry
// alone, and commands that are not carried out here failing loudly.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wsh/app.hpp"
#include "wsh/plugins/autostart_entry.hpp"
#include "wsh/plugins/plugins.hpp"
#include "wsh/plugins/updater_settings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds a handle whose core has only a context, with the given JSON as its plugins config, so
// each test chooses which plug-in settings exist.
wsh::AppHandle app_with_plugins_config(json plugins) {
  auto context = std::make_shared<wsh::Context>();
  context->config.identifier = "com.pelnor.plugin-test";
  context->config.plugins = std::move(plugins);
  auto core = std::make_shared<wsh::AppCore>();
  core->context = context;
  return wsh::AppHandle(core);
}

struct Answer {
  bool ok = false;
  json value;
};

// Calls plugin with "plugin:<id>|<name>" and returns its answer.
std::optional<Answer> call(const wsh::Plugin& plugin, const std::string& name, json args = json::object()) {
  // The call's handle has an empty plugins config, separate from any config the plug-in's setup
  // saw.
  auto app = app_with_plugins_config(json::object());
  std::optional<Answer> answer;
  wsh::InvokeCall invocation(app, "plugin:" + plugin.id + "|" + name, std::move(args), wsh::Webview(app.core(), "x"),
                             "pelnor-app://localhost/", true,
                             [&](bool ok, json value) { answer = Answer{ok, std::move(value)}; });
  // The plug-in is invoked directly, without command dispatch. answer is read right after this
  // call, so only an answer given during the call is seen.
  plugin.invoke(name, invocation);
  return answer;
}

// The pubkey: the base64 of a minisign public-key file.
const json kGoodUpdater = {
    {"endpoints", {"https://releases.pelnor.ru/desktop/latest.json"}},
    {"pubkey", "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNERGMjk5NzA4NThFRTBCNQpSV1MxNEk2RmNKbnlUVmtNRHBmZFFITUlHVEZoZDMzZDRhVTd0amtwTmd3R2VNZ3YyZ3Y0ak5TTwo="}};

TEST(UpdaterSettings, AcceptsOneHttpsEndpointAndAKey) {
  auto s = wsh::plugins::parse_updater_settings(kGoodUpdater);
  ASSERT_TRUE(s.has_value()) << s.error();
  // endpoints is an array, but only a single entry is accepted, and it comes back as a parsed URL.
  EXPECT_EQ(s->endpoint.href(), "https://releases.pelnor.ru/desktop/latest.json");
  EXPECT_EQ(s->pubkey, kGoodUpdater["pubkey"]);
}

TEST(UpdaterSettings, RefusesWhatCannotBeUsed) {
  // Copies the good settings and replaces one member, so each case differs from valid input in one
  // way. The "unknown member" case adds the key "endpoint", which the good object lacks, instead
  // of replacing one.
  auto with = [](const char* key, json value) {
    json j = kGoodUpdater;
    j[key] = std::move(value);
    return j;
  };
  const std::vector<std::pair<const char*, json>> cases = {
      {"no endpoint", with("endpoints", json::array())},
      {"two endpoints", with("endpoints", {"https://a.example/l.json", "https://b.example/l.json"})},
      {"plain http", with("endpoints", {"http://releases.pelnor.ru/latest.json"})},
      {"not a URL", with("endpoints", {"releases.pelnor.ru/latest.json"})},
      {"credentials", with("endpoints", {"https://u:p@releases.pelnor.ru/latest.json"})},
      {"endpoint not text", with("endpoints", {42})},
      {"empty key", with("pubkey", "")},
      {"blank key", with("pubkey", "  \n")},
      {"key not text", with("pubkey", json::array())},
      {"unknown member", with("endpoint", "https://releases.pelnor.ru/latest.json")},
      {"not an object", json::array()},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_FALSE(wsh::plugins::parse_updater_settings(value).has_value()) << name;
  }
}

TEST(UpdaterPlugin, SetupFailsWithoutValidSettings) {
  // Settings are read from the "updater" member of the plugins config; without that member, setup
  // fails.
  EXPECT_TRUE(wsh::plugins::updater().setup(app_with_plugins_config({{"updater", kGoodUpdater}})).has_value());
  EXPECT_FALSE(wsh::plugins::updater().setup(app_with_plugins_config(json::object())).has_value());
  // A key text that is no minisign public-key file stops the start, not the first update.
  json not_a_key = kGoodUpdater;
  not_a_key["pubkey"] = "RWQ0ZXN0a2V5";
  EXPECT_FALSE(wsh::plugins::updater().setup(app_with_plugins_config({{"updater", not_a_key}})).has_value());
  // An empty endpoint list fails setup even when a key is present.
  EXPECT_FALSE(wsh::plugins::updater()
                   .setup(app_with_plugins_config({{"updater", {{"endpoints", json::array()}, {"pubkey", "k"}}}}))
                   .has_value());
}

class Autostart : public ::testing::Test {
 protected:
  // mkdtemp replaces XXXXXX in place and creates the directory. XDG_CONFIG_HOME then points the
  // entry path into it for the rest of the test.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wsh-autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(config_); }

  // Returns a new plug-in on each call, so two setups in one test stand for two starts of the app.
  static wsh::Plugin plugin() {
    return wsh::plugins::autostart(
        {.app_name = "Pelnor", .launcher = wsh::plugins::AutostartLauncher::PerUserEntry, .args = {}});
  }
  // The expected location is <XDG_CONFIG_HOME>/autostart/<app_name>.desktop.
  fs::path entry() const { return config_ / "autostart" / "Pelnor.desktop"; }

  fs::path config_;
};

TEST_F(Autostart, EntryLivesUnderXdgConfigHome) {
  auto path = wsh::plugins::autostart_entry_path({.app_name = "Pelnor"});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, entry());

  // A relative XDG_CONFIG_HOME is to be ignored.
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("HOME", config_.c_str(), 1);
  // HOME points at the temporary directory, so the ~/.config fallback lands inside it.
  path = wsh::plugins::autostart_entry_path({.app_name = "Pelnor"});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, config_ / ".config" / "autostart" / "Pelnor.desktop");

  // An empty name, a parent reference or a name with a slash is not a single file name in the
  // autostart directory, so no path is given.
  for (const char* bad : {"", "..", "a/b"}) EXPECT_FALSE(wsh::plugins::autostart_entry_path({.app_name = bad}));
}

TEST_F(Autostart, StartUpNeitherWritesNorRemovesTheEntry) {
  auto app = app_with_plugins_config(json::object());

  // This is the first start, with no entry present.
  ASSERT_TRUE(plugin().setup(app).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(entry().parent_path())) << "not even the autostart directory is made";

  fs::create_directories(entry().parent_path());
  const std::string content = "[Desktop Entry]\nType=Application\nExec=/opt/pelnor/pelnor\n";
  std::ofstream(entry()) << content;
  // The write time shows whether the second setup rewrote the file, even with identical content.
  const auto written = fs::last_write_time(entry());

  // This is the second start, with a hand-written entry already present.
  ASSERT_TRUE(plugin().setup(app).has_value());
  ASSERT_TRUE(fs::exists(entry()));
  std::ifstream in(entry());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_EQ(fs::last_write_time(entry()), written);
}

TEST(UnavailableCommands, AreRejectedWithTheirKey) {
  // The updater has no listed commands and is checked only for its answer to an unknown command.
  const std::vector<std::pair<wsh::Plugin, std::vector<std::string>>> cases = {
      {wsh::plugins::dialog(), {"message", "open", "save"}},
      {wsh::plugins::fs(), {"read_file", "write_text_file", "exists"}},
      {wsh::plugins::notification(), {"notify", "is_permission_granted"}},
      {wsh::plugins::updater(), {}},
      {wsh::plugins::autostart({.app_name = "Pelnor"}), {"enable", "disable", "is_enabled"}},
  };
  for (const auto& [plugin, commands] : cases) {
    for (const auto& name : commands) {
      // Each listed command must fail with a message that names its full plugin:<id>|<name> key.
      const std::string key = "plugin:" + plugin.id + "|" + name;
      auto answer = call(plugin, name);
      ASSERT_TRUE(answer.has_value()) << key;
      EXPECT_FALSE(answer->ok) << key << " must not succeed silently";
      EXPECT_EQ(answer->value, key + " is not available on this platform yet");
    }
    auto unknown = call(plugin, "no_such_command");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->value, "plugin:" + plugin.id + "|no_such_command is not a command of this plug-in");
  }
}

TEST(ProcessPlugin, RejectsAMistypedExitCodeBeforeExiting) {
  // A mistyped code is refused before anything ends the process (the
  // handle here has no backend to end it).
  for (const json& code : {json("1"), json(1.5), json(4294967296LL), json::array()}) {
    auto answer = call(wsh::plugins::process(), "exit", {{"code", code}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << code.dump();
  }
  // "kill" is not a command of the process plug-in, so it is refused.
  auto unknown = call(wsh::plugins::process(), "kill");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->ok);
}

}  // namespace
