/*
 * Tests the handlers attached to the "content" webview, driven through the AppTest harness with a
 * fake backend and a hand-advanced runtime clock. A download request opens a save dialog, and the
 * chosen path becomes the destination. Each page-load start advances NavigationState's generation,
 * tells the control webview whether the page is a sign-in host, and arms a watchdog. A home-host
 * finish also advances the generation, hands over from splash to main and schedules layout. The
 * watchdog probes the home URL only if no newer generation arrived, so tests track the generation
 * by counting starts and home finishes.
 */
#include "lib/content_handlers.hpp"

#include <chrono>

#include <gmock/gmock.h>

#include "lib/settings.hpp"
#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records a failure that names the text when it does not parse, so a mistyped test URL is reported
// next to its input.
wsh::url::Url url_of(std::string_view text) {
  auto url = wsh::url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

class ContentHandlersTest : public AppTest {
 protected:
  // Each call builds a fresh Webview handle for the "content" label, the same label the real
  // handlers are installed on.
  void load(std::string_view url, wsh::PageLoadPhase phase) {
    handle_content_page_load(app, wsh::Webview(app.core(), "content"), url_of(url), phase);
  }
  // The counter is 0 at the start of every test, and each call reports the value left by the loads
  // made so far.
  std::uint64_t generation() const { return app.state<NavigationState>().generation.load(); }
  // Payloads of every "pelnor:force-control-open" event the "sidebar-toggle" webview has received,
  // in order; callers slice off earlier ones by count.
  std::vector<std::string> control_events() const {
    return page_events("sidebar-toggle", "pelnor:force-control-open");
  }
};

// The result is the last path component, kept only when it is valid UTF-8, with C0, DEL and C1
// controls removed and then leading dots stripped. An empty result falls back to "download".
// Controls go first, so "\x01.ssh" loses the control, the dot becomes leading, and the result is
// "ssh". In "\x1b[31m.evil" only the escape byte goes, because '[' is no dot.
TEST(SuggestedDownloadNameTest, LastUtf8ComponentWithoutControlsOrLeadingDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Downloads/report.pdf", "report.pdf"},
      {"/tmp/отчёт 2024.xlsx", "отчёт 2024.xlsx"},
      {"report", "report"},
      {"/tmp/report.tar.gz", "report.tar.gz"},
      {"/tmp/\xff\xfe.bin", "download"},
      {"/tmp/\xc0\xaf", "download"},      // overlong form
      {"/tmp/\xed\xa0\x80", "download"},  // surrogate
      {"/tmp/", "download"},
      {"/tmp/..", "download"},
      {"", "download"},
      {"/", "download"},
      // No hidden file by a server's say, and no control characters.
      {"/home/u/Downloads/.bashrc", "bashrc"},
      {"/tmp/...profile", "profile"},
      {"/tmp/.", "download"},
      {"/tmp/...", "download"},
      {"/tmp/a\nb\tc\x7f.txt", "abc.txt"},
      {"/tmp/\x1b[31m.evil", "[31m.evil"},
      {"/tmp/\x01.ssh", "ssh"},                       // a control in front of a dot
      {"/tmp/\r\n", "download"},
      {"/tmp/name\xc2\x85\xc2\x9f.txt", "name.txt"},  // C1 controls
      {"/tmp/caf\xc3\xa9\xc2\xa0.txt", "caf\xc3\xa9\xc2\xa0.txt"},  // no-break space is no control
  };
  // The path is streamed into the failure message so a failing row is identified.
  for (const auto& [path, name] : cases) EXPECT_EQ(suggested_download_name(path), name) << path;
}

// With "main" present, the dialog is parented to it. The title is fixed, and the suggestion comes
// from the requested path's last component, not from the URL.
TEST_F(ContentHandlersTest, DownloadAsksWhereToSaveAttachedToMain) {
  make_main_window();
  wsh::DownloadRequested requested{"https://pelnor.ru/files/1", "/home/u/Downloads/Счёт.pdf"};
  backend->set_save_dialog_answer("/home/u/Documents/invoice.pdf");
  // A null finished pointer selects the request branch; an accepted dialog overwrites destination
  // and returns true.
  EXPECT_TRUE(handle_content_download(app, wsh::Webview(app.core(), "content"), &requested, nullptr));
  EXPECT_EQ(requested.destination, "/home/u/Documents/invoice.pdf");
  const auto dialogs = backend->save_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& dialog = dialogs[0];
  EXPECT_EQ(dialog.title, "Сохранить файл");
  EXPECT_EQ(dialog.suggested_name, "Счёт.pdf");
  EXPECT_EQ(dialog.parent_window, "main");

  // Cancelled: refused, destination untouched.
  backend->set_save_dialog_answer(std::nullopt);
  // The path's name is not valid UTF-8, so the suggestion falls back to "download".
  wsh::DownloadRequested second{"https://other.test/x", "/tmp/\xff.bin"};
  // A cancelled dialog returns false and leaves the destination exactly as requested.
  EXPECT_FALSE(handle_content_download(app, wsh::Webview(app.core(), "content"), &second, nullptr));
  EXPECT_EQ(second.destination, "/tmp/\xff.bin");
  // Dialogs accumulate in the backend, so index 1 is the one this second request opened.
  EXPECT_EQ(backend->save_dialogs()[1].suggested_name, "download");

  // A finished download is only acknowledged.
  wsh::DownloadFinished finished{"https://pelnor.ru/files/1", "/tmp/x", true};
  // A null request with a finished event returns true without a dialog, so the count stays at 2.
  EXPECT_TRUE(handle_content_download(app, wsh::Webview(app.core(), "content"), nullptr, &finished));
  EXPECT_EQ(backend->save_dialogs().size(), 2u);
}

// No make_main_window here, so there is no "main" window: the dialog has no parent, but the
// download still proceeds.
TEST_F(ContentHandlersTest, DownloadFromAWebviewWithoutWindowIsUnattached) {
  wsh::DownloadRequested requested{"https://pelnor.ru/f", "/tmp/f.txt"};
  backend->set_save_dialog_answer("/tmp/g.txt");
  EXPECT_TRUE(handle_content_download(app, wsh::Webview(app.core(), "content"), &requested, nullptr));
  EXPECT_EQ(backend->save_dialogs().at(0).parent_window, std::nullopt);
}

// Load started: the control capsule hears whether the page is on a sign-in
// host, for home and sign-in pages only; every start advances generation.
TEST_F(ContentHandlersTest, LoadStartedTellsTheControlCapsule) {
  // make_main_window also creates "sidebar-toggle", which the loop asserts before each load.
  make_main_window();
  struct Case {
    const char* url;
    std::vector<std::string> events;
  };
  // "true" for sign-in hosts and their subdomains, "false" for the home host and its subdomains,
  // and no event otherwise. "evilpelnor.ru" ends with the home host's name but is not a subdomain,
  // so host matching must stop at a dot boundary.
  const Case cases[] = {
      {"https://pelnor.ru/", {"false"}},
      {"https://www.pelnor.ru/feed", {"false"}},
      {"https://id.pelnor.ru/login", {"true"}},
      {"https://sub.id.pelnor.ru/", {"true"}},
      {"https://id.vk.com/auth", {"true"}},
      {"https://m.vk.com/", {"true"}},
      {"http://pelnor.ru/", {"false"}},  // the scheme is not looked at here
      {"about:blank", {}},
      {"https://other.test/", {}},
      {"https://evilpelnor.ru/", {}},
  };
  // Every start advances the generation by one, whatever the host, including rows that send no
  // event.
  std::uint64_t expected_generation = 0;
  for (const auto& c : cases) {
    backend->clear_calls();
    ASSERT_TRUE(backend->webview("sidebar-toggle"));
    // Events are counted before the load so that only this load's payloads are compared.
    const auto before = control_events().size();
    load(c.url, wsh::PageLoadPhase::Started);
    EXPECT_EQ(generation(), ++expected_generation) << c.url;
    auto events = control_events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(events, c.events) << c.url;
  }
  // With the control webview gone, the start still advances the generation, and no event is sent
  // or failure reported.
  backend->remove_webview("sidebar-toggle");
  load("https://id.pelnor.ru/", wsh::PageLoadPhase::Started);  // skipped quietly
  EXPECT_EQ(generation(), expected_generation + 1);
}

// Load finished, by where the page is and which windows exist.
struct FinishedCase {
  const char* name;
  const char* url;
  bool splash;
  bool main;
  bool offline;
  std::uint64_t generation;            // after the event, from 0
  std::vector<std::string> actions;    // what the handler asks for at once
  // Whether a layout pass, seen as a "window_inner_size main" query, runs within one second after
  // the finish.
  bool layout_scheduled;
};

// Prints only the row's name so a failure names the case instead of dumping the struct's bytes.
void PrintTo(const FinishedCase& c, std::ostream* os) { *os << c.name; }

class LoadFinishedTest : public ContentHandlersTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(LoadFinishedTest, Table) {
  const auto& c = GetParam();
  // Without main, the overlay is still added under another window so its hide call can be
  // observed.
  if (c.main) make_main_window();
  else backend->add_webview("network-overlay", "elsewhere");
  if (c.splash) backend->add_window("splash");
  // Set before the load: an offline flag keeps the network overlay shown, so no webview_hide is
  // asked for.
  app.state<ConnectionState>().is_offline = c.offline;

  load(c.url, wsh::PageLoadPhase::Finished);
  EXPECT_EQ(generation(), c.generation);
  EXPECT_EQ(backend->actions(), c.actions);
  // Clears the immediate calls so the check below sees only what timers do in the next second.
  backend->clear_calls();
  // One second covers every pass of the scheduled layout sync, which ends at 320 ms.
  runtime->advance(1s);
  EXPECT_EQ(!backend->calls_starting("window_inner_size main").empty(), c.layout_scheduled);
  EXPECT_EQ(runtime->sleeping(), 0u) << "a finished load arms no watchdog";
}

// A home-host finish advances the generation from 0 to 1, which makes any pending watchdog stand
// down. With splash it shows and focuses main, closes splash and hides the overlay, in that order.
// Other hosts leave the generation and every window untouched.
INSTANTIATE_TEST_SUITE_P(
    Pages, LoadFinishedTest,
    ::testing::Values(
        FinishedCase{"home_hands_over_from_splash", "https://pelnor.ru/", true, true, false, 1,
                     {"window_show main", "window_set_focus main", "window_close splash", "webview_hide network-overlay"},
                     true},
        FinishedCase{"subdomain_counts_as_home", "https://www.pelnor.ru/x", true, true, false, 1,
                     {"window_show main", "window_set_focus main", "window_close splash", "webview_hide network-overlay"},
                     true},
        FinishedCase{"home_without_splash_only_lays_out", "https://pelnor.ru/", false, true, false, 1,
                     {"webview_hide network-overlay"}, true},
        FinishedCase{"home_while_offline_keeps_overlay", "https://pelnor.ru/", false, true, true, 1, {}, true},
        FinishedCase{"splash_without_main_still_closes", "https://pelnor.ru/", true, false, false, 1,
                     {"window_close splash", "webview_hide network-overlay"}, false},
        FinishedCase{"sign_in_host_changes_nothing", "https://id.vk.com/", true, true, false, 0, {}, false},
        FinishedCase{"about_blank_changes_nothing", "about:blank", true, true, false, 0, {}, false},
        FinishedCase{"other_host_changes_nothing", "https://evilpelnor.ru/", true, true, false, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every operation is made to fail, yet all four are still attempted in order: each failure is
// dropped and the sequence goes on.
TEST_F(ContentHandlersTest, LoadFinishedDropsEveryFailure) {
  make_main_window();
  backend->add_window("splash");
  for (const char* op : {"window_show", "window_set_focus", "window_close", "webview_hide"}) backend->fail(op, "", "no");
  load("https://pelnor.ru/", wsh::PageLoadPhase::Finished);
  EXPECT_EQ(backend->actions(), (std::vector<std::string>{"window_show main", "window_set_focus main",
                                                          "window_close splash", "webview_hide network-overlay"}));
}

// The watchdog fires exactly 22 s after the start, as the 1 ns split shows. A failed probe of the
// home URL sets the offline flag, sends "offline" to the overlay, and shows it.
TEST_F(ContentHandlersTest, WatchdogMarksLostWhenTheLoadStallsAndTheProbeFails) {
  make_main_window();
  load("https://pelnor.ru/", wsh::PageLoadPhase::Started);
  // Queues the outcome of the next probe; false means the home URL is unreachable.
  script_probes({false});
  runtime->advance(22s - 1ns);
  EXPECT_EQ(probes_made(), 0u);
  runtime->advance(1ns);
  EXPECT_EQ(probed_urls(), std::vector<std::string>{std::string(settings::HOME_URL)});
  EXPECT_TRUE(app.state<ConnectionState>().is_offline);
  EXPECT_THAT(page_events("network-overlay", "pelnor:network-state"), ElementsAre("\"offline\""));
  EXPECT_THAT(backend->calls_starting("webview_show network-overlay"), ElementsAre("webview_show network-overlay"));
}

// Each watchdog keeps the generation of its start. The second start at 10 s advances it, so the
// first watchdog, firing at 22 s, finds a newer generation and does nothing. The second watchdog
// fires at 10 + 22 = 32 s, which is the later advance.
TEST_F(ContentHandlersTest, WatchdogActsOnlyForTheLatestGeneration) {
  make_main_window();
  // Two starts in a row: only the second one's watchdog probes.
  load("https://pelnor.ru/", wsh::PageLoadPhase::Started);
  runtime->advance(10s);
  load("https://pelnor.ru/feed", wsh::PageLoadPhase::Started);
  script_probes({false});
  runtime->advance(12s);
  EXPECT_EQ(probes_made(), 0u) << "the first watchdog saw a newer generation";
  runtime->advance(10s);
  EXPECT_EQ(probes_made(), 1u);

  // A start followed by a home page finishing: nothing.
  load("https://pelnor.ru/", wsh::PageLoadPhase::Started);
  load("https://pelnor.ru/", wsh::PageLoadPhase::Finished);
  runtime->advance(30s);
  EXPECT_EQ(probes_made(), 1u);

  // A sign-in page off the home host finishing leaves the generation, so
  // its watchdog probes; a reachable service is left alone. (The service's
  // own sign-in host is a home subdomain: its finish does count.)
  app.state<ConnectionState>().is_offline = false;
  // This sign-in host is outside the home domain, so its finish leaves the generation and the
  // watchdog probes; a successful probe leaves the offline flag false.
  load("https://id.vk.com/", wsh::PageLoadPhase::Started);
  load("https://id.vk.com/", wsh::PageLoadPhase::Finished);
  script_probes({true});
  runtime->advance(22s);
  EXPECT_EQ(probes_made(), 2u);
  EXPECT_FALSE(app.state<ConnectionState>().is_offline);
}

// The offline state is stored, not compared: the event goes out even though the flag was already
// true.
TEST_F(ContentHandlersTest, WatchdogResendsOfflineAndSkipsWithoutMain) {
  make_main_window();
  app.state<ConnectionState>().is_offline = true;
  load("https://pelnor.ru/", wsh::PageLoadPhase::Started);
  script_probes({false});
  runtime->advance(22s);
  EXPECT_THAT(page_events("network-overlay", "pelnor:network-state"), ElementsAre("\"offline\""))
      << "stored, not swapped: sent although the flag was already set";

  load("https://pelnor.ru/", wsh::PageLoadPhase::Started);
  // Main disappears before the watchdog fires, so it makes no probe and leaves no timer behind;
  // the probe count is still 1 from earlier.
  backend->remove_window("main");
  runtime->advance(22s);
  EXPECT_EQ(probes_made(), 1u);
  EXPECT_EQ(runtime->sleeping(), 0u);
}

// open_main_window installs the handlers in the "content" webview's description; calling them
// directly must reach this same app's state.
TEST_F(ContentHandlersTest, InstalledHandlersAreWiredToTheApplication) {
  // The handlers open_main_window gives "content" reach this application.
  ASSERT_TRUE(call("open_main_window", {{"url", std::string(settings::HOME_URL)}}).ok);
  const auto desc = backend->webview("content")->desc;
  desc.on_page_load(wsh::Webview(app.core(), "content"), url_of("https://id.pelnor.ru/"), wsh::PageLoadPhase::Started);
  EXPECT_EQ(generation(), 1u);
  EXPECT_THAT(control_events(), ElementsAre("true"));
  // Navigation to a metrics host is refused even with a user gesture, while the service's own host
  // is allowed.
  EXPECT_FALSE(desc.on_navigation(url_of("https://mc.yandex.ru/metrika/x"), {.user_gesture = true}));
  EXPECT_TRUE(desc.on_navigation(url_of("https://vk.com/"), {}));
  // A javascript: URL never opens a new window, gesture or not.
  EXPECT_EQ(desc.on_new_window(url_of("javascript:void(0)"), {}, {.user_gesture = true}),
            wsh::NewWindowResponse::Deny);
  wsh::DownloadRequested requested{"https://pelnor.ru/f", "/tmp/f"};
  // No save path is chosen, so the handler refuses, yet the dialog was still opened and parented
  // to "main".
  EXPECT_FALSE(desc.on_download(wsh::Webview(app.core(), "content"), &requested, nullptr));
  EXPECT_EQ(backend->save_dialogs().at(0).parent_window, "main");
}

}  // namespace
}  // namespace pelnor::test
