// libFuzzer target: parsing never crashes or hangs, every success serialises
// to ASCII, and its href parses back to the same href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wsh/url/url.hpp"

namespace {

void check(const wsh::url::Url& url) {
  for (char c : url.href()) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b == '\t' || b == '\n' || b == '\r') std::abort();
  }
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
  if (auto url = wsh::url::parse(input)) check(*url);
  if (size > 0) {
    // The first byte picks a base for the rest, read as a relative reference.
    if (auto url = wsh::url::parse(input.substr(1), &base_for(data[0]))) check(*url);
  }
  return 0;
}
