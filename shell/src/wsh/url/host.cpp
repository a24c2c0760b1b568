/*
 * Parses and serializes URL hosts: bracketed IPv6 literals, opaque hosts, domains, and domains
 * that turn out to be IPv4 addresses. parse_host picks the path by the first character and the
 * is_opaque flag. A domain is percent-decoded when it holds a '%', converted by domain_to_ascii,
 * then tested by ends_in_a_number to decide whether it must parse as IPv4. Each kind yields a Host
 * whose serialized text is already canonical, written by serialize_ipv4, serialize_ipv6 or
 * percent-encoding.
 */
#include "wsh/url/host.hpp"

#include <optional>

#include "wsh/url/idna.hpp"
#include "wsh/url/percent_encode.hpp"

namespace wsh::url::detail {
namespace {

// '%' is not in this list, so percent-escapes in an opaque host pass the check.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Parses one dot-separated part. Values above 2^32 saturate: they fail later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // A "0x" prefix selects hex, and a leading 0 followed by more characters selects octal. So
  // "0x7f" is 127, "010" is 8, and "0" alone stays decimal. "0x" alone leaves nothing to read and
  // yields 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Saturating at 2^40 keeps value*16 from overflowing while still exceeding every limit
  // parse_ipv4 accepts, the largest being 2^32.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit;
    if (radix == 16) {
      if (!is_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

Host opaque_host(std::string_view input) {
  Host host{HostKind::Opaque, {}};
  host.serialized.reserve(input.size());
  append_encoded(host.serialized, input, EncodeSet::C0Control);
  return host;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') {
    domain.remove_suffix(1);
    // A lone "." splits into two empty parts; the first one is then the last.
    if (domain.empty()) return false;
  }
  // Only the last label decides. "example.com" is false, while "a.1" and "a.0x1f" are true. "a.09"
  // is true too, and parse_ipv4 then rejects it because 9 is not an octal digit.
  auto dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    auto dot = input.find('.', start);
    auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails here, before it is parsed.
    if (count == 4) return std::unexpected(ParseError::InvalidIpv4Address);
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(ParseError::InvalidIpv4Address);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseError::InvalidIpv4Address);
  }
  // The last number fills all bytes the earlier parts left: with 4 parts its limit is 2^8, with 1
  // part it is 2^32. For example "192.168.257" has 257 < 2^16 and gives 192.168.1.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::unexpected(ParseError::InvalidIpv4Address);
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view in) {
  const auto fail = std::unexpected(ParseError::InvalidIpv6Address);
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // at() returns -1 past the end, so every read can compare against it without a separate bounds
  // check.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  // A leading ':' must start "::". It sets piece and compress to 1, the index where the zero run
  // is later inserted.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      // A second "::" fails.
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece. A fifth is left for the checks below, where it fails
    // as an unexpected character.
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A '.' after hex digits starts an embedded IPv4 tail. p rewinds over those digits to reread
    // them as decimal, and at most six pieces may come before, since the tail fills two.
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= length;
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) < '0' || at(p) > '9') return fail;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing ':' fails. A trailing "::" instead goes through the compression branch
      // on the next pass.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces after compress are moved to the end, leaving zeros in the gap. For "1::2",
    // compress is 2 and piece is 3, so address[2] swaps with address[7], giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // After "::" is written, the rest of that zero run is skipped; the next nonzero piece clears
    // the flag.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // At index 0 the run needs "::"; elsewhere the previous piece already wrote one ':'. So
      // 1:0:0:0:0:0:0:2 writes "1:", then ":", then "2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    std::uint16_t v = address[i];
    // Hex digits come out least significant first and are then reversed, with no leading zeros:
    // 0x00ab prints "ab".
    do {
      buf[len++] = kHex[v & 15];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
}

std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone or a missing closing ']' fails as an invalid IPv6 address.
    if (input.size() < 2 || input.back() != ']') return std::unexpected(ParseError::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    Host host{HostKind::Ipv6, "["};
    serialize_ipv6(host.serialized, *address);
    host.serialized.push_back(']');
    return host;
  }
  // Opaque hosts only face the forbidden code point check before percent-encoding; no IDNA or IPv4
  // handling applies.
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return std::unexpected(ParseError::InvalidDomainCharacter);
      }
    }
    return opaque_host(input);
  }
  // Percent-decoding happens before domain_to_ascii, so escaped bytes are converted as the
  // characters they decode to. The decode step is skipped when no '%' is present.
  auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input)
                                                         : domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    Host host{HostKind::Ipv4, {}};
    serialize_ipv4(host.serialized, *v4);
    return host;
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace wsh::url::detail
