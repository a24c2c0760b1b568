/*
 * Runs the connect-proxy Python script as a server process, with a ready file giving its port and
 * a log of CONNECT targets inside the process's directory. targets() reads that log back.
 */
#include "connect_proxy.hpp"

#include <fstream>

namespace pelnor::test {

wsh::Result<std::unique_ptr<ConnectProxy>> ConnectProxy::start(std::uint16_t to_port) {
  auto server = ServerProcess::start("connect-proxy", [&](const std::filesystem::path& dir) -> std::vector<std::string> {
    return {"python3", PELNOR_CONNECT_PROXY_SCRIPT, "--ready-file", (dir / "port").string(),
            "--log", (dir / "targets.log").string(), "--to", std::to_string(to_port)};
  });
  if (!server) return wsh::fail(server.error());
  return std::unique_ptr<ConnectProxy>(new ConnectProxy(std::move(*server)));
}

ConnectProxy::ConnectProxy(ServerProcess server) : server_(std::move(server)) {}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// The log is reread on each call; a file not yet written gives an empty vector.
std::vector<std::string> ConnectProxy::targets() const {
  std::vector<std::string> out;
  std::ifstream in(server_.dir() / "targets.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace pelnor::test
