// The basic URL parser's state machine, over the bytes of UTF-8 input.
// Non-ASCII bytes are only ever copied or percent-encoded, so working on bytes
// instead of code points gives the same results.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "wsh/url/host.hpp"
#include "wsh/url/percent_encode.hpp"
#include "wsh/url/url.hpp"

namespace wsh::url {
namespace {

using detail::append_encoded;
using detail::EncodeSet;
using detail::Host;

// Sentinel returned by at() for any position outside the input; it can never equal a byte because
// bytes are read as unsigned char (0–255).
constexpr int kEof = -1;

// run() switches on this per position; a state that hands the current byte to the next state steps
// p back by one, so the loop's ++p revisits it.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only a is folded, so lower_b must already be lower case: "%2E" matches "%2e", but a pattern
// containing capitals never matches.
bool iequals(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

// Accepts both "c:" and "C|"; the normalised form below allows only ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// True for "c:" alone or when a delimiter follows: "c:/x" and "c:#f" qualify, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Dot segments also count in percent-encoded form, case-insensitively: "%2E" is a single dot,
// ".%2e" and "%2E%2E" are double.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// -1: not special; 0: special without a default port (file).
int special_default_port(std::string_view scheme) {
  // Switching on the length first means each scheme is compared with at most two literals. file's
  // 0 makes special() (>= 0) true while is_file() can test for exactly 0.
  switch (scheme.size()) {
    case 2: return scheme == "ws" ? 80 : -1;
    case 3:
      if (scheme == "wss") return 443;
      if (scheme == "ftp") return 21;
      return -1;
    case 4:
      if (scheme == "http") return 80;
      if (scheme == "file") return 0;
      return -1;
    case 5: return scheme == "https" ? 443 : -1;
    default: return -1;
  }
}

// Length of a valid UTF-8 sequence at s[i], or 0 when the bytes there are invalid;
// *prefix gets the length of the maximal valid prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* prefix) {
  // Precondition: i < s.size(). The lo/hi bounds narrow the second byte: E0 needs A0+ and F0 needs
  // 90+ (no overlong forms), ED stops at 9F (no surrogates), F4 stops at 8F (nothing above
  // U+10FFFF). C0, C1 and F5+ lead bytes return 0 at once.
  const auto b0 = static_cast<unsigned char>(s[i]);
  *prefix = 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Example: bytes E2 82 41 give k=1 accepted (prefix 2), k=2 rejected, so the result is 0 with
  // *prefix 2. The caller then replaces E2 82 with one U+FFFD and reads 41 normally.
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of input is invalid, and *prefix keeps the count of bytes
    // checked so far.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *prefix = k + 1;
  }
  return len;
}

// Strips leading and trailing C0 control or space, removes tab and newline, and
// replaces invalid UTF-8 with U+FFFD as a decoder would. Copies only when needed.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // First pass only decides whether anything must change; the common clean input is returned as a
  // view with no allocation.
  bool dirty = false;
  for (std::size_t i = 0; i < input.size() && !dirty; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      dirty = true;
    } else if (c >= 0x80) {
      std::size_t prefix;
      const std::size_t len = utf8_sequence(input, i, &prefix);
      if (len == 0) dirty = true;
      else i += len - 1;
    }
  }
  if (!dirty) return input;
  storage.reserve(input.size() + 16);
  // run is the start of bytes not yet copied, so clean stretches are appended in one call instead
  // of byte by byte.
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size();) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      storage.append(input.data() + run, i - run);
      run = ++i;
    } else if (c >= 0x80) {
      std::size_t prefix;
      const std::size_t len = utf8_sequence(input, i, &prefix);
      if (len != 0) {
        i += len;
      } else {
        storage.append(input.data() + run, i - run);
        storage += "\xEF\xBF\xBD";
        // Skipping the whole maximal valid prefix gives one replacement character per broken
        // sequence, not one per byte.
        i += prefix;
        run = i;
      }
    } else {
      ++i;
    }
  }
  storage.append(input.data() + run, input.size() - run);
  // The result views storage, so the caller must keep storage alive while the view is used.
  return storage;
}

}  // namespace

// Collects the URL's parts while run() walks the cleaned input, then serialize() assembles them
// into a Url with its component offsets. base_ may be null; the base-copying helpers are reached
// only after a state has checked it.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  // Negative positions are allowed and read as kEof, so lookahead such as at(p + 1) needs no
  // bounds checks.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  std::string_view remaining(std::ptrdiff_t p) const {
    const auto from = static_cast<std::size_t>(p + 1);
    return from < in_.size() ? in_.substr(from) : std::string_view{};
  }
  // Empty at or past the end, so p == n (the kEof position) is a valid argument.
  std::string_view from(std::ptrdiff_t p) const {
    const auto start = static_cast<std::size_t>(p);
    return start < in_.size() ? in_.substr(start) : std::string_view{};
  }
  // special() and is_file() are derived from default_port_, so every scheme change must go through
  // here to keep the two in step.
  void set_scheme(std::string_view s) {
    scheme_.assign(s);
    default_port_ = special_default_port(scheme_);
  }
  bool special() const { return default_port_ >= 0; }
  bool is_file() const { return default_port_ == 0; }
  // Requires base_ non-null. A base without a host leaves host_ empty, so the result has no
  // authority either.
  void copy_base_authority() {
    username_.assign(base_->username());
    password_.assign(base_->password());
    if (base_->has_host()) {
      host_ = Host{base_->host_kind(), std::string(base_->host())};
    } else {
      host_.reset();
    }
    port_ = base_->port();
  }
  void copy_base_path() { path_.assign(base_->pathname()); }
  void copy_base_query() {
    if (auto q = base_->query()) {
      query_.emplace(*q);
    } else {
      query_.reset();
    }
  }
  // Text between the leading '/' and the next one: "/c:/x" gives "c:", "/c:" gives "c:".
  std::string_view first_segment() const {
    if (path_.empty()) return {};
    auto end = path_.find('/', 1);
    return std::string_view(path_).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // A file path consisting only of a normalised drive letter ("/c:") is never shortened. Otherwise
  // the last segment is dropped: "/a/b" becomes "/a" and "/a" becomes "".
  void shorten_path() {
    if (is_file() && path_.size() == 3 && path_.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
      return;
    }
    if (auto slash = path_.rfind('/'); slash != std::string::npos) path_.resize(slash);
  }
  std::expected<Url, ParseError> serialize();

  std::string_view in_;
  const Url* base_;
  std::string scheme_;
  int default_port_ = -1;
  std::string username_, password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;  // serialised: "/" before each segment; the whole text when opaque
  bool opaque_ = false;
  // nullopt means the part is absent; an empty string means a bare "?" or "#" that serialize()
  // still writes.
  std::optional<std::string> query_, fragment_;
};

std::expected<Url, ParseError> Parser::run() {
  const auto n = static_cast<std::ptrdiff_t>(in_.size());
  State state = State::SchemeStart;
  std::string buffer;  // the scheme, then the path segment being built (grows geometrically)
  std::ptrdiff_t buf_start = 0;  // authority, host, port and file host buffers are input ranges
  // at_sign_seen marks that userinfo was found; inside_brackets keeps IPv6 colons from ending the
  // host; password_token_seen records that the first userinfo colon has been passed.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The buffer is the input from buf_start up to, not including, end.
  auto buf_view = [&](std::ptrdiff_t end) { return in_.substr(buf_start, end - buf_start); };

  // At p == n the current state still runs once with c == kEof to finish its part. The loop stops
  // after a state leaves p at or past n; a state that steps back at the end makes the loop visit n
  // again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        // A scheme must start with a letter; otherwise the same byte is read again as a relative
        // reference.
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          if (is_file()) {
            state = State::File;
          } else if (special() && base_ && base_->scheme() == scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // A non-special scheme without a slash, as in "mailto:x", gets an opaque path.
            opaque_ = true;
            state = State::OpaquePath;
          }
        } else {
          // No ':' ended the scheme-like run (e.g. "a b"), so everything read so far is discarded
          // and the input restarts at 0 (p = -1 before ++p) as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base_) return std::unexpected(ParseError::RelativeUrlWithoutBase);
        // A base with an opaque path can only take a fragment-only reference such as "#x", which
        // keeps the base's path and query.
        if (base_->has_opaque_path() && c != '#') {
          return std::unexpected(ParseError::RelativeUrlWithCannotBeABaseBase);
        }
        if (base_->has_opaque_path()) {
          set_scheme(base_->scheme());
          copy_base_path();
          opaque_ = true;
          copy_base_query();
          fragment_.emplace();
          state = State::Fragment;
        } else if (base_->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          buf_start = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme());
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // No slash: the base's authority, path and query are inherited. '?' then replaces the
          // query, '#' keeps it, any other byte starts a path relative to the base's directory,
          // and kEof yields the base without its fragment.
          copy_base_authority();
          copy_base_path();
          copy_base_query();
          if (c == '?') {
            query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Special schemes treat '\\' like '/'; a second slash means an authority follows.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          buf_start = p + 1;
        } else {
          // A single slash means an absolute path on the base's authority.
          copy_base_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      // Any run of '/' and '\\' is skipped; the authority starts at the first other byte.
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          buf_start = p;
          --p;
        }
        break;

      case State::Authority:
        // Each '@' closes a userinfo chunk, and an earlier '@' becomes "%40" in the part being
        // filled. Only the first colon splits username from password. Example: "a:b@c@h" gives
        // username "a", password "b%40c", host "h".
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? password_ : username_) += "%40";
          at_sign_seen = true;
          std::string_view chunk = buf_view(p);
          if (!password_token_seen) {
            const auto colon = chunk.find(':');
            append_encoded(username_, chunk.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos) {
              password_token_seen = true;
              chunk.remove_prefix(colon + 1);
            } else {
              chunk = {};
            }
          }
          append_encoded(password_, chunk, EncodeSet::Userinfo);
          buf_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // "user@/" has userinfo but no host, which is refused. Otherwise p is rewound so Host
          // rereads from just after the last '@', or from the authority start if there was none.
          if (at_sign_seen && buf_start == p) return std::unexpected(ParseError::EmptyHost);
          p = buf_start - 1;
          state = State::Host;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buf_start == p) return std::unexpected(ParseError::EmptyHost);
          auto host = detail::parse_host(buf_view(p), !special());
          if (!host) return std::unexpected(host.error());
          host_ = std::move(*host);
          state = State::Port;
          buf_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (special() && buf_start == p) return std::unexpected(ParseError::EmptyHost);
          auto host = detail::parse_host(buf_view(p), !special());
          if (!host) return std::unexpected(host.error());
          host_ = std::move(*host);
          state = State::PathStart;
          --p;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;

      case State::Port:
        // The port is read at its end. Checking after each digit keeps the uint32_t from
        // overflowing: "99999" stops at 99999 > 65535. Leading zeros are harmless, so "080" is 80.
        if (is_digit(c)) {
          // The buffer is the digit run; the number is read at its end.
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (buf_start != p) {
            std::uint32_t port = 0;
            for (char d : buf_view(p)) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::unexpected(ParseError::InvalidPort);
            }
            if (static_cast<int>(port) == default_port_) {
              port_.reset();
            } else {
              port_ = static_cast<std::uint16_t>(port);
            }
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte, as in "h:8a", makes the port invalid.
          return std::unexpected(ParseError::InvalidPort);
        }
        break;

      case State::File:
        // A file URL always has a host, empty unless one is parsed.
        set_scheme("file");
        host_ = Host{HostKind::Empty, {}};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme() == "file") {
          // Against a file base, the host, path and query are inherited. Input starting with a
          // drive letter ("c:/x") clears the path instead of resolving it against the base's
          // directory.
          host_ = base_->has_host() ? Host{base_->host_kind(), std::string(base_->host())}
                                    : Host{HostKind::Empty, {}};
          copy_base_path();
          copy_base_query();
          if (c == '?') {
            query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            query_.reset();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          buf_start = p + 1;
        } else {
          // "file:/x" against a file base keeps the base's host and its leading drive letter: a
          // base path "/c:/a/b" keeps "/c:".
          if (base_ && base_->scheme() == "file") {
            host_ = base_->has_host() ? Host{base_->host_kind(), std::string(base_->host())}
                                      : Host{HostKind::Empty, {}};
            if (!starts_with_windows_drive_letter(from(p))) {
              copy_base_path();
              auto first = first_segment();
              if (is_normalized_windows_drive_letter(first)) {
                path_.resize(first.size() + 1);
              } else {
                path_.clear();
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // Stepping back lets the next state see the delimiter; the buffer ends just before it,
          // at p + 1.
          --p;
          const std::string_view host_buffer = buf_view(p + 1);
          if (is_windows_drive_letter(host_buffer)) {
            // The drive letter quirk: the buffer becomes the first path segment.
            buffer.assign(host_buffer);
            state = State::Path;
          } else if (host_buffer.empty()) {
            host_ = Host{HostKind::Empty, {}};
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(host_buffer, false);
            if (!host) return std::unexpected(host.error());
            // "localhost" as a file host serialises as the empty host.
            if (host->serialized == "localhost") host = Host{HostKind::Empty, {}};
            host_ = std::move(*host);
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        // For special schemes one leading '/' or '\\' is consumed and anything else is reread by
        // Path. A non-special URL with no path byte keeps an empty path.
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        // Example: "/a/b/.." shortens "/a/b" to "/a", then adds '/' because no slash follows,
        // giving "/a/". A following slash adds nothing, since the next segment brings its own '/'.
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) path_.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) path_.push_back('/');
          } else {
            if (is_file() && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            path_.push_back('/');
            path_ += buffer;
          }
          buffer.clear();
          if (c == '?') {
            query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // Take the whole run up to the next delimiter at once.
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const char d = in_[end];
            if (d == '/' || d == '?' || d == '#' || (d == '\\' && special())) break;
            ++end;
          }
          append_encoded(buffer, in_.substr(p, end - p), EncodeSet::Path);
          // p stops just before the delimiter, so the loop's ++p lands on it and the segment is
          // closed.
          p = end - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          std::ptrdiff_t end = p + 1;
          while (end < n && in_[end] != '?' && in_[end] != '#') ++end;
          // An opaque path has no segments or dot handling; it is encoded with only the C0 control
          // set.
          append_encoded(path_, in_.substr(p, end - p), EncodeSet::C0Control);
          p = end - 1;
        }
        break;

      // The query runs to the first '#', and its encode set depends on whether the scheme is
      // special. p is left on the '#', so the fragment starts at the byte after it.
      case State::Query: {
        std::ptrdiff_t end = p;
        while (end < n && in_[end] != '#') ++end;
        if (end > p) {
          if (query_->empty()) query_->reserve(end - p);
          append_encoded(*query_, in_.substr(p, end - p),
                         special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        p = end;
        if (p < n) {
          fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        // The fragment takes the rest of the input, later '#'s included.
        if (p < n) {
          fragment_->reserve(n - p);
          append_encoded(*fragment_, in_.substr(p), EncodeSet::Fragment);
          p = n;
        }
        break;
    }
    if (p >= n) break;
  }
  return serialize();
}

std::expected<Url, ParseError> Parser::serialize() {
  Url url;
  std::string& s = url.serialization_;
  const std::size_t host_size = host_ ? host_->serialized.size() : 0;
  // The total is an upper bound: 3 for ":" and "//", 2 for ':' and '@', 6 for ':' plus five port
  // digits, 2 for "/.". All offsets are stored as uint32_t, so a longer URL is refused.
  const std::size_t total = scheme_.size() + 3 + username_.size() + password_.size() + 2 + host_size +
                            6 + 2 + path_.size() + (query_ ? query_->size() + 1 : 0) +
                            (fragment_ ? fragment_->size() + 1 : 0);
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ParseError::Overflow);
  s.reserve(total);
  s += scheme_;
  url.scheme_end_ = static_cast<std::uint32_t>(s.size());
  s.push_back(':');
  if (host_) {
    s += "//";
    // Userinfo is written only when either part is non-empty; a password alone gives ":pw@".
    // Without userinfo, username_end_ equals host_start_.
    if (!username_.empty() || !password_.empty()) {
      s += username_;
      url.username_end_ = static_cast<std::uint32_t>(s.size());
      if (!password_.empty()) {
        s.push_back(':');
        s += password_;
      }
      s.push_back('@');
    } else {
      url.username_end_ = static_cast<std::uint32_t>(s.size());
    }
    url.host_start_ = static_cast<std::uint32_t>(s.size());
    s += host_->serialized;
    url.host_end_ = static_cast<std::uint32_t>(s.size());
    if (port_) {
      s.push_back(':');
      s += std::to_string(*port_);
    }
    // Empty serialised text always records HostKind::Empty, whatever kind parse_host reported.
    url.host_kind_ = host_->serialized.empty() ? HostKind::Empty : host_->kind;
  } else {
    // Without a host, the username and host offsets all sit just after "scheme:".
    url.username_end_ = url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(s.size());
    // Keeps "//" at the start of a host-less path from reading as an authority.
    if (!opaque_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') s += "/.";
    // None marks the absence of an authority, as distinct from an empty host.
    url.host_kind_ = HostKind::None;
  }
  url.path_start_ = static_cast<std::uint32_t>(s.size());
  s += path_;
  if (query_) {
    url.query_start_ = static_cast<std::uint32_t>(s.size());
    s.push_back('?');
    s += *query_;
  }
  if (fragment_) {
    url.fragment_start_ = static_cast<std::uint32_t>(s.size());
    s.push_back('#');
    s += *fragment_;
  }
  url.port_ = port_;
  url.opaque_path_ = opaque_;
  return url;
}

// storage lives here so the view from clean_input stays valid for the whole run(). A null base
// makes any input without a scheme fail with RelativeUrlWithoutBase.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  std::string storage;
  return Parser(clean_input(input, storage), base).run();
}

}  // namespace wsh::url
