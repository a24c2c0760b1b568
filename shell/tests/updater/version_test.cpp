// Which manifest version is newer than the running one: semantic-version
// precedence, pre-releases and build metadata included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wsh/context.hpp"

namespace {

// Parses text and records a failure on bad input, returning a default SemVer so that the
// comparisons can still run.
wsh::SemVer v(const char* text) {
  auto parsed = wsh::SemVer::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(wsh::SemVer{});
}

TEST(VersionPrecedence, EachVersionOfAChainIsBelowEveryLaterOne) {
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"1.0.3", "1.0.4-rc.1", "1.0.4-rc.2", "1.0.4-rc.10", "1.0.4", "1.0.10", "1.1.0", "2.0.0"},
      {"1.0.4-2", "1.0.4-10", "1.0.4-9a", "1.0.4-a"},  // numbers by value and below alphanumerics
  };
  // Every ordered pair of a chain is checked with both < and >; for example, a chain of eight
  // versions gives 28 pairs.
  for (const auto& chain : chains)
    for (std::size_t i = 0; i < chain.size(); ++i)
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        EXPECT_LT(v(chain[i]), v(chain[j])) << chain[i] << " < " << chain[j];
        EXPECT_GT(v(chain[j]), v(chain[i])) << chain[j] << " > " << chain[i];
      }
}

TEST(VersionPrecedence, BuildMetadataIsIgnoredButNotForgotten) {
  // Build metadata takes no part in ordering, so <=> is equivalent. Yet == still tells builds
  // apart, and to_string keeps the metadata.
  EXPECT_TRUE(std::is_eq(v("1.0.4+b1") <=> v("1.0.4+b2")));
  EXPECT_TRUE(std::is_eq(v("1.0.4-rc.1+b1") <=> v("1.0.4-rc.1")));
  EXPECT_NE(v("1.0.4+b1"), v("1.0.4+b2"));
  EXPECT_EQ(v("1.0.4+b1"), v("1.0.4+b1"));
  EXPECT_EQ(v("1.0.4+b1").to_string(), "1.0.4+b1");
}

TEST(VersionPrecedence, NumericPreReleaseIdentifiersHaveNoLeadingZeros) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.0.4-rc.01", false}, {"1.0.4-00", false}, {"1.0.4-0", true},
      {"1.0.4-0a", true},     {"1.0.4+001", true}, {"01.0.4", false},
  };
  // Leading zeros are refused only in numeric identifiers. "0a" is alphanumeric, and build
  // metadata accepts "001".
  for (const auto& c : cases) EXPECT_EQ(wsh::SemVer::parse(c.text).has_value(), c.valid) << c.text;
}

}  // namespace
