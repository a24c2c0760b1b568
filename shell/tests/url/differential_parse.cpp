// For differential.mjs: reads one JSON array a line, [input, base or null], and
// writes the href as a JSON string, or null when it does not parse.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "wsh/url/url.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto item = nlohmann::json::parse(line);
    const auto input = item.at(0).get<std::string>();
    std::expected<wsh::url::Url, wsh::url::ParseError> url = std::unexpected(wsh::url::ParseError{});
    if (item.at(1).is_null()) {
      url = wsh::url::parse(input);
    } else if (auto base = wsh::url::parse(item.at(1).get<std::string>())) {
      url = wsh::url::parse(input, &*base);
    }
    std::cout << (url ? nlohmann::json(url->href()) : nlohmann::json(nullptr)).dump() << '\n';
  }
}
