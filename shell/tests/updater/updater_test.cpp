// The self-updater against the HTTPS stand-in: a release published with the
// release tool and signed with a key pair made for the test is found,
// streamed with its progress, verified and installed into a temporary
// prefix, whose launcher then starts the new version; every refused package
// leaves the old version installed and startable.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "fake_service.hpp"
#include "process.hpp"
#include "release_fixture.hpp"
#include "support/fake_backend.hpp"
#include "wsh/app.hpp"
#include "wsh/plugins/plugins.hpp"
#include "wsh/plugins/update_manifest.hpp"

namespace pelnor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The outcome of one plugin command: ok is the reply callback's success flag and value is its
// payload, which is the result on success and the error text on failure. A default Reply (ok
// false, null value) stands for a command that never answered.
struct Reply {
  bool ok = false;
  json value;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // The service is started lazily by the first SetUp and shared by every test of the suite;
  // resetting it here stops it after the last one.
  static void TearDownTestSuite() { service.reset(); }

  void SetUp() override {
    if (!test_ca_dir()) GTEST_SKIP() << "needs PELNOR_TEST_CA_DIR (run under scripts/hermetic.sh)";
    if (!service) {
      auto started = FakeService::start();
      ASSERT_TRUE(started) << started.error();
      service = std::move(*started);
    }
    // The release directory belongs to the shared service and outlives each test. Emptying it
    // keeps one test's manifest or packages from being served to the next.
    for (const auto& e : fs::directory_iterator(service->release_dir())) fs::remove_all(e.path());
    std::string pattern = (fs::temp_directory_path() / "updater-test.XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place in the string's buffer and returns null on
    // failure, so afterwards pattern holds the created directory's name.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    work = pattern;
    auto made = make_key_pair(work / "key");
    ASSERT_TRUE(made) << made.error();
    key = *made;
    prefix = work / "prefix";
    make_installed_tree(prefix, "1.0.3");
    base_url = service->url("releases.pelnor.ru", "/desktop");
    // The running executable lies inside versions/1.0.3, as an installed copy's would. The
    // not-installed test shows that an executable outside such a tree cannot install.
    start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor", service->url("releases.pelnor.ru", "/desktop/latest.json"));
  }

  void TearDown() override {
    // work stays empty when SetUp was skipped or failed before mkdtemp, so there is nothing to
    // remove.
    if (!work.empty()) fs::remove_all(work);
  }

  // Builds a fresh context, fake backend and app, then sets up a new updater plugin for
  // executable. Calling it again replaces backend, app and plugin, which tests use to point the
  // updater at another endpoint or executable. key must already hold the pair, because its pubkey
  // goes into the configuration.
  void start_updater(const fs::path& executable, const std::string& endpoint) {
    auto context = std::make_shared<wsh::Context>();
    // The configured version and the package version both say 1.0.3, matching the installed tree,
    // so every check compares the manifest against 1.0.3.
    context->config.version = "1.0.3";
    context->package_info.version = *wsh::SemVer::parse("1.0.3");
    context->package_info.module_name = "pelnor";
    context->config.plugins["updater"] = {{"endpoints", json::array({endpoint})}, {"pubkey", key.pubkey}};
    backend = std::make_shared<FakeBackend>();
    // The overlay and sidebar-toggle webviews are the pages commands are invoked from; call's page
    // argument must name one of them, and the progress channel is read back from the overlay's
    // evals.
    backend->add_window("main");
    backend->add_webview("update-overlay", "main");
    backend->add_webview("sidebar-toggle", "main");
    auto core = std::make_shared<wsh::AppCore>();
    core->backend = backend;
    core->context = context;
    app = std::make_shared<wsh::AppHandle>(core);
    plugin = wsh::plugins::updater(executable);
    auto setup = plugin.setup(*app);
    ASSERT_TRUE(setup) << setup.error();
  }

  // Invokes plugin command name as if sent from page and blocks until the reply callback fires.
  // The reply is handed over through a slot guarded by a mutex. The slot is held by shared_ptr, so
  // a callback that comes after a timeout still writes to live memory.
  Reply call(const std::string& name, json args = json::object(), const std::string& page = "update-overlay") {
    struct Slot {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Reply> reply;
    };
    auto slot = std::make_shared<Slot>();
    wsh::InvokeCall invocation(*app, "plugin:updater|" + name, std::move(args),
                               wsh::Webview(app->core(), page), "pelnor-app://localhost/" + page,
                               true, [slot](bool ok, json value) {
                                 std::lock_guard lock(slot->m);
                                 slot->reply = Reply{ok, std::move(value)};
                                 slot->cv.notify_all();
                               });
    plugin.invoke(name, invocation);
    std::unique_lock lock(slot->m);
    // The predicate covers spurious wakeups and a reply that arrived before the wait began. After
    // 60 s the test fails and a default Reply is returned.
    if (!slot->cv.wait_for(lock, 60s, [&] { return slot->reply.has_value(); })) {
      ADD_FAILURE() << name << " got no answer within 60 s";
      return {};
    }
    return *slot->reply;
  }

  // The messages the progress channel carried, in order, and whether it ended.
  std::pair<std::vector<json>, bool> channel_messages() const {
    std::vector<json> messages;
    bool ended = false;
    // Each channel message reaches the page as an eval calling runCallback with the channel id and
    // a JSON payload; this regex captures the payload. A payload with "end" marks the channel
    // closed, and one with "message" carries an event.
    static const std::regex call(R"(runCallback\((\d+), (.*)\); \} \}\)\(\);$)");
    for (const auto& line : backend->calls_starting("webview_eval update-overlay")) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      // json::parse throws on a payload that is not JSON, which fails the test.
      auto data = json::parse(m[2].str());
      if (data.contains("end")) ended = true;
      if (data.contains("message")) messages.push_back(data["message"]);
    }
    return {messages, ended};
  }

  // The timeout is forwarded to the plugin. 15000 is used for ordinary checks, while the
  // slow-manifest case passes its own 300.
  Reply check() { return call("check", {{"timeout", 15000}}); }

  Reply install(const Reply& found) {
    // onEvent names channel 7 in the form the plugin reads. rid is the resource id that check
    // returned, which ties the install to that found update.
    return call("download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", found.value["rid"]}});
  }

  std::vector<std::string> version_dirs() const {
    std::vector<std::string> names;
    // The names are sorted so that comparisons with expected vectors do not depend on directory
    // iteration order.
    for (const auto& e : fs::directory_iterator(prefix / "lib/pelnor/versions")) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
  }

  // Counts requests for .tar.gz paths across the whole suite, since the service is shared. Tests
  // compare the count before and after, so only the difference matters.
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : service->requests())
      if (r.path.ends_with(".tar.gz")) ++n;
    return n;
  }

  std::string package_url(const std::string& name) const { return base_url + "/" + name; }

  // static inline gives the whole suite a single service instance.
  static inline std::unique_ptr<FakeService> service;
  fs::path work, prefix;
  KeyPair key;
  std::string base_url;
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<wsh::AppHandle> app;
  wsh::Plugin plugin;
};

TEST_F(UpdaterTest, FindsVerifiesInstallsAndTheLauncherStartsTheNewVersion) {
  // The eight filler files travel inside the package, and one of them, share/part-7, is looked for
  // in the new tree after the install.
  auto package = release(work, "1.0.4", key, base_url, service->release_dir(), 8);
  ASSERT_TRUE(package) << package.error();

  const auto found = check();
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["currentVersion"], "1.0.3");
  EXPECT_EQ(found.value["version"], "1.0.4");
  EXPECT_EQ(found.value["body"], "Версия 1.0.4");
  EXPECT_TRUE(found.value["date"].is_string());
  EXPECT_EQ(found.value["rawJson"]["version"], "1.0.4");
  ASSERT_TRUE(found.value["rid"].is_number_unsigned());

  const auto done = install(found);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_TRUE(done.value.is_null());

  // The channel must carry Started with the full package size, then Progress events whose
  // chunkLength values add up to that size, then Finished. For example, a 10000-byte package could
  // give Started(10000), Progress(8192), Progress(1808), Finished.
  const auto [messages, ended] = channel_messages();
  EXPECT_TRUE(ended);
  ASSERT_GE(messages.size(), 3u);
  const auto size = fs::file_size(*package);
  EXPECT_EQ(messages.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(messages.back(), (json{{"event", "Finished"}, {"data", json::object()}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    sum += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, size);

  // started_version runs the launcher under prefix, so this shows that the current link now leads
  // to the new tree.
  EXPECT_EQ(started_version(prefix), "1.0.4");
  EXPECT_EQ(fs::read_symlink(prefix / "lib/pelnor/current"), "versions/1.0.4");
  EXPECT_EQ(version_dirs(), std::vector<std::string>{"1.0.4"});  // the old one went after the swap
  EXPECT_TRUE(fs::exists(prefix / "lib/pelnor/versions/1.0.4/share/part-7"));
}

TEST_F(UpdaterTest, DownloadAndInstallAsTwoStepsAndTheUnhashedSignatureForm) {
  // The name comes from the plugin's own naming function, so it matches the file the updater
  // expects for 1.0.4 on this platform. The signature's trusted comment names it too.
  const auto name = wsh::plugins::package_file_name("pelnor", *wsh::SemVer::parse("1.0.4"), wsh::plugins::platform_key());
  const auto file = service->release_dir() / name;
  // The executable is a script that writes 1.0.4 into the file named by its first argument;
  // started_version reads the version back from that file.
  write_tar_gz(file, {{.path = "./pelnor", .content = "#!/bin/sh\nprintf 1.0.4 > \"$1\"\n", .mode = 0755}});
  auto signature = sign(file, key, name, /*legacy=*/true);
  ASSERT_TRUE(signature) << signature.error();
  write_manifest(service->release_dir(), "1.0.4", package_url(name), *signature);

  const auto found = check();
  ASSERT_TRUE(found.ok) << found.value;
  // Before any download there is nothing to install. The command must fail, and not with a text
  // the page would retry as a network failure.
  const auto early = call("install", {{"rid", found.value["rid"]}});
  EXPECT_FALSE(early.ok);
  EXPECT_FALSE(names_network(early.value.get<std::string>())) << early.value;

  // download fetches the package over channel 9 but must leave the installation untouched until
  // install is called with the same rid.
  const auto fetched = call("download", {{"onEvent", "__CHANNEL__:9"}, {"rid", found.value["rid"]}});
  ASSERT_TRUE(fetched.ok) << fetched.value;
  EXPECT_EQ(started_version(prefix), "1.0.3");  // nothing installed yet
  const auto installed = call("install", {{"rid", found.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(started_version(prefix), "1.0.4");
}

// A manifest equal to or older than the running 1.0.3, or one listing only another platform, gives
// a null result. Only the pre-release 1.0.4-rc.1 counts as newer.
TEST_F(UpdaterTest, NoNewerReleaseForThisPlatformIsNoUpdate) {
  struct Case {
    std::string version;
    std::string platform;
  } cases[] = {
      {"1.0.3", std::string(wsh::plugins::platform_key())},
      {"1.0.2", std::string(wsh::plugins::platform_key())},
      {"1.0.4-rc.1", std::string(wsh::plugins::platform_key())},  // 1.0.4-rc.1 > 1.0.3, still an update
      {"1.0.4", "windows-x86_64"},
  };
  for (const auto& c : cases) {
    json manifest = {{"version", c.version},
                     {"platforms", {{c.platform, {{"url", package_url("p.tar.gz")}, {"signature", "eA=="}}}}}};
    // Each case overwrites latest.json. The temporary stream is flushed and closed at the end of
    // the statement, before check requests it.
    std::ofstream(service->release_dir() / "latest.json") << manifest.dump();
    const auto found = check();
    ASSERT_TRUE(found.ok) << c.version << ": " << found.value;
    const bool update = c.version == "1.0.4-rc.1";
    // A null value means no update, and any other value means one was found.
    EXPECT_EQ(!found.value.is_null(), update) << c.version << " " << c.platform << ": " << found.value;
  }
}

// The manifest is not signed: whoever answers for the endpoint decides its
// shape. Nesting too deep to copy or print is refused before any value is
// built; the updater, and the page that checks at every start, carry on.
TEST_F(UpdaterTest, ADeeplyNestedManifestIsRefusedAndTheProcessLives) {
  // head is a valid manifest whose last member, "extra", is left open for the case's nested value;
  // each case appends the closing brace.
  const json entry = {{"url", package_url("p.tar.gz")}, {"signature", "eA=="}};
  const std::string head = R"({"version": "1.0.4", "platforms": {")" + std::string(wsh::plugins::platform_key()) +
                           "\": " + entry.dump() + R"(}, "extra": )";
  // Wraps a 0 in levels openers and as many closers; for example, nested(2, "[", "]") gives [[0]].
  const auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string what;
    std::string extra;
    bool refused;
  } cases[] = {
      {"300000 arrays", nested(300000, "[", "]"), true},
      {"100000 objects", nested(100000, R"({"a":)", "}"), true},
      {"32 levels", nested(32, "[", "]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = head + c.extra + "}";
    // Both refused bodies carry 600001 characters of nesting plus the head: 300000 "[" + "0" +
    // 300000 "]", or 100000 five-character openers + "0" + 100000 "}". Both stay below 1 MiB.
    ASSERT_LT(body.size(), 1u << 20);
    std::ofstream(service->release_dir() / "latest.json") << body;
    const auto found = check();
    if (c.refused) {
      // substr keeps the failure output short if the value turns out to be a large structure.
      ASSERT_FALSE(found.ok) << found.value.dump().substr(0, 200);
      const auto text = found.value.get<std::string>();
      EXPECT_NE(text.find("the update manifest nests arrays and objects deeper than"), std::string::npos) << text;
      // A malformed manifest is nothing the network mends, so its text must not read as a network
      // failure.
      EXPECT_FALSE(names_network(text)) << text;
    } else {
      ASSERT_TRUE(found.ok) << found.value;
      EXPECT_EQ(found.value["version"], "1.0.4");
      // Thirty-two levels are accepted, and the nested value is kept in rawJson.
      EXPECT_TRUE(found.value["rawJson"]["extra"].is_array());
    }
  }
}

// A page keeps the update its own last check found for as long as it lives:
// the card's stays installable however often the capsule checks meanwhile.
TEST_F(UpdaterTest, APagesUpdateOutlivesTheOtherPagesChecks) {
  auto package = release(work, "1.0.4", key, base_url, service->release_dir());
  ASSERT_TRUE(package) << package.error();

  // The overlay page's check gets its own rid, which is installed at the end.
  const auto card = check();
  ASSERT_TRUE(card.ok) << card.value;
  ASSERT_FALSE(card.value.is_null());
  // Each of the twelve checks from the sidebar-toggle page must find the update and must leave the
  // overlay's rid usable.
  for (int i = 0; i < 12; ++i) {  // six hours of the capsule's checks
    const auto polled = call("check", {{"timeout", 15000}}, "sidebar-toggle");
    ASSERT_TRUE(polled.ok) << polled.value;
    ASSERT_FALSE(polled.value.is_null());
  }
  const auto done = install(card);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(started_version(prefix), "1.0.4");
}

// Each case publishes something the updater must not install; the old
// version stays current and starts, nothing of the package is left behind,
// and the text is not one the page would retry.
TEST_F(UpdaterTest, RefusedPackagesLeaveTheOldVersionStartable) {
  const auto version = *wsh::SemVer::parse("1.0.4");
  const auto name = wsh::plugins::package_file_name("pelnor", version, wsh::plugins::platform_key());
  const std::string exe = "#!/bin/sh\nprintf 1.0.4 > \"$1\"\n";
  // A second key pair: a package signed with it must be refused even though its signature is well
  // formed.
  auto other_key = make_key_pair(work / "other-key");
  ASSERT_TRUE(other_key);

  // Writes a package of entries, signs it (with key, naming trusted) and announces it as 1.0.4.
  auto publish = [&](const std::vector<TarEntry>& entries, const KeyPair& with, const std::string& trusted) {
    const auto file = service->release_dir() / name;
    write_tar_gz(file, entries);
    auto signature = sign(file, with, trusted);
    ASSERT_TRUE(signature);
    write_manifest(service->release_dir(), "1.0.4", package_url(name), *signature);
  };
  // The smallest acceptable package: one executable script at the top level.
  const std::vector<TarEntry> good{{.path = "pelnor", .content = exe, .mode = 0755}};

  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string says;
  } cases[] = {
      {"wrong key", [&] { publish(good, *other_key, name); }, "signed with another key"},
      {"flipped byte",
       [&] {
         publish(good, key, name);
         // Flips the lowest bit of the byte at offset 20 after signing, so the file no longer
         // matches its signature. The put position is set again because get has moved it.
         std::fstream f(service->release_dir() / name, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(20);
         char c = 0;
         f.get(c);
         f.seekp(20);
         f.put(static_cast<char>(c ^ 0x01));
       },
       "does not verify"},
      {"replayed older package",
       [&] {
         // A genuine, correctly signed 1.0.2 package is announced as 1.0.5. Its signature's
         // trusted comment names the 1.0.2 file, so the updater must refuse it as not for the
         // announced name.
         auto older = release(work, "1.0.2", key, base_url, service->release_dir());
         ASSERT_TRUE(older);
         std::ifstream sig(older->string() + ".minisig");
         // Reads the whole signature file that the release tool left beside the package.
         const std::string text((std::istreambuf_iterator<char>(sig)), std::istreambuf_iterator<char>());
         write_manifest(service->release_dir(), "1.0.5", package_url(older->filename()), text);
       },
       "not for \"pelnor-1.0.5-"},
      {"entry with ..",
       [&] { publish({good[0], {.path = "share/../../escaped", .content = "x"}}, key, name); },
       "leaves its directory"},
      {"absolute path", [&] { publish({good[0], {.path = "/tmp/escaped", .content = "x"}}, key, name); },
       "absolute path"},
      {"link outside",
       [&] { publish({good[0], {.kind = TarEntry::Kind::Link, .path = "share/up", .target = "../../.."}}, key, name); },
       "link that points outside"},
      {"link outside, named like the network",
       [&] {
         // The entry has a network-like name, so the check that the text does not name the network
         // also covers an error that quotes the entry.
         publish({good[0], {.kind = TarEntry::Kind::Link, .path = "Downloads-fetch", .target = "/etc"}}, key, name);
       },
       "link that points outside"},
      {"device file", [&] { publish({good[0], {.kind = TarEntry::Kind::CharDevice, .path = "null"}}, key, name); },
       "device file"},
      {"fifo", [&] { publish({good[0], {.kind = TarEntry::Kind::Fifo, .path = "pipe"}}, key, name); },
       "FIFO"},
      {"hard link",
       [&] { publish({good[0], {.kind = TarEntry::Kind::HardLink, .path = "again", .target = "pelnor"}}, key, name); },
       "hard link"},
      {"no executable", [&] { publish({{.path = "readme", .content = "x"}}, key, name); }, "no executable"},
      {"not an archive",
       [&] {
         // 4096 bytes of 'z', correctly signed, so only the archive check can refuse it.
         std::ofstream(service->release_dir() / name) << std::string(4096, 'z');
         auto signature = sign(service->release_dir() / name, key, name);
         ASSERT_TRUE(signature);
         write_manifest(service->release_dir(), "1.0.4", package_url(name), *signature);
       },
       "not a valid archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty release directory, so nothing a previous case published, such
    // as the 1.0.2 package, can be served.
    for (const auto& e : fs::directory_iterator(service->release_dir())) fs::remove_all(e.path());
    c.prepare();
    const auto found = check();
    ASSERT_TRUE(found.ok) << found.value;
    // check must still find an update, because the refusal has to come at install time.
    ASSERT_FALSE(found.value.is_null());
    const auto done = install(found);
    ASSERT_FALSE(done.ok);
    const auto text = done.value.get<std::string>();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_FALSE(names_network(text)) << text;
    // After each refusal the old version still starts, it remains the only version directory, and
    // no entry reached work or prefix/lib.
    EXPECT_EQ(started_version(prefix), "1.0.3");
    EXPECT_EQ(version_dirs(), std::vector<std::string>{"1.0.3"});
    EXPECT_FALSE(fs::exists(work / "escaped"));
    EXPECT_FALSE(fs::exists(prefix / "lib/escaped"));
  }
}

// Until it restarts, the running 1.0.3 is offered any release above it; one
// below the version it has already installed must not replace that.
TEST_F(UpdaterTest, AnOlderReleaseDoesNotReplaceANewerInstalledOne) {
  // Installs 1.0.5 first while the process still runs as 1.0.3.
  auto newer = release(work, "1.0.5", key, base_url, service->release_dir(), 2);
  ASSERT_TRUE(newer) << newer.error();
  auto found = check();
  ASSERT_TRUE(found.ok) << found.value;
  const auto first = install(found);
  ASSERT_TRUE(first.ok) << first.value;

  for (const auto& e : fs::directory_iterator(service->release_dir())) fs::remove_all(e.path());
  auto older = release(work, "1.0.4", key, base_url, service->release_dir());
  ASSERT_TRUE(older) << older.error();
  // The running version is still 1.0.3, so check offers 1.0.4. The install must compare it with
  // the installed 1.0.5 and refuse.
  found = check();
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_EQ(found.value["version"], "1.0.4");
  const auto done = install(found);
  ASSERT_FALSE(done.ok);
  EXPECT_NE(done.value.get<std::string>().find("not newer than the installed version 1.0.5"), std::string::npos)
      << done.value;
  EXPECT_FALSE(names_network(done.value.get<std::string>())) << done.value;
  EXPECT_EQ(started_version(prefix), "1.0.5");
  EXPECT_EQ(version_dirs(), std::vector<std::string>{"1.0.5"});
  // share/part-1 is one of 1.0.5's two filler files, which shows the installed tree was left as it
  // was.
  EXPECT_TRUE(fs::exists(prefix / "lib/pelnor/versions/1.0.5/share/part-1"));
}

// Failures of the network say so; the page retries exactly these.
TEST_F(UpdaterTest, NetworkFailuresNameTheNetworkAndChangeNothing) {
  auto package = release(work, "1.0.4", key, base_url, service->release_dir());
  ASSERT_TRUE(package);

  // A download cut off half-way.
  std::ofstream(service->release_dir() / (package->filename().string() + ".cut")) << fs::file_size(*package) / 2;
  auto found = check();
  ASSERT_TRUE(found.ok) << found.value;
  auto done = install(found);
  ASSERT_FALSE(done.ok);
  EXPECT_TRUE(names_network(done.value.get<std::string>())) << done.value;
  EXPECT_EQ(started_version(prefix), "1.0.3");
  EXPECT_EQ(version_dirs(), std::vector<std::string>{"1.0.3"});

  // The connection closed without an answer, for the manifest and the package.
  service->set_down(true, /*close_connections=*/true);
  auto refused = check();
  auto refused_package = install(found);
  // The service is brought back before the assertions, so a failing ASSERT cannot leave it down
  // for later tests.
  service->set_down(false);
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(names_network(refused.value.get<std::string>())) << refused.value;
  ASSERT_FALSE(refused_package.ok);
  EXPECT_TRUE(names_network(refused_package.value.get<std::string>())) << refused_package.value;

  // Nothing listening, and a manifest slower than the time limit.
  auto port = unused_port();
  ASSERT_TRUE(port);
  start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor",
                "https://releases.pelnor.ru:" + std::to_string(*port) + "/desktop/latest.json");
  auto nothing = check();
  ASSERT_FALSE(nothing.ok);
  EXPECT_TRUE(names_network(nothing.value.get<std::string>())) << nothing.value;
  start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor", service->url("releases.pelnor.ru", "/slow?s=5"));
  // The 300 ms limit is below the slow endpoint's delay, so the check must run out of time.
  auto slow = call("check", {{"timeout", 300}});
  ASSERT_FALSE(slow.ok);
  EXPECT_TRUE(names_network(slow.value.get<std::string>())) << slow.value;

  // A server's refusal or a broken manifest is no network failure.
  start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor", service->url("releases.pelnor.ru", "/status/500"));
  auto status = check();
  ASSERT_FALSE(status.ok);
  EXPECT_FALSE(names_network(status.value.get<std::string>())) << status.value;
  start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor", service->url("releases.pelnor.ru", "/size/100"));
  auto broken = check();
  ASSERT_FALSE(broken.ok);
  EXPECT_FALSE(names_network(broken.value.get<std::string>())) << broken.value;
  EXPECT_EQ(started_version(prefix), "1.0.3");
}

// A copy that cannot replace itself says so before it transfers anything.
TEST_F(UpdaterTest, NotInstalledOrUnwritableFailsBeforeAnyTransfer) {
  auto package = release(work, "1.0.4", key, base_url, service->release_dir());
  ASSERT_TRUE(package);

  const auto before = package_requests();
  // An executable outside any installed tree can still check for updates, but install must refuse
  // with "not installed" before it requests the package.
  start_updater(work / "build/shell/src/pelnor", service->url("releases.pelnor.ru", "/desktop/latest.json"));
  auto found = check();
  ASSERT_TRUE(found.ok) << found.value;  // checking works from anywhere
  auto done = install(found);
  ASSERT_FALSE(done.ok);
  EXPECT_NE(done.value.get<std::string>().find("not installed"), std::string::npos) << done.value;
  EXPECT_FALSE(names_network(done.value.get<std::string>())) << done.value;
  // An unchanged count of package requests shows that nothing was transferred.
  EXPECT_EQ(package_requests(), before);

  start_updater(prefix / "lib/pelnor/versions/1.0.3/pelnor", service->url("releases.pelnor.ru", "/desktop/latest.json"));
  const auto lib = prefix / "lib/pelnor";
  bool mounted = false;
  // root writes despite mode bits, so it gets a bind mount remounted read-only. Others lose write
  // permission on lib/pelnor and its versions directory.
  if (::geteuid() == 0) {
    // root writes through any mode bits: a read-only mount of the installation instead.
    mounted = ::mount(lib.c_str(), lib.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              ::mount(nullptr, lib.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!mounted) GTEST_SKIP() << "cannot make a read-only mount here";
  } else {
    fs::permissions(lib, fs::perms(0555));
    fs::permissions(lib / "versions", fs::perms(0555));
  }
  found = check();
  ASSERT_TRUE(found.ok) << found.value;
  done = install(found);
  // The mount and permissions are restored before asserting, so TearDown can remove the tree even
  // when an assertion below fails. MNT_DETACH unmounts even while the mount is busy.
  if (mounted) ::umount2(lib.c_str(), MNT_DETACH);
  fs::permissions(lib, fs::perms(0755));
  fs::permissions(lib / "versions", fs::perms(0755));
  ASSERT_FALSE(done.ok);
  EXPECT_NE(done.value.get<std::string>().find("cannot change the installation"), std::string::npos) << done.value;
  EXPECT_FALSE(names_network(done.value.get<std::string>())) << done.value;
  EXPECT_EQ(package_requests(), before);
  EXPECT_EQ(started_version(prefix), "1.0.3");
}

}  // namespace
}  // namespace pelnor::test
