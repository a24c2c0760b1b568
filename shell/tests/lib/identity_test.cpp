/*
 * Tests the installation id and what is built from it. get_installation_id reads the id file in
 * the app data directory and trims white space; when the file is missing, blank or not UTF-8, it
 * writes "plnr-desktop-<ms>-<pid>" from a clock that tests can replace. set_desktop_cookies and
 * desktop_context_script both start by getting the id, so its failures come back from them
 * unchanged. TearDown restores the clock so a replacement never leaks into later tests.
 * script_structure_error is a small tokenizer that checks the generated script's shape.
 */
#include "lib/identity.hpp"

#include <unistd.h>

#include <fstream>
#include <regex>

#include <gmock/gmock.h>

#include "lib/settings.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Does no error check: a missing or unreadable file reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates parent directories first and writes the bytes as given, with no newline added.
void write_all(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class IdentityTest : public AppTest {
 protected:
  // The clock is reset before the base teardown so that no test inherits a replaced clock.
  void TearDown() override {
    pelnor::testing::replace_identity_clock(nullptr);
    AppTest::TearDown();
  }
  std::filesystem::path id_file() const { return data_dir / "installation-id"; }
};

// Trimming removes ASCII and Unicode white space at both ends. The file is compared afterwards
// byte for byte, so reading never rewrites it in trimmed form.
TEST_F(IdentityTest, ReadsTheIdTrimmedAndLeavesTheFileAlone) {
  const struct {
    std::string content;
    std::string id;
  } cases[] = {
      {"plnr-desktop-1-2", "plnr-desktop-1-2"},
      {"  custom id from an older build \n", "custom id from an older build"},
      {"\t\r\nid\n\n", "id"},
      // Unicode white space: no-break space, ideographic space, line separator.
      {"\xc2\xa0\xe3\x80\x80id\xe2\x80\xa8", "id"},
      {"ид устройства", "ид устройства"},
  };
  for (const auto& c : cases) {
    write_all(id_file(), c.content);
    EXPECT_EQ(get_installation_id(app), c.id) << c.content;
    EXPECT_EQ(read_all(id_file()), c.content);
  }
}

TEST_F(IdentityTest, MakesANewIdWhenTheFileIsMissingBlankOrNotUtf8) {
  const std::regex generated("plnr-desktop-[0-9]+-[0-9]+");
  // A null entry means no file at all; the other entries are blank or not valid UTF-8, and each
  // must produce a freshly generated id.
  for (const char* content : {static_cast<const char*>(nullptr), "", "  \n\t ", "\xff\xfe\x00i\x00" "d", "id\xc0\x80"}) {
    std::filesystem::remove(id_file());
    if (content) write_all(id_file(), content);
    auto id = get_installation_id(app);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, generated)) << *id;
    // The new id is written alone, with no newline, and a second call reads it back instead of
    // generating again.
    EXPECT_EQ(read_all(id_file()), *id) << "the id alone, without a newline";
    // Read back, not made again.
    EXPECT_EQ(get_installation_id(app), *id);
  }
}

// 1234567 s plus 999999999 ns is 1234567999.999999 ms, and the id uses 1234567999, so the value is
// truncated.
TEST_F(IdentityTest, GeneratedIdIsMillisecondsAndProcessId) {
  // 1234567 s and 999999999 ns: the milliseconds are truncated, not rounded.
  pelnor::testing::replace_identity_clock(
      [] { return std::chrono::system_clock::time_point(1234567s + 999999999ns); });
  EXPECT_EQ(get_installation_id(app), "plnr-desktop-1234567999-" + std::to_string(::getpid()));

  // The file is removed so that the new clock is actually used; the epoch itself yields 0.
  std::filesystem::remove(id_file());
  pelnor::testing::replace_identity_clock([] { return std::chrono::system_clock::time_point(); });
  EXPECT_EQ(get_installation_id(app), "plnr-desktop-0-" + std::to_string(::getpid()));
}

// A time before the epoch fails after the data directory is made, and no id file is written.
TEST_F(IdentityTest, ClockBeforeTheEpochFailsAfterMakingTheDirectory) {
  pelnor::testing::replace_identity_clock([] { return std::chrono::system_clock::time_point(-1ms); });
  auto id = get_installation_id(app);
  EXPECT_FALSE(id);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  EXPECT_FALSE(std::filesystem::exists(id_file()));
}

TEST_F(IdentityTest, FailuresGiveNoId) {
  // The file's place is taken by a directory: it can be neither read nor
  // written, so no id is returned.
  std::filesystem::create_directories(id_file());
  // With a directory in the file's place, the error text mentions "directory".
  auto unwritable = get_installation_id(app);
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error(), HasSubstr("directory"));

  // The data directory cannot be made: a file stands where a parent should be.
  std::filesystem::remove_all(data_dir);
  // A plain file where a parent directory should be makes directory creation fail, so no id is
  // produced.
  write_all(data_dir.parent_path() / "blocker", "x");
  backend->set_app_data_dir(data_dir.parent_path() / "blocker" / "com.pelnor.desktop");
  EXPECT_FALSE(get_installation_id(app));

  // A failure to find the data directory is returned unchanged, message and all.
  backend->set_app_data_dir(wsh::fail("no home directory"));
  EXPECT_EQ(get_installation_id(app), wsh::Result<std::string>(wsh::fail("no home directory")));
}

// The id file's trailing newline is trimmed before it becomes a cookie value.
TEST_F(IdentityTest, SetsTheFiveCookiesInOrder) {
  make_main_window();
  write_all(id_file(), "plnr-desktop-5-6\n");
  ASSERT_TRUE(set_desktop_cookies(wsh::Webview(app.core(), "content"), app));
  const auto cookies = backend->webview("content")->cookies;
  ASSERT_EQ(cookies.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"pelnor_native_app", "1"},
      {"pelnor_client", "pelnor-desktop-app"},
      {"pelnor_platform", "macos"},
      {"pelnor_installation_id", "plnr-desktop-5-6"},
      {"pelnor_app_version", "1.0.3"},
  };
  // Every cookie is for the home host at path "/", lasts 31536000 s (365 days), is secure and
  // SameSite=Lax, and is not HttpOnly, so page scripts can read it.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& c = cookies[i];
    EXPECT_EQ(c.name, expected[i].first);
    EXPECT_EQ(c.value, expected[i].second);
    EXPECT_EQ(c.domain, settings::HOME_HOST);
    EXPECT_EQ(c.path, "/");
    EXPECT_EQ(c.max_age_seconds, 31536000);
    EXPECT_TRUE(c.secure);
    EXPECT_FALSE(c.http_only);
    EXPECT_EQ(c.same_site, wsh::Cookie::SameSite::Lax);
  }
}

TEST_F(IdentityTest, ThirdCookieFailingLeavesTheFirstTwo) {
  make_main_window();
  // Only the call whose text starts with "pelnor_platform=" fails, which is the third cookie.
  backend->fail("webview_set_cookie", "content", "cookie store refused", "pelnor_platform=");
  EXPECT_EQ(set_desktop_cookies(wsh::Webview(app.core(), "content"), app),
            wsh::Result<>(wsh::fail("cookie store refused")));
  // Setting stops at the first failure: the third call is attempted, the fourth and fifth never
  // are, and the first two cookies stay stored.
  EXPECT_THAT(backend->calls_starting("webview_set_cookie"),
              ElementsAre("webview_set_cookie content pelnor_native_app=1",
                          "webview_set_cookie content pelnor_client=pelnor-desktop-app",
                          "webview_set_cookie content pelnor_platform=macos"));
  EXPECT_EQ(backend->webview("content")->cookies.size(), 2u);
}

// Without an id, no cookie call is made, and the script fails with the same error.
TEST_F(IdentityTest, NoCookieWithoutAnId) {
  make_main_window();
  backend->set_app_data_dir(wsh::fail("no home directory"));
  EXPECT_EQ(set_desktop_cookies(wsh::Webview(app.core(), "content"), app),
            wsh::Result<>(wsh::fail("no home directory")));
  EXPECT_EQ(desktop_context_script(app), wsh::Result<std::string>(wsh::fail("no home directory")));
  EXPECT_THAT(backend->calls_starting("webview_set_cookie"), IsEmpty());
}

TEST_F(IdentityTest, DeviceContextByteForByte) {
  // Keys come out in alphabetical order with no white space, and push fields are null or
  // "unsupported".
  EXPECT_EQ(device_context_json(app, "plnr-desktop-1700000000000-4242"),
            "{\"appVersion\":\"1.0.3\",\"client\":\"pelnor-desktop-app\","
            "\"installationId\":\"plnr-desktop-1700000000000-4242\",\"isNativeApp\":true,\"platform\":\"macos\","
            "\"pushError\":null,\"pushPermission\":\"unsupported\",\"pushToken\":null,\"webAppUrl\":\"" +
                std::string(settings::HOME_URL) + "\"}");
  // An id read from a file is any text; it is escaped as JSON.
  EXPECT_THAT(*device_context_json(app, "a\"b\\c\nд"), HasSubstr(",\"installationId\":\"a\\\"b\\\\c\\nд\",\""));
}

// Checks that text is one well-formed sequence of script tokens: strings
// and comments closed, brackets balanced and properly nested. No regular
// expression literals are expected (a lone '/' is division).
std::optional<std::string> script_structure_error(std::string_view text) {
  // Stack of brackets still open, innermost last; it is returned as the error if anything is left
  // at the end.
  std::string open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // Jumps to the newline; the loop's increment then moves past it.
      i = text.find('\n', i);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return "unclosed comment";
      ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      // A backslash skips the next character, so an escaped quote does not end the string;
      // brackets inside strings, including template ${}, are never counted.
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != c; ++j) {
        if (text[j] == '\\') ++j;
        else if (text[j] == '\n' && c != '`') return "line break in a string at " + std::to_string(j);
      }
      if (j >= text.size()) return "unclosed string at " + std::to_string(i);
      i = j;
    } else if (c == '(' || c == '[' || c == '{') {
      open += c;
    } else if (c == ')' || c == ']' || c == '}') {
      // Maps each closer to its opener so that mismatches such as "(]" are caught, not just
      // counts.
      const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != want) return "unbalanced " + std::string(1, c) + " at " + std::to_string(i);
      open.pop_back();
    }
  }
  if (!open.empty()) return "unclosed " + open;
  return std::nullopt;
}

TEST_F(IdentityTest, DesktopContextScriptCarriesTheContextAndHomeHost) {
  write_all(id_file(), "plnr-desktop-7-8");
  auto script = desktop_context_script(app);
  ASSERT_TRUE(script) << script.error();
  // The context is the exact device JSON and the home host is a JSON string literal; neither
  // placeholder name may survive.
  EXPECT_THAT(*script, HasSubstr("const context = " + *device_context_json(app, "plnr-desktop-7-8") + ";"));
  EXPECT_THAT(*script, HasSubstr("const homeHost = \"" + std::string(settings::HOME_HOST) + "\";"));
  EXPECT_THAT(*script, Not(HasSubstr("PELNOR_CONTEXT_JSON")));
  EXPECT_THAT(*script, Not(HasSubstr("PELNOR_HOME_HOST_JSON")));
  EXPECT_EQ(script_structure_error(*script), std::nullopt);
  // The script is optional // lines followed by one function expression that is called at once and
  // ends with "})();" and a newline.
  EXPECT_THAT(*script, MatchesRegex("(//[^\n]*\n)*\\(function \\(\\) \\{\n(.|\n)*\\}\\)\\(\\);\n"));
  // Every document of "content" gets the same identity: the id is read,
  // not made again.
  EXPECT_EQ(desktop_context_script(app), script);
}

TEST_F(IdentityTest, DesktopContextScriptSurvivesAHostileId) {
  // Quotes, a script end tag, a placeholder's name and a line separator in
  // an id read from the file stay inside the JSON string.
  const std::string id = "x\"}); alert(1); //</script>PELNOR_HOME_HOST_JSON\xe2\x80\xa8'`${y}";
  write_all(id_file(), id);
  auto script = desktop_context_script(app);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script_structure_error(*script), std::nullopt);
  EXPECT_THAT(*script, HasSubstr("const homeHost = \"" + std::string(settings::HOME_HOST) + "\";"));
  // 16 is the length of "const context = ", so start points at the JSON's first byte.
  const auto start = script->find("const context = ") + 16;
  // This relies on the escaped JSON holding no raw newline, so the first ";\n" after start ends
  // the context.
  const auto end = script->find(";\n", start);
  // Parsing the extracted JSON back gives the id byte for byte, so the escaping round-trips.
  EXPECT_EQ(nlohmann::json::parse(script->substr(start, end - start))["installationId"], id);
}

// Checks a closer inside a string is ignored, an unclosed object, a line break in a double-quoted
// string, and an unclosed comment.
TEST(ScriptStructureTest, CatchesBrokenScripts) {
  EXPECT_EQ(script_structure_error("(function () { const a = '}'; })();"), std::nullopt);
  EXPECT_NE(script_structure_error("(function () { const a = {\"k\":1; })();"), std::nullopt);
  EXPECT_NE(script_structure_error("const a = \"x;\n"), std::nullopt);
  EXPECT_NE(script_structure_error("f(/* x );"), std::nullopt);
}

}  // namespace
}  // namespace pelnor::test
