// The reachability probe as the rest of the shell calls it: probe_network,
// unless a test has put its own probe in place.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>

#include "wsh/url/url.hpp"

namespace pelnor {

asio::awaitable<bool> probe(wsh::url::Url url);

namespace testing {
using ProbeFunction = std::function<asio::awaitable<bool>(wsh::url::Url)>;
// Replaces the probe for the whole process; an empty function restores
// probe_network. For tests only.
void replace_probe(ProbeFunction probe);
}  // namespace testing

}  // namespace pelnor
