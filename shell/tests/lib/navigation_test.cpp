/*
 * Checks the URL policy for the content webview: host_matches, allow_in_webview,
 * is_metrika_request, and the navigation and new-window handlers that apply them. One table gives
 * each URL's expected answers: whether content may load it, whether it counts as an analytics
 * request, and whether a gestured navigation sends it to the system's default handler. Both
 * handlers are run with and without a gesture, then the URLs the backend's opener received are
 * compared. Opening outside happens on separate threads, so the checks poll against a deadline.
 */
#include "lib/navigation.hpp"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "lib/content_handlers.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// A host matches when it equals the domain or ends with a dot followed by it. Comparison is
// byte-exact, so upper case, a trailing dot and a host shorter than the domain all fail.
TEST(HostMatchesTest, ExactOrDotSeparatedSuffixOnly) {
  EXPECT_TRUE(host_matches("pelnor.ru", "pelnor.ru"));
  EXPECT_TRUE(host_matches("a.b.pelnor.ru", "pelnor.ru"));
  EXPECT_FALSE(host_matches("evilpelnor.ru", "pelnor.ru"));
  EXPECT_FALSE(host_matches(".pelnor.ru.", "pelnor.ru"));
  EXPECT_FALSE(host_matches("pelnor.ru", "www.pelnor.ru"));
  EXPECT_FALSE(host_matches("PELNOR.RU", "pelnor.ru")) << "no case folding of its own";
  EXPECT_FALSE(host_matches("", "pelnor.ru"));
  // A leading dot passes because the host itself ends with the dot-prefixed domain.
  EXPECT_TRUE(host_matches(".pelnor.ru", "pelnor.ru"));
}

// What each handler does with one URL in the content webview.
enum class Outside { No, Yes };
struct PolicyCase {
  const char* url;
  bool inside;  // allow_in_webview
  // Whether is_metrika_request treats the URL as an analytics request.
  bool metrika;
  Outside outside;  // handed to the default handler by both handlers
};

// With the compiled default settings: home host pelnor.ru, the sign-in
// list and the analytics prefix of shell/config/settings.cmake.
const PolicyCase kPolicy[] = {
    {"about:blank", true, false, Outside::No},
    {"about:blank#x", false, false, Outside::No},
    {"about:srcdoc", false, false, Outside::No},
    {"https://pelnor.ru/", true, false, Outside::No},
    {"https://PELNOR.RU/Feed", true, false, Outside::No},
    {"https://www.pelnor.ru/a?b#c", true, false, Outside::No},
    {"https://pelnor.ru:8443/", true, false, Outside::No},
    {"http://pelnor.ru/", false, false, Outside::Yes},
    {"https://evilpelnor.ru/", false, false, Outside::Yes},
    {"https://pelnor.ru.evil.test/", false, false, Outside::Yes},
    {"https://pelnor.ru./", false, false, Outside::Yes},
    {"https://pelnor.ru@evil.test/", false, false, Outside::Yes},
    {"https://evil.test@pelnor.ru/", true, false, Outside::No},
    {"https://evil.test\\@pelnor.ru/", false, false, Outside::Yes},
    {"https://pelnor.ru\\@evil.test/", true, false, Outside::No},
    {"https://xn--pelnor-9ya.ru/", false, false, Outside::Yes},
    {"https://127.0.0.1/", false, false, Outside::Yes},
    {"https://id.pelnor.ru/login", true, false, Outside::No},
    {"https://accounts.google.com/o/oauth2/auth", true, false, Outside::No},
    {"https://eu.accounts.google.com/", true, false, Outside::No},
    {"https://google.com/", false, false, Outside::Yes},
    {"https://vk.com/", true, false, Outside::No},
    {"https://m.vk.com/", true, false, Outside::No},
    {"https://notvk.com/", false, false, Outside::Yes},
    {"https://passport.yandex.ru/auth", true, false, Outside::No},
    {"https://yandex.ru/", false, false, Outside::Yes},
    {"https://appleid.apple.com/", true, false, Outside::No},
    {"http://accounts.google.com/", false, false, Outside::Yes},
    {"https://mc.yandex.ru/metrika/tag.js", false, true, Outside::No},
    {"https://mc.yandex.com/metrika/", false, true, Outside::No},
    {"http://mc.yandex.by:81/metrika/watch?x=1", false, true, Outside::No},
    {"https://mc.yandex.ru/metrika", false, false, Outside::Yes},
    {"https://mc.yandex.ru/watch/1", false, false, Outside::Yes},
    {"https://xmc.yandex.ru/metrika/", false, false, Outside::Yes},
    {"wss://mc.yandex.ru/metrika/", false, true, Outside::No},
    {"mailto:support@pelnor.ru", false, false, Outside::Yes},
    {"tel:+78000000000", false, false, Outside::Yes},
    {"javascript:alert(1)", false, false, Outside::No},
    {"data:text/html,<b>x</b>", false, false, Outside::No},
    {"file:///etc/passwd", false, false, Outside::No},
    {"blob:https://pelnor.ru/0b6c", false, false, Outside::No},
    {"pelnor-app://localhost/", false, false, Outside::No},
    {"ftp://pelnor.ru/", false, false, Outside::No},
    {"intent://pelnor.ru#Intent;end", false, false, Outside::No},
};

class NavigationPolicyTest : public AppTest {};

// Rows neither allowed nor sent outside, such as javascript:, data:, file:, blob:, ftp: and
// analytics requests, are simply refused; mailto: and tel: go to the default handler. Expected
// answers follow the parsed host: text before "@" is user info, and a backslash ends the host as a
// slash would.
TEST_F(NavigationPolicyTest, TableOfUrls) {
  std::vector<std::string> expected_outside;
  for (const auto& c : kPolicy) {
    auto url = wsh::url::parse(c.url);
    // Every row must parse, so each one exercises the policy and not the parser's errors.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(allow_in_webview(*url), c.inside) << c.url;
    EXPECT_EQ(is_metrika_request(*url), c.metrika) << c.url;
    // With or without the user's gesture the same answers; only a gesture
    // opens anything outside (a page's iframe, timer or script never does).
    for (const wsh::NavigationCause cause : {wsh::NavigationCause{false}, wsh::NavigationCause{true}}) {
      EXPECT_EQ(handle_content_navigation(app, *url, cause), c.inside) << c.url;
      // A new window is allowed exactly when the same URL may load inside; every other URL is
      // denied.
      EXPECT_EQ(handle_content_new_window(app, *url, {}, cause),
                c.inside ? wsh::NewWindowResponse::Allow : wsh::NewWindowResponse::Deny)
          << c.url;
    }
    if (c.outside == Outside::Yes) {
      // Once by each handler, for the gesture.
      expected_outside.push_back(url->href());
      expected_outside.push_back(url->href());
    }
  }
  // The openers run on threads of their own; wait for the ones expected,
  // then give any unexpected one a moment to show up.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (backend->opened_urls().size() < expected_outside.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // The extra wait gives a stray opener call time to land before the exact comparison.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(backend->opened_urls(), UnorderedElementsAreArray(expected_outside));
}

TEST_F(NavigationPolicyTest, OpensOutsideOnAThreadOfItsOwnWithoutWaiting) {
  backend->hold_opener();  // the system's handler takes its time
  auto url = wsh::url::parse("https://other.test/page");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(handle_content_navigation(app, *url, {.user_gesture = true}));
  // The handler returns without waiting for the held opener.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_THAT(backend->opened_urls(), IsEmpty());
  backend->release_opener();
  ASSERT_TRUE(backend->wait_for_call("open_with_default_handler - https://other.test/page", 10s));
  ASSERT_EQ(backend->opener_threads().size(), 1u);
  // The opener ran on a thread other than the test's own.
  EXPECT_NE(backend->opener_threads()[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace pelnor::test
