// The browser tests (web/tests/browser/context_script.test.ts) run the desktop
// context script filled in from the template file and the cases of
// desktop_context_cases.json by the rule below. This holds the shell's own
// script to exactly that text, so what the browser runs is what ships.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/identity.hpp"
#include "lib/settings.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

const std::filesystem::path kRepo = std::filesystem::path(__FILE__).parent_path() / "../../..";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each placeholder is there once; the home host goes in first.
std::string fill_in(std::string text, const std::string& home_host_json, const std::string& context_json) {
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"PELNOR_HOME_HOST_JSON", home_host_json},
                                          std::pair<std::string, std::string>{"PELNOR_CONTEXT_JSON", context_json}}) {
    const auto at = text.find(placeholder);
    EXPECT_NE(at, std::string::npos) << placeholder;
    EXPECT_EQ(text.find(placeholder, at + 1), std::string::npos) << placeholder;
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Where two texts part, with a little of each; the whole script twice would
// bury it.
std::string where_they_differ(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const auto from = at < 40 ? 0 : at - 40;
  return "they part at byte " + std::to_string(at) + "\n  shell: ..." + got.substr(from, 120) +
         "\n  rule:  ..." + want.substr(from, 120);
}

class DesktopContextFillTest : public AppTest {};

TEST_F(DesktopContextFillTest, ScriptIsTheTemplateFilledInWithTheBrowserTestsCases) {
  const auto fixture = nlohmann::json::parse(read_all(kRepo / "web/tests/browser/fixtures/desktop_context_cases.json"));
  if (fixture["homeUrl"].get<std::string>() != settings::HOME_URL ||
      fixture["homeHost"].get<std::string>() != settings::HOME_HOST)
    GTEST_SKIP() << "built for another home page than the browser tests' cases";
  const std::string template_text = read_all(kRepo / "shell/src/lib/desktop_context.js");
  ASSERT_FALSE(template_text.empty());
  ASSERT_FALSE(fixture["cases"].empty());

  for (const auto& c : fixture["cases"]) {
    const std::string id = c["installationId"];
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "installation-id", std::ios::binary | std::ios::trunc) << id;

    auto script = desktop_context_script(app);
    ASSERT_TRUE(script) << script.error();
    const auto expected = fill_in(template_text, nlohmann::json(fixture["homeHost"]).dump(), c["context"]);
    EXPECT_TRUE(*script == expected) << "installation id " << id << ": " << where_they_differ(*script, expected);
  }
}

}  // namespace
}  // namespace pelnor::test
