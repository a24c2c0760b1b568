#include "lib/probe.hpp"

#include <atomic>
#include <memory>

#include "lib/network_probe.hpp"

namespace pelnor {

namespace {
// Set only by tests, before the tasks that probe are started.
std::atomic<std::shared_ptr<testing::ProbeFunction>>& replacement() {
  static std::atomic<std::shared_ptr<testing::ProbeFunction>> probe;
  return probe;
}
}  // namespace

asio::awaitable<bool> probe(wsh::url::Url url) {
  if (auto replaced = replacement().load()) co_return co_await (*replaced)(std::move(url));
  co_return co_await probe_network(std::move(url));
}

void testing::replace_probe(ProbeFunction probe) {
  replacement().store(probe ? std::make_shared<ProbeFunction>(std::move(probe)) : nullptr);
}

}  // namespace pelnor
