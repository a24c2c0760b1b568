// Starts shell/tests/support/connect_proxy.py (a loopback HTTP proxy that
// tunnels CONNECT requests, see its docstring) for one test, and reads back
// the targets it was asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"
#include "wsh/types.hpp"

namespace pelnor::test {

class ConnectProxy {
 public:
  // to_port: every tunnel leads to 127.0.0.1:to_port; 0: to the target.
  // Waits at most 30 s for the proxy to listen.
  static wsh::Result<std::unique_ptr<ConnectProxy>> start(std::uint16_t to_port = 0);

  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The CONNECT targets so far ("host:port"), oldest first.
  std::vector<std::string> targets() const;

 private:
  explicit ConnectProxy(ServerProcess server);
  ServerProcess server_;
};

}  // namespace pelnor::test
