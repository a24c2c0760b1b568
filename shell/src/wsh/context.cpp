/*
 * Parses, prints and orders semantic versions, and decompresses embedded assets on request.
 * SemVer::parse splits off the build metadata first, then the pre-release, then the three numbers.
 * operator<=> compares the numbers and then the pre-release identifiers one by one through
 * compare_identifier. AssetTable::get probes the table's find function and inflates the stored
 * Brotli bytes into a fresh buffer on each call.
 */
#include "wsh/context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace wsh {

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

namespace {

bool parse_number(std::string_view t, std::uint64_t& out) {
  // Rejects empty text and leading zeros such as "01", while "0" alone passes; from_chars fails
  // past the uint64 range, and the end check rejects trailing characters.
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

std::vector<std::string_view> identifiers(std::string_view t) {
  std::vector<std::string_view> out;
  while (true) {
    const auto dot = t.find('.');
    // Splits on dots and keeps empty pieces: "a..b" yields "a", "" and "b", and valid_identifiers
    // then rejects the empty one.
    out.push_back(t.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    t.remove_prefix(dot + 1);
  }
}

bool numeric(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release identifiers may not have leading zeros; build metadata may.
bool valid_identifiers(std::string_view t, bool pre_release) {
  if (t.empty()) return false;
  for (auto part : identifiers(t)) {
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (pre_release && numeric(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = numeric(a), nb = numeric(b);
  // Numeric identifiers rank below alphanumeric ones, so "1" < "alpha".
  if (na != nb) return na ? std::weak_ordering::less : std::weak_ordering::greater;
  // Without leading zeros the longer number is the larger.
  if (na && a.size() != b.size()) return a.size() <=> b.size();
  // Equal-length numbers and alphanumeric identifiers compare byte by byte; "9" against "10" was
  // already settled by length above.
  return a.compare(b) <=> 0;
}

}  // namespace

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // When either side lacks a pre-release, the side without one is greater, since true ranks above
  // false: "1.0.0" > "1.0.0-rc.1", and two without one are equivalent.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const auto ia = identifiers(a.pre), ib = identifiers(b.pre);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
  return ia.size() <=> ib.size();
}

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The '+' is split off first so that a dash inside build metadata, as in "1.0.0+build-5", is not
  // taken for a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid version: bad build metadata");
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release, so "1.0.0-rc-1" has pre-release "rc-1".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("invalid version: bad pre-release");
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail("invalid version: expected major.minor.patch");
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return fail("invalid version: bad number");
  return v;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  if (!find) return std::nullopt;
  const AssetEntry* e = find(key);
  // The probe may return the entry of another key, so the key is compared.
  if (!e || e->key != key) return std::nullopt;

  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The buffer starts at four times the compressed size, at least 4096 bytes, and doubles whenever
  // the decoder asks for room; 1000 compressed bytes start at 4096, then 8192.
  out.resize(std::max<std::size_t>(e->brotli.size() * 4, 4096));
  std::size_t avail_in = e->brotli.size();
  const std::uint8_t* next_in = e->brotli.data();
  std::size_t total = 0;
  BrotliDecoderResult r;
  while (true) {
    // Recomputed each round because resize may move the buffer; total is the decoder's running
    // count of bytes written.
    std::size_t avail_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, &total);
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  // A stream cut short leaves the loop with NEEDS_MORE_INPUT and is refused below together with
  // trailing bytes.
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the stream's end mean the value is damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(total);
  return out;
}

}  // namespace wsh
