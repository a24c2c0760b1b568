// The rule of app webviews: app pages load, the user's web links go to the
// system's handler, everything else stays out.
#include <gtest/gtest.h>

#include "wsh/gtk/app_navigation.hpp"

namespace wsh::gtk {
namespace {

TEST(AppNavigation, OnlyAppPagesLoad) {
  struct Case {
    const char* uri;
    bool clicked;
    AppNavigation expected;
  } cases[] = {
      {"pelnor-app://localhost/", false, AppNavigation::Load},
      {"pelnor-app://localhost/update-overlay", true, AppNavigation::Load},
      {"https://pelnor.ru/", false, AppNavigation::Refuse},  // a script, a dropped link, a redirect
      {"https://pelnor.ru/", true, AppNavigation::OpenWithDefaultHandler},
      {"http://example.test/", true, AppNavigation::OpenWithDefaultHandler},
      {"mailto:a@pelnor.ru", true, AppNavigation::OpenWithDefaultHandler},
      {"tel:+70000000000", false, AppNavigation::Refuse},
      {"about:blank", true, AppNavigation::Refuse},
      {"data:text/html,x", true, AppNavigation::Refuse},
      {"javascript:alert(1)", true, AppNavigation::Refuse},
      {"file:///etc/passwd", true, AppNavigation::Refuse},
      {"blob:pelnor-app://localhost/1", false, AppNavigation::Refuse},
      {"PELNOR-APP://localhost/", false, AppNavigation::Load},  // schemes are case-blind
      {"not a url", true, AppNavigation::Refuse},
      {"", false, AppNavigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(app_navigation(c.uri, c.clicked), c.expected) << c.uri << " " << c.clicked;
}

}  // namespace
}  // namespace wsh::gtk
