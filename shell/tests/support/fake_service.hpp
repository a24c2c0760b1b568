// Starts shell/tests/support/fake_service.py (the HTTPS stand-in for the
// service, see its docstring) for one test, on a free loopback port, and
// reads back what it was asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.hpp"
#include "wsh/types.hpp"

namespace pelnor::test {

// $PELNOR_TEST_CA_DIR (set by scripts/hermetic.sh), if set.
std::optional<std::filesystem::path> test_ca_dir();

struct FakeServiceOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free one
  // Default: server.crt and server.key of the test CA.
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> host;
  std::optional<std::string> user_agent;
  std::optional<std::string> cookie;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

class FakeService {
 public:
  // Waits at most 30 s for the service to listen.
  static wsh::Result<std::unique_ptr<FakeService>> start(const FakeServiceOptions& options = {});
  ~FakeService();

  std::uint16_t port() const;
  // "https://<host>:<port><path>", e.g. url("pelnor.ru", "/size/10").
  std::string url(std::string_view host, std::string_view path = "/") const;
  // Every request so far, oldest first.
  std::vector<LoggedRequest> requests() const;
  // Down: 503 for every request, or with close_connections the connection
  // closed without an answer.
  void set_down(bool down, bool close_connections = false) const;
  // The directory served under /desktop/ (see --release-dir).
  std::filesystem::path release_dir() const;

 private:
  explicit FakeService(ServerProcess server);
  ServerProcess server_;
};

}  // namespace pelnor::test
