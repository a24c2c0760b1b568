#include "wsh/access_check.hpp"

namespace wsh {

namespace {

// Where the class opening p[0] == '[' ends (its ']'), or npos. A ']' right
// after the opening (or after its '!') belongs to the class.
std::size_t class_end(std::string_view p) {
  std::size_t j = 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
  if (j < p.size() && p[j] == ']') ++j;
  return p.find(']', j);
}

bool in_class(std::string_view body, char c) {
  const bool negate = !body.empty() && (body[0] == '!' || body[0] == '^');
  if (negate) body.remove_prefix(1);
  bool hit = false;
  for (std::size_t j = 0; j < body.size(); ++j) {
    if (j + 2 < body.size() && body[j + 1] == '-') {
      hit = hit || (body[j] <= c && c <= body[j + 2]);
      j += 2;
    } else {
      hit = hit || body[j] == c;
    }
  }
  return hit != negate;
}

bool any_label(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

bool grant_matches(const CommandGrant& g, const CallOrigin& origin) {
  if (g.page_kind != CommandGrant::PageKind::Local || !origin.local) return false;
  return any_label(g.webviews, origin.webview) || any_label(g.windows, origin.window);
}

}  // namespace

bool glob_match(std::string_view p, std::string_view s) {
  if (p.empty()) return s.empty();
  if (p[0] == '*') {
    while (!p.empty() && p[0] == '*') p.remove_prefix(1);
    for (std::size_t k = 0; k <= s.size(); ++k)
      if (glob_match(p, s.substr(k))) return true;
    return false;
  }
  if (s.empty()) return false;
  std::size_t used = 1;
  bool ok = false;
  if (p[0] == '[') {
    const auto end = class_end(p);
    if (end != std::string_view::npos) {
      ok = in_class(p.substr(1, end - 1), s[0]);
      used = end + 1;
    } else {
      ok = s[0] == '[';  // an unclosed '[' is itself
    }
  } else {
    ok = p[0] == '?' || p[0] == s[0];
  }
  return ok && glob_match(p.substr(used), s.substr(1));
}

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

bool may_call_app_command(const CallOrigin& origin) { return origin.local; }

std::optional<std::vector<CommandGrant>> granted(const CommandAccessTable& table, std::string_view key,
                                                 const CallOrigin& origin) {
  const std::string k(key);
  // Denied first: for the origin's kind of page, whatever its labels.
  if (auto d = table.denied.find(k); d != table.denied.end()) {
    // A remote denial refuses every remote page: no URL pattern is checked
    // here, so it cannot be told not to match.
    for (const auto& g : d->second)
      if ((g.page_kind == CommandGrant::PageKind::Local) == origin.local) return std::nullopt;
  }
  auto a = table.allowed.find(k);
  if (a == table.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const auto& g : a->second)
    if (grant_matches(g, origin)) matching.push_back(g);
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::string refusal_text(std::string_view command) {
  return "command " + std::string(command) + " is not allowed for this page";
}

}  // namespace wsh
