// libFuzzer target: parsing never crashes or hangs, every success serialises
// to printable ASCII, and its href parses back to the same href. No accepted
// host holds a forbidden code point, and a host whose text holds one (raw or
// percent-encoded) is never accepted, whatever the IDNA path makes of the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wsh/url/url.hpp"

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

void check_host(const wsh::url::Url& url) {
  using wsh::url::HostKind;
  const std::string_view host = url.host();
  switch (url.host_kind()) {
    case HostKind::Domain:
      if (host.empty()) std::abort();
      for (char c : host) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) std::abort();
      }
      break;
    case HostKind::Opaque:
      for (char c : host) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) std::abort();
      }
      break;
    case HostKind::Ipv4:
      for (char c : host) {
        if (c != '.' && (c < '0' || c > '9')) std::abort();
      }
      break;
    default:
      break;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An oracle for one input shape, read the simple way: "http://" or "https://",
// then host text with no userinfo, port, brackets, tab or newline, ended by
// '/', '?', '#' or '\\'. The URL standard fails such a host if its
// percent-decoded text holds a forbidden domain code point: UTS 46 keeps ASCII,
// so no mapping can take one away.
void check_against_host_text(std::string_view input, bool parsed) {
  std::string_view rest;
  if (input.starts_with("http://")) {
    rest = input.substr(7);
  } else if (input.starts_with("https://")) {
    rest = input.substr(8);
  } else {
    return;
  }
  const auto end = rest.find_first_of(std::string_view("/?#\\", 4));
  if (end == std::string_view::npos || end == 0) return;
  const std::string_view text = rest.substr(0, end);
  if (text.find_first_of(std::string_view("@:[\t\n\r", 6)) != std::string_view::npos) return;
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  bool forbidden = false;
  for (char c : decoded) forbidden = forbidden || is_forbidden_domain_code_point(static_cast<unsigned char>(c));
  if (forbidden && parsed) std::abort();
}

void check(const wsh::url::Url& url) {
  for (char c : url.href()) {
    const auto b = static_cast<unsigned char>(c);
    // Every component percent-encodes C0 controls and DEL, so no NUL reaches a
    // C string.
    if (b < 0x20 || b > 0x7E) std::abort();
  }
  check_host(url);
  auto again = wsh::url::parse(url.href());
  if (!again || again->href() != url.href() || again->host_kind() != url.host_kind()) std::abort();
  // The getters slice the href; touching them all catches bad offsets under ASan.
  volatile std::size_t sink = url.protocol().size() + url.username().size() + url.password().size() +
                              url.host_with_port().size() + url.pathname().size() + url.search().size() +
                              url.hash().size() + url.origin().size();
  (void)sink;
}

const wsh::url::Url& base_for(unsigned char selector) {
  static const wsh::url::Url bases[] = {
      *wsh::url::parse("https://u:p@pelnor.ru:8443/a/b/c?q#f"),
      *wsh::url::parse("file:///C:/dir/file"),
      *wsh::url::parse("sc://host/a/b"),
      *wsh::url::parse("about:blank"),
      *wsh::url::parse("sc:/x/y"),
  };
  return bases[selector % (sizeof bases / sizeof bases[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = wsh::url::parse(input);
  if (url) check(*url);
  check_against_host_text(input, url.has_value());
  if (size > 0) {
    // The first byte picks a base for the rest, read as a relative reference.
    if (auto relative = wsh::url::parse(input.substr(1), &base_for(data[0]))) check(*relative);
  }
  return 0;
}
