// The parser's states and host forms, case by case, with the results the URL
// standard gives; and the URL shapes the Desktop shell's policies depend on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "wsh/url/url.hpp"

namespace {

using wsh::url::HostKind;
using wsh::url::parse;
using wsh::url::ParseError;
using wsh::url::Url;

struct Parsed {
  std::string_view input;
  const char* base;  // nullptr: none
  std::string_view href;
  std::string_view host;
  HostKind kind;
};

std::expected<Url, ParseError> parse_with(std::string_view input, const char* base) {
  if (base == nullptr) return parse(input);
  auto b = parse(base);
  if (!b) return b;
  return parse(input, &*b);
}

void PrintTo(const Parsed& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ParsesTo : public testing::TestWithParam<Parsed> {};

TEST_P(ParsesTo, HrefAndHost) {
  const Parsed& c = GetParam();
  auto url = parse_with(c.input, c.base);
  ASSERT_TRUE(url.has_value()) << wsh::url::message(url.error());
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->host_kind(), c.kind);
  // Serialising is idempotent: the href parses back to itself.
  auto again = parse(url->href());
  ASSERT_TRUE(again.has_value()) << url->href();
  EXPECT_EQ(again->href(), url->href());
  EXPECT_EQ(again->host_kind(), url->host_kind());
}

constexpr const char* kHttpBase = "http://a/b/c?x#y";
constexpr HostKind kNone = HostKind::None, kDomain = HostKind::Domain, kV4 = HostKind::Ipv4,
                   kV6 = HostKind::Ipv6, kOpaque = HostKind::Opaque, kEmpty = HostKind::Empty;

INSTANTIATE_TEST_SUITE_P(Schemes, ParsesTo, testing::Values(
    Parsed{"HTTP://A/", nullptr, "http://a/", "a", kDomain},
    Parsed{"a+b-c.d:x", nullptr, "a+b-c.d:x", "", kNone},
    // A digit cannot start a scheme, so this is a relative path.
    Parsed{"1http://x", kHttpBase, "http://a/b/1http://x", "a", kDomain},
    Parsed{"#frag", "about:blank", "about:blank#frag", "", kNone},
    // Same special scheme as the base: relative unless "//" follows.
    Parsed{"http:foo", kHttpBase, "http://a/b/foo", "a", kDomain},
    Parsed{"http:/x", kHttpBase, "http://a/x", "a", kDomain},
    Parsed{"https:foo", kHttpBase, "https://foo/", "foo", kDomain},
    Parsed{"http:x", nullptr, "http://x/", "x", kDomain},
    Parsed{"http:////x", nullptr, "http://x/", "x", kDomain}));

INSTANTIATE_TEST_SUITE_P(Relative, ParsesTo, testing::Values(
    Parsed{"?q", kHttpBase, "http://a/b/c?q", "a", kDomain},
    Parsed{"#f", kHttpBase, "http://a/b/c?x#f", "a", kDomain},
    Parsed{"", kHttpBase, "http://a/b/c?x", "a", kDomain},
    Parsed{"d", kHttpBase, "http://a/b/d", "a", kDomain},
    Parsed{"../../../d", kHttpBase, "http://a/d", "a", kDomain},
    Parsed{"/p", kHttpBase, "http://a/p", "a", kDomain},
    Parsed{"//h/p", kHttpBase, "http://h/p", "h", kDomain},
    Parsed{"\\\\h\\p", kHttpBase, "http://h/p", "h", kDomain},
    Parsed{"//h/p", "sc://a/b", "sc://h/p", "h", kOpaque},
    // Outside special schemes a backslash is an ordinary path character.
    Parsed{"\\x", "sc://a/b", "sc://a/\\x", "a", kOpaque},
    Parsed{"x", "sc://a/b/c", "sc://a/b/x", "a", kOpaque}));

INSTANTIATE_TEST_SUITE_P(Authority, ParsesTo, testing::Values(
    Parsed{"https://u:p@h/", nullptr, "https://u:p@h/", "h", kDomain},
    Parsed{"http://a@b@c/", nullptr, "http://a%40b@c/", "c", kDomain},
    Parsed{"http://u:p:q@h/", nullptr, "http://u:p%3Aq@h/", "h", kDomain},
    Parsed{"http://:@h/", nullptr, "http://h/", "h", kDomain},
    Parsed{"http://u @h/", nullptr, "http://u%20@h/", "h", kDomain},
    Parsed{"http://h:8080/", nullptr, "http://h:8080/", "h", kDomain},
    Parsed{"http://h:/", nullptr, "http://h/", "h", kDomain},
    Parsed{"http://h:80/", nullptr, "http://h/", "h", kDomain},
    Parsed{"http://h:0080/", nullptr, "http://h/", "h", kDomain},
    Parsed{"https://h:443", nullptr, "https://h/", "h", kDomain},
    Parsed{"https://h:80", nullptr, "https://h:80/", "h", kDomain},
    Parsed{"ws://h:80/", nullptr, "ws://h/", "h", kDomain},
    Parsed{"wss://h:443/", nullptr, "wss://h/", "h", kDomain},
    Parsed{"ftp://h:21/", nullptr, "ftp://h/", "h", kDomain},
    Parsed{"sc://h:80/", nullptr, "sc://h:80/", "h", kOpaque},
    Parsed{"http://h:65535/", nullptr, "http://h:65535/", "h", kDomain},
    Parsed{"http://h:0/", nullptr, "http://h:0/", "h", kDomain}));

INSTANTIATE_TEST_SUITE_P(Files, ParsesTo, testing::Values(
    Parsed{"file:///C:/x", nullptr, "file:///C:/x", "", kEmpty},
    Parsed{"file:c:/x", nullptr, "file:///c:/x", "", kEmpty},
    Parsed{"file:///C|/x", nullptr, "file:///C:/x", "", kEmpty},
    Parsed{"file://C|/x", nullptr, "file:///C:/x", "", kEmpty},
    Parsed{"file:///C:/../..", nullptr, "file:///C:/", "", kEmpty},
    Parsed{"file:///a/C|/", nullptr, "file:///a/C|/", "", kEmpty},
    Parsed{"file://localhost/x", nullptr, "file:///x", "", kEmpty},
    Parsed{"file://LOCALhost/x", nullptr, "file:///x", "", kEmpty},
    Parsed{"file://Host/x", nullptr, "file://host/x", "host", kDomain},
    Parsed{"file:\\\\server\\share", nullptr, "file://server/share", "server", kDomain},
    Parsed{"file:", nullptr, "file:///", "", kEmpty},
    Parsed{"file:/x", nullptr, "file:///x", "", kEmpty},
    Parsed{"d", "file:///C:/a/b", "file:///C:/a/d", "", kEmpty},
    Parsed{"/d", "file:///C:/a/b", "file:///C:/d", "", kEmpty},
    Parsed{"D|/e", "file:///C:/a/b", "file:///D:/e", "", kEmpty},
    Parsed{"/D:/e", "file:///C:/a/b", "file:///D:/e", "", kEmpty},
    Parsed{"..", "file:///C:/", "file:///C:/", "", kEmpty},
    Parsed{"?q", "file://h/a", "file://h/a?q", "h", kDomain}));

INSTANTIATE_TEST_SUITE_P(Paths, ParsesTo, testing::Values(
    Parsed{"http://h/a/./b/../c", nullptr, "http://h/a/c", "h", kDomain},
    Parsed{"http://h/a/%2e/b/%2E%2e/c", nullptr, "http://h/a/c", "h", kDomain},
    Parsed{"http://h/a/.%2E/b/%2e./c", nullptr, "http://h/c", "h", kDomain},
    Parsed{"http://h/a/b/..", nullptr, "http://h/a/", "h", kDomain},
    Parsed{"http://h/a/b/.", nullptr, "http://h/a/b/", "h", kDomain},
    Parsed{"http://h/a\\b", nullptr, "http://h/a/b", "h", kDomain},
    Parsed{"http://h/ \"<>`{}^|%41", nullptr, "http://h/%20%22%3C%3E%60%7B%7D^|%41", "h", kDomain},
    Parsed{"http://h/\xC3\xA9", nullptr, "http://h/%C3%A9", "h", kDomain},
    Parsed{"sc://h/a\\b", nullptr, "sc://h/a\\b", "h", kOpaque},
    Parsed{"sc://h", nullptr, "sc://h", "h", kOpaque},
    Parsed{"sc:///x", nullptr, "sc:///x", "", kEmpty},
    Parsed{"sc:/p", nullptr, "sc:/p", "", kNone},
    // A host-less path starting with an empty segment keeps "/." so it
    // cannot read back as an authority.
    Parsed{"sc:/..//x", nullptr, "sc:/.//x", "", kNone},
    Parsed{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/", "", kNone}));

INSTANTIATE_TEST_SUITE_P(OpaquePaths, ParsesTo, testing::Values(
    Parsed{"mailto:User@Example.COM", nullptr, "mailto:User@Example.COM", "", kNone},
    Parsed{"tel:+1 555 0100", nullptr, "tel:+1 555 0100", "", kNone},
    Parsed{"javascript:alert(1)", nullptr, "javascript:alert(1)", "", kNone},
    Parsed{"data:text/plain,a b", nullptr, "data:text/plain,a b", "", kNone},
    Parsed{"blob:https://h/uuid", nullptr, "blob:https://h/uuid", "", kNone},
    Parsed{"sc:a\x01" "b\xC3\xA9", nullptr, "sc:a%01b%C3%A9", "", kNone},
    Parsed{"sc:a?b c#d e", nullptr, "sc:a?b%20c#d%20e", "", kNone}));

INSTANTIATE_TEST_SUITE_P(QueryAndFragment, ParsesTo, testing::Values(
    Parsed{"http://h/?a'b c\"<>", nullptr, "http://h/?a%27b%20c%22%3C%3E", "h", kDomain},
    Parsed{"sc://h/?a'b c", nullptr, "sc://h/?a'b%20c", "h", kOpaque},
    Parsed{"http://h/?", nullptr, "http://h/?", "h", kDomain},
    Parsed{"http://h/?q#", nullptr, "http://h/?q#", "h", kDomain},
    Parsed{"http://h/#a b`c<>#", nullptr, "http://h/#a%20b%60c%3C%3E#", "h", kDomain},
    Parsed{"http://h/?\xC3\xA9#\xC3\xA9", nullptr, "http://h/?%C3%A9#%C3%A9", "h", kDomain}));

INSTANTIATE_TEST_SUITE_P(Whitespace, ParsesTo, testing::Values(
    Parsed{" \x01http://h/ \x1f", nullptr, "http://h/", "h", kDomain},
    Parsed{"ht\ttp://h\n/a\rb", nullptr, "http://h/ab", "h", kDomain},
    // Inner spaces are not stripped; in a path they are encoded.
    Parsed{"http://h/a b", nullptr, "http://h/a%20b", "h", kDomain},
    // Invalid UTF-8 reads as U+FFFD, as a text decoder would give it.
    Parsed{"http://h/\xFF", nullptr, "http://h/%EF%BF%BD", "h", kDomain}));

INSTANTIATE_TEST_SUITE_P(Domains, ParsesTo, testing::Values(
    Parsed{"http://EXAMPLE.com", nullptr, "http://example.com/", "example.com", kDomain},
    Parsed{"http://%65xample.com/", nullptr, "http://example.com/", "example.com", kDomain},
    Parsed{"http://ex%41mple.com", nullptr, "http://example.com/", "example.com", kDomain},
    Parsed{"http://a%2Eb/", nullptr, "http://a.b/", "a.b", kDomain},
    Parsed{"http://a.b./", nullptr, "http://a.b./", "a.b.", kDomain},
    Parsed{"http://a..b/", nullptr, "http://a..b/", "a..b", kDomain},
    Parsed{"http://a_b*c/", nullptr, "http://a_b*c/", "a_b*c", kDomain},
    Parsed{"http://-a-/", nullptr, "http://-a-/", "-a-", kDomain},
    // Ends in "b1", which is no number.
    Parsed{"http://a.b1/", nullptr, "http://a.b1/", "a.b1", kDomain},
    Parsed{"http://1.2.3.4.x/", nullptr, "http://1.2.3.4.x/", "1.2.3.4.x", kDomain}));

INSTANTIATE_TEST_SUITE_P(Idna, ParsesTo, testing::Values(
    Parsed{"http://b\xC3\xBC" "cher.de/", nullptr, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", kDomain},
    Parsed{"http://B\xC3\x9C" "CHER.DE/", nullptr, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", kDomain},
    Parsed{"http://XN--BCHER-KVA.de/", nullptr, "http://xn--bcher-kva.de/", "xn--bcher-kva.de", kDomain},
    // Non-transitional: sharp s stays.
    Parsed{"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/", "xn--fa-hia.de", kDomain},
    Parsed{"http://%D1%8F.ru/", nullptr, "http://xn--41a.ru/", "xn--41a.ru", kDomain},
    // Ideographic full stop separates labels; soft hyphen maps to nothing.
    Parsed{"http://a\xE3\x80\x82" "b/", nullptr, "http://a.b/", "a.b", kDomain},
    Parsed{"http://a\xC2\xAD" "b/", nullptr, "http://ab/", "ab", kDomain},
    // CheckHyphens=false: hyphens anywhere in a U-label.
    Parsed{"http://\xC3\xBC-/", nullptr, "http://xn----dha/", "xn----dha", kDomain},
    Parsed{"http://-\xC3\xBC/", nullptr, "http://xn----eha/", "xn----eha", kDomain},
    Parsed{"http://ab--\xC3\xBC/", nullptr, "http://xn--ab---3ra/", "xn--ab---3ra", kDomain},
    // UseSTD3ASCIIRules=false: '*' is allowed in a U-label.
    Parsed{"http://\xC3\xBC*/", nullptr, "http://xn--*-dha/", "xn--*-dha", kDomain},
    // Symbols and emoji: valid under UTS 46 though IDNA2008 disallows them.
    Parsed{"http://\xE2\x98\x83.net/", nullptr, "http://xn--n3h.net/", "xn--n3h.net", kDomain},
    Parsed{"http://\xF0\x9F\x92\xA9.la/", nullptr, "http://xn--ls8h.la/", "xn--ls8h.la", kDomain},
    Parsed{"http://xn--ls8h.la/", nullptr, "http://xn--ls8h.la/", "xn--ls8h.la", kDomain},
    Parsed{"http://i\xE2\x9D\xA4.ws/", nullptr, "http://xn--i-7iq.ws/", "xn--i-7iq.ws", kDomain},
    Parsed{"http://a\xE2\x98\x83-b/", nullptr, "http://xn--a-b-sm5a/", "xn--a-b-sm5a", kDomain},
    Parsed{"http://q\xE2\x98\x83q/", nullptr, "http://xn--qq-fsx/", "xn--qq-fsx", kDomain},
    // Full-width digits map to an IPv4 address.
    Parsed{"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4}));

INSTANTIATE_TEST_SUITE_P(Ipv4, ParsesTo, testing::Values(
    Parsed{"http://0x7f.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://127.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://127.0.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://2130706433/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://0177.0.0.01/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://0X7F.0x0.0.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    Parsed{"http://0x/", nullptr, "http://0.0.0.0/", "0.0.0.0", kV4},
    Parsed{"http://1.0x/", nullptr, "http://1.0.0.0/", "1.0.0.0", kV4},
    Parsed{"http://1.2.3.4./", nullptr, "http://1.2.3.4/", "1.2.3.4", kV4},
    Parsed{"http://4294967295/", nullptr, "http://255.255.255.255/", "255.255.255.255", kV4},
    Parsed{"http://1.16777215/", nullptr, "http://1.255.255.255/", "1.255.255.255", kV4},
    Parsed{"http://%30x7f.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", kV4},
    // Not special: no address parsing.
    Parsed{"sc://127.1/", nullptr, "sc://127.1/", "127.1", kOpaque}));

INSTANTIATE_TEST_SUITE_P(Ipv6, ParsesTo, testing::Values(
    Parsed{"http://[::1]/", nullptr, "http://[::1]/", "[::1]", kV6},
    Parsed{"http://[0:0:0:0:0:0:0:1]", nullptr, "http://[::1]/", "[::1]", kV6},
    Parsed{"http://[::]/", nullptr, "http://[::]/", "[::]", kV6},
    Parsed{"http://[1:0::]/", nullptr, "http://[1::]/", "[1::]", kV6},
    Parsed{"http://[A:B::C]:99/", nullptr, "http://[a:b::c]:99/", "[a:b::c]", kV6},
    // The first of two equally long zero runs is compressed; a single zero is not.
    Parsed{"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/", "[1::2:0:0:3:0]", kV6},
    Parsed{"http://[1:0:2:0:3:0:4:0]/", nullptr, "http://[1:0:2:0:3:0:4:0]/", "[1:0:2:0:3:0:4:0]", kV6},
    Parsed{"http://[0001:0002:0003:0004:0005:0006:0007:0008]/", nullptr, "http://[1:2:3:4:5:6:7:8]/",
           "[1:2:3:4:5:6:7:8]", kV6},
    Parsed{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", kV6},
    Parsed{"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/", "[1:2:3:4:5:6:102:304]", kV6},
    Parsed{"sc://[::1]/", nullptr, "sc://[::1]/", "[::1]", kV6}));

INSTANTIATE_TEST_SUITE_P(OpaqueHosts, ParsesTo, testing::Values(
    Parsed{"sc://H%41st/", nullptr, "sc://H%41st/", "H%41st", kOpaque},
    Parsed{"sc://\xC3\xA9/", nullptr, "sc://%C3%A9/", "%C3%A9", kOpaque},
    Parsed{"sc://%/", nullptr, "sc://%/", "%", kOpaque},
    Parsed{"sc://a!$&'()*+,;=/", nullptr, "sc://a!$&'()*+,;=/", "a!$&'()*+,;=", kOpaque}));

struct Failure {
  std::string_view input;
  const char* base;
  std::string_view message;
};

void PrintTo(const Failure& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class FailsWith : public testing::TestWithParam<Failure> {};

TEST_P(FailsWith, Message) {
  const Failure& c = GetParam();
  auto url = parse_with(c.input, c.base);
  ASSERT_FALSE(url.has_value()) << url->href();
  EXPECT_EQ(wsh::url::message(url.error()), c.message);
}

INSTANTIATE_TEST_SUITE_P(NoBase, FailsWith, testing::Values(
    Failure{"foo", nullptr, "relative URL without a base"},
    Failure{"", nullptr, "relative URL without a base"},
    Failure{"//h/", nullptr, "relative URL without a base"},
    Failure{":x", nullptr, "relative URL without a base"},
    Failure{"x", "about:blank", "relative URL with a cannot-be-a-base base"},
    Failure{"?q", "mailto:a@b", "relative URL with a cannot-be-a-base base"}));

INSTANTIATE_TEST_SUITE_P(Hosts, FailsWith, testing::Values(
    Failure{"http://@/", nullptr, "empty host"},
    Failure{"http://u@/", nullptr, "empty host"},
    Failure{"http://:80/", nullptr, "empty host"},
    Failure{"http://?q", nullptr, "empty host"},
    Failure{"http://#f", nullptr, "empty host"},
    Failure{"http:", nullptr, "empty host"},
    Failure{"sc://:1/", nullptr, "empty host"},
    Failure{"http://a<b/", nullptr, "invalid domain character"},
    Failure{"http://a b/", nullptr, "invalid domain character"},
    Failure{"http://a^b/", nullptr, "invalid domain character"},
    Failure{"http://%zz/", nullptr, "invalid domain character"},
    Failure{"http://a%00b/", nullptr, "invalid domain character"},
    // A NUL on the way to libidn2 (any label with non-ASCII text) must not cut
    // the label short: the policy would see another host than the engine.
    Failure{"https://PELNOR.RU%00\xC3\xA9/", nullptr, "invalid domain character"},
    Failure{"https://pelnor.ru\xE2\x80\x8B%00.evil.com/", nullptr, "invalid domain character"},
    Failure{"https://\xC3\xA9%00.pelnor.ru/", nullptr, "invalid domain character"},
    Failure{std::string_view("https://pelnor.ru\0\xC3\xA9/", 22), nullptr, "invalid domain character"},
    Failure{"http://a%25b/", nullptr, "invalid domain character"},
    Failure{"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", nullptr, "invalid domain character"},
    Failure{"sc://a^b/", nullptr, "invalid domain character"},
    Failure{"sc://a b/", nullptr, "invalid domain character"},
    Failure{"http://h:65536/", nullptr, "invalid port number"},
    Failure{"http://h:99999999999999999999/", nullptr, "invalid port number"},
    Failure{"http://h:8a/", nullptr, "invalid port number"},
    Failure{"http://h:-1/", nullptr, "invalid port number"},
    Failure{"sc://h:x/", nullptr, "invalid port number"}));

INSTANTIATE_TEST_SUITE_P(Addresses, FailsWith, testing::Values(
    Failure{"http://4294967296/", nullptr, "invalid IPv4 address"},
    Failure{"http://0x100000000/", nullptr, "invalid IPv4 address"},
    Failure{"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
    Failure{"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
    Failure{"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
    Failure{"http://1.2.3.09/", nullptr, "invalid IPv4 address"},
    Failure{"http://08/", nullptr, "invalid IPv4 address"},
    Failure{"http://1..2/", nullptr, "invalid IPv4 address"},
    // The last label is a number, so the whole host must be an address.
    Failure{"http://foo.09/", nullptr, "invalid IPv4 address"},
    Failure{"http://a.0x1/", nullptr, "invalid IPv4 address"},
    Failure{"http://[::1/", nullptr, "invalid IPv6 address"},
    Failure{"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[1:2:3:4:5:6:7]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[:1]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[1:]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[12345::]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[::1.2.3.04]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[::1.2.3.4.5]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[::1.2.3.256]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[::g]/", nullptr, "invalid IPv6 address"},
    Failure{"http://[]/", nullptr, "invalid IPv6 address"}));

INSTANTIATE_TEST_SUITE_P(Idna, FailsWith, testing::Values(
    // Punycode that decodes to a control character, or to nothing.
    Failure{"http://xn--a.com/", nullptr, "invalid international domain name"},
    Failure{"http://xn--/", nullptr, "invalid international domain name"},
    // An A-label that is not the canonical encoding of its U-label.
    Failure{"http://xn---tda/", nullptr, "invalid international domain name"},
    // Decodes to upper case, which ToASCII would have mapped.
    Failure{"http://xn--tda.xn--wca/", nullptr, "invalid international domain name"},
    // A zero width joiner outside its permitted context.
    Failure{"http://a\xE2\x80\x8D" "b\xC3\xBC/", nullptr, "invalid international domain name"},
    // Maps to the empty string.
    Failure{"http://\xC2\xAD/", nullptr, "invalid international domain name"},
    // Invalid UTF-8 after percent-decoding becomes U+FFFD, which is disallowed.
    Failure{"http://%FF/", nullptr, "invalid international domain name"},
    // Private use.
    Failure{"http://\xEE\x80\x80/", nullptr, "invalid international domain name"},
    // Bidi rule: a right-to-left label must not end with a symbol.
    Failure{"http://\xD7\x90\xE2\x98\x83/", nullptr, "invalid international domain name"}));

std::string repeat(std::string_view unit, std::size_t count) {
  std::string s;
  s.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) s += unit;
  return s;
}

// Labels past DNS's limits (63 octets a label, 253 a name), which URLs do not
// apply: whether libidn2 takes them whole or they are mapped piece by piece,
// and their A-labels read back.
TEST(LongLabels, ParseAsTheStandardSays) {
  const std::string e_acute = "\xC3\xA9", snowman = "\xE2\x98\x83";
  const std::string e70 = "xn--9c" + repeat("a", 70);
  const struct {
    std::string input, href;
  } cases[] = {
      {"http://" + repeat(e_acute, 70) + "/", "http://" + e70 + "/"},
      // Upper case, decomposed, and with an ignorable inside: mapped first.
      {"http://" + repeat("\xC3\x89", 70) + "/", "http://" + e70 + "/"},
      {"http://" + repeat("e\xCC\x81", 70) + "/", "http://" + e70 + "/"},
      {"http://" + repeat(e_acute, 35) + "\xC2\xAD" + repeat(e_acute, 35) + "/", "http://" + e70 + "/"},
      {"http://-" + repeat(e_acute, 70) + "/", "http://xn----bg" + repeat("a", 70) + "/"},
      {"http://ab--" + repeat(e_acute, 70) + "/", "http://xn--ab---ep" + repeat("a", 70) + "/"},
      {"http://" + repeat(e_acute, 70) + "*/", "http://xn--*-9f" + repeat("a", 70) + "/"},
      {"http://" + repeat(snowman, 70) + "/", "http://xn--n3h" + repeat("a", 69) + "/"},
      {"http://" + repeat("\xD9\x85", 70) + "/", "http://xn--hhb" + repeat("a", 69) + "/"},
      {"http://" + repeat("a", 60) + e_acute + "/", "http://xn--" + repeat("a", 60) + "-zjf/"},
      // Beyond the 255 code points libidn2 maps at once.
      {"http://" + repeat(e_acute, 300) + "/", "http://xn--9c" + repeat("a", 300) + "/"},
      {"http://" + repeat(e_acute, 70) + "." + repeat("\xC3\xBC", 70) + ".de/",
       "http://" + e70 + ".xn--td" + repeat("a", 70) + ".de/"},
      // Full-width letters map to a long ASCII label.
      {"http://" + repeat("\xEF\xBD\x81", 70) + "/", "http://" + repeat("a", 70) + "/"},
      {"http://" + e70 + "/", "http://" + e70 + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << wsh::url::message(url.error());
    EXPECT_EQ(url->href(), c.href);
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), c.href);
  }
  // Length changes none of the label checks.
  const std::string refused[] = {
      "http://" + repeat(e_acute, 70) + "\xEE\x80\x80/",       // private use
      "http://" + repeat(e_acute, 70) + "\xE2\x80\x8D/",       // a joiner out of context
      "http://\xCC\x81" + repeat(e_acute, 70) + "/",            // a leading combining mark
      "http://" + repeat("\xC3\x89", 70) + "\xE2\x80\x8D/",  // the same, when mapped in pieces
      "http://" + repeat(e_acute, 70) + "%00/",
  };
  for (const auto& input : refused) EXPECT_FALSE(parse(input).has_value()) << input;
}

// Everything the URL API reports for one URL.
struct Components {
  std::string_view input;
  std::string_view protocol, username, password, host, hostname, pathname, search, hash, origin;
  std::optional<std::uint16_t> port, port_or_default;
};

void PrintTo(const Components& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class Getters : public testing::TestWithParam<Components> {};

TEST_P(Getters, MatchTheUrlApi) {
  const Components& c = GetParam();
  auto url = parse(c.input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->protocol(), c.protocol);
  EXPECT_EQ(url->scheme(), c.protocol.substr(0, c.protocol.size() - 1));
  EXPECT_EQ(url->username(), c.username);
  EXPECT_EQ(url->password(), c.password);
  EXPECT_EQ(url->host_with_port(), c.host);
  EXPECT_EQ(url->host(), c.hostname);
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->port_or_default(), c.port_or_default);
  EXPECT_EQ(url->pathname(), c.pathname);
  EXPECT_EQ(url->search(), c.search);
  EXPECT_EQ(url->hash(), c.hash);
  EXPECT_EQ(url->origin(), c.origin);
}

INSTANTIATE_TEST_SUITE_P(All, Getters, testing::Values(
    Components{"https://u:p@H.test:8443/a/b?q=1#f", "https:", "u", "p", "h.test:8443", "h.test", "/a/b", "?q=1",
               "#f", "https://h.test:8443", 8443, 8443},
    Components{"http://:p@h/", "http:", "", "p", "h", "h", "/", "", "", "http://h", {}, 80},
    Components{"http://u@h/", "http:", "u", "", "h", "h", "/", "", "", "http://h", {}, 80},
    Components{"http://h/?#", "http:", "", "", "h", "h", "/", "", "", "http://h", {}, 80},
    Components{"ws://[::1]:81/", "ws:", "", "", "[::1]:81", "[::1]", "/", "", "", "ws://[::1]:81", 81, 81},
    Components{"ftp://h/", "ftp:", "", "", "h", "h", "/", "", "", "ftp://h", {}, 21},
    Components{"file:///C:/x?y", "file:", "", "", "", "", "/C:/x", "?y", "", "null", {}, {}},
    Components{"sc://u@h:5/p?q#f", "sc:", "u", "", "h:5", "h", "/p", "?q", "#f", "null", 5, 5},
    Components{"mailto:a@b.c?subject=x", "mailto:", "", "", "", "", "a@b.c", "?subject=x", "", "null", {}, {}},
    Components{"blob:https://h:1/uuid", "blob:", "", "", "", "", "https://h:1/uuid", "", "", "https://h:1", {}, {}},
    Components{"blob:sc://h/uuid", "blob:", "", "", "", "", "sc://h/uuid", "", "", "null", {}, {}},
    Components{"sc:/.//x", "sc:", "", "", "", "", "//x", "", "", "null", {}, {}}));

// What the Desktop shell's checks rely on: the host as the parser gives it is
// what an exact or suffix comparison sees.
TEST(AppUrls, HomeHostChecks) {
  struct Case {
    std::string_view input;
    std::string_view scheme, host;
  } cases[] = {
      {"https://pelnor.ru/", "https", "pelnor.ru"},
      {"https://id.pelnor.ru/login", "https", "id.pelnor.ru"},
      {"https://PELNOR.RU/Path", "https", "pelnor.ru"},
      {"http://pelnor.ru/", "http", "pelnor.ru"},
      {"https://evilpelnor.ru/", "https", "evilpelnor.ru"},
      {"https://pelnor.ru.evil.test/", "https", "pelnor.ru.evil.test"},
      {"https://pelnor.ru@evil.test/", "https", "evil.test"},
      {"https://pelnor.ru:443@evil.test/", "https", "evil.test"},
      {"https:\\\\evil.test\\", "https", "evil.test"},
      {"https:/\\evil.test/", "https", "evil.test"},
      {"https://pel\tnor.\nru/", "https", "pelnor.ru"},
      {"https://%70elnor.ru/", "https", "pelnor.ru"},
      {"https://%50ELNOR.ru/", "https", "pelnor.ru"},
      {"https://pelnor.ru./", "https", "pelnor.ru."},
      {"https://0x7f.1/", "https", "127.0.0.1"},
      {"https://\xD0\xBF\xD0\xB5\xD0\xBB\xD0\xBD\xD0\xBE\xD1\x80.\xD1\x80\xD1\x84/", "https", "xn--e1amgebk.xn--p1ai"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

TEST(AppUrls, AboutBlankAndExternalSchemes) {
  auto blank = parse("about:blank");
  auto blank_fragment = parse("about:blank#x");
  ASSERT_TRUE(blank && blank_fragment);
  EXPECT_EQ(blank->href(), "about:blank");
  EXPECT_EQ(blank_fragment->href(), "about:blank#x");
  EXPECT_NE(*blank, *blank_fragment);
  EXPECT_EQ(blank_fragment->pathname(), "blank");
  EXPECT_TRUE(blank->has_opaque_path());
  EXPECT_FALSE(blank->has_host());

  for (std::string_view text : {"mailto:info@pelnor.ru", "tel:+74950000000"}) {
    auto url = parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->href(), text);
    EXPECT_TRUE(url->has_opaque_path()) << text;
    EXPECT_FALSE(url->has_host()) << text;
    EXPECT_EQ(url->host(), "") << text;
    EXPECT_FALSE(url->is_special()) << text;
  }
}

// Input shapes that make naive parsers quadratic or recursive; each runs on
// a few megabytes and must finish quickly (ctest's time-out is the bound).
TEST(Robustness, LargeAdversarialInputs) {
  const std::size_t n = 1 << 20;
  const std::string inputs[] = {
      "http://h/" + repeat("../", n),
      "http://h/" + repeat("a/..%2e/", n / 2),
      "http://" + repeat("@", n) + "h/",
      "http://" + repeat("a:", n) + "@h/",
      "http://" + repeat("[", n),
      "http://" + repeat("a.", n) + "b/",
      "http://" + repeat("1.", n) + "1/",
      "http://h:" + repeat("0", n) + "1/",
      "sc:" + repeat("\x01", n),
      "http://h/?" + repeat("'", n) + "#" + repeat("`", n),
      "file:" + repeat("C|/", n),
      repeat("\t", n) + "http://h/" + repeat(" ", n),
      "http://" + repeat("\xC3\xBC.", n / 4) + "de/",
  };
  for (const auto& input : inputs) {
    auto url = parse(input);
    if (url) {
      auto again = parse(url->href());
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->href(), url->href());
    }
  }
}

}  // namespace
