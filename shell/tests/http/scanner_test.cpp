// The probe's body judgement on chunk splits, without a server.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/network_probe.hpp"

namespace {

using pelnor::PROBE_END_MARKER;
using pelnor::PROBE_MIN_BODY_BYTES;
using pelnor::ProbeBodyScanner;

// Feeds body in chunks split at cuts, which must be ascending offsets: cuts {3, 5} on 8 bytes feed
// [0,3), [3,5) and [5,8); the last chunk may be empty.
ProbeBodyScanner scan(const std::string& body, const std::vector<std::size_t>& cuts) {
  ProbeBodyScanner s;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    s.feed(std::string_view(body).substr(at, cut - at));
    at = cut;
  }
  s.feed(std::string_view(body).substr(at));
  return s;
}

TEST(Scanner, MarkerFoundAcrossEveryTwoAndThreeWaySplit) {
  // The marker starts 3 bytes before the minimum length, so only marker plus tail makes the body
  // long enough; cuts sweep from one byte before the marker to one past its end.
  const std::size_t at = PROBE_MIN_BODY_BYTES - 3;
  const std::string body = std::string(at, 'x') + std::string(PROBE_END_MARKER) + "tail";
  const std::size_t from = at - 1, to = at + PROBE_END_MARKER.size() + 1;
  for (std::size_t i = from; i <= to; ++i) {
    EXPECT_TRUE(scan(body, {i}).passes()) << "cut at " << i;
    for (std::size_t j = i; j <= to; ++j) {
      const auto s = scan(body, {i, j});
      EXPECT_TRUE(s.passes()) << "cuts at " << i << ", " << j;
      EXPECT_EQ(s.bytes(), body.size());
    }
  }
}

TEST(Scanner, OneByteAtATime) {
  // The leading partial matches break off mid-marker, so the scanner has to restart its match
  // rather than keep a stale prefix.
  std::string body = "<</htm</html" + std::string(PROBE_END_MARKER) + std::string(PROBE_MIN_BODY_BYTES, 'x');
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  const auto s = scan(body, cuts);
  EXPECT_TRUE(s.marker_found());
  EXPECT_TRUE(s.passes());
}

// Bodies made of the marker's own letters, cut at random: the scanner must
// agree with a plain search of the whole body, whatever the cuts.
TEST(Scanner, AgreesWithWholeBodySearchOnRandomCuts) {
  const std::string alphabet = "</html>HTML x";
  // Fixed seed, so any failing body is reproducible.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 20000; ++round) {
    std::string body(rng() % 40, ' ');
    for (auto& c : body) c = alphabet[rng() % alphabet.size()];
    // Every seventh round with room plants the whole marker at a random offset, since random
    // letters alone rarely spell it.
    if (round % 7 == 0 && body.size() > 8) body.replace(rng() % (body.size() - 7), 7, PROBE_END_MARKER);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < body.size(); ++i)
      if (rng() % 3 == 0) cuts.push_back(i);
    const auto s = scan(body, cuts);
    ASSERT_EQ(s.marker_found(), body.find(PROBE_END_MARKER) != std::string::npos) << '"' << body << '"';
    ASSERT_EQ(s.bytes(), body.size());
  }
}

TEST(Scanner, LengthAndMarkerRules) {
  const std::string marker(PROBE_END_MARKER);
  struct Case {
    const char* name;
    std::string body;
    bool passes;
  } cases[] = {
      {"one byte short, marker at the end", std::string(PROBE_MIN_BODY_BYTES - 8, 'x') + marker, false},
      {"exactly long enough, marker at the end", std::string(PROBE_MIN_BODY_BYTES - 7, 'x') + marker, true},
      {"marker first, long enough", marker + std::string(PROBE_MIN_BODY_BYTES, 'x'), true},
      {"long enough, marker only in upper case", std::string(PROBE_MIN_BODY_BYTES, 'x') + "</HTML>", false},
      {"long enough, marker cut short", std::string(PROBE_MIN_BODY_BYTES, 'x') + "</html", false},
      {"empty", "", false},
  };
  // Lengths include the marker: the first two cases sit one byte below and exactly at
  // PROBE_MIN_BODY_BYTES.
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.body, {}).passes(), c.passes) << c.name;
    // Marker seen early, length reached only by later chunks.
    std::vector<std::size_t> cuts;
    // Cuts every 4096 bytes; an empty body gets no cuts.
    for (std::size_t i = 4096; i < c.body.size(); i += 4096) cuts.push_back(i);
    EXPECT_EQ(scan(c.body, cuts).passes(), c.passes) << c.name << " (in 4 KiB chunks)";
  }
}

}  // namespace
