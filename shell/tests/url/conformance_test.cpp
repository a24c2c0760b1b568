// Runs the web-platform-tests URL parsing cases against the parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "wsh/url/url.hpp"

namespace {

using wsh::url::parse;
using wsh::url::Url;

// Cases left failing, by input, each with the reason; none at present.
const std::set<std::string> kKnownFailures = {};

// JSON allows lone surrogate escapes, which a JavaScript string turns into
// U+FFFD on its way to the parser; nlohmann::json rejects them, so rewrite first.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, bool high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return a == 'd' && (high ? (b >= '8' && b <= 'b') : (b >= 'c' && b <= 'f'));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
    } else if (surrogate_at(i, true) && surrogate_at(i + 6, false)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, true) || surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// An absent port becomes the empty string, the form the test data gives it in.
std::string port_text(const Url& u) { return u.port() ? std::to_string(*u.port()) : std::string(); }

// Empty when the case passes, else what differs.
std::string check_case(const nlohmann::json& t) {
  const std::string input = t.at("input").get<std::string>();
  std::optional<Url> base;
  if (t.contains("base") && !t.at("base").is_null()) {
    auto b = parse(t.at("base").get<std::string>());
    // A base that does not parse counts as a pass only when the case expects failure.
    if (!b) return t.value("failure", false) ? "" : "base does not parse";
    base = *b;
  }
  auto u = parse(input, base ? &*base : nullptr);
  if (t.value("failure", false)) {
    return u ? "parsed as " + u->href() + ", expected failure" : "";
  }
  if (!u) return "failed: " + std::string(wsh::url::message(u.error()));
  std::ostringstream diff;
  // Only the fields the case lists are compared, and each mismatch is appended to the diff.
  auto field = [&](const char* name, const std::string& got) {
    if (!t.contains(name)) return;
    const auto want = t.at(name).get<std::string>();
    if (got != want) diff << name << ": got \"" << got << "\", want \"" << want << "\"; ";
  };
  field("href", u->href());
  field("protocol", u->protocol());
  field("username", std::string(u->username()));
  field("password", std::string(u->password()));
  field("host", u->host_with_port());
  field("hostname", std::string(u->host()));
  field("port", port_text(*u));
  field("pathname", std::string(u->pathname()));
  field("search", std::string(u->search()));
  field("hash", std::string(u->hash()));
  field("origin", u->origin());
  // A successful parse serialises to a text that parses back to itself.
  if (auto again = parse(u->href()); !again || again->href() != u->href()) diff << "href does not round-trip; ";
  return diff.str();
}

TEST(Conformance, UrlTestData) {
  const std::filesystem::path path = URL_TESTDATA;
  ASSERT_TRUE(std::filesystem::exists(path)) << "no " << path;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const auto cases = nlohmann::json::parse(replace_lone_surrogates(text.str()));

  int total = 0, passed = 0, known = 0;
  for (const auto& t : cases) {
    // Entries that are not objects are skipped and not counted.
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t.at("input").get<std::string>();
    const std::string diff = check_case(t);
    if (diff.empty()) {
      ++passed;
      // A known failure that now passes is reported but not counted as a failure.
      if (kKnownFailures.contains(input)) std::cout << "known failure now passes: " << input << "\n";
    } else if (kKnownFailures.contains(input)) {
      ++known;
    } else {
      ADD_FAILURE() << "input \"" << input << "\" base "
                    << (t.contains("base") ? t.at("base").dump() : "null") << ": " << diff;
    }
  }
  std::cout << "urltestdata: " << passed << " of " << total << " cases pass, " << known
            << " known failures\n";
  // Requiring some cases keeps an empty or misread data file from passing.
  EXPECT_GT(total, 0);
}

}  // namespace
