/*
 * Runs the Python fake HTTPS service through ServerProcess and points every file the script uses
 * into the server's private directory. Those files are requests.jsonl for the request log, a down
 * file that marks the service as failing, a port file for readiness, and a releases directory. The
 * object's methods read those files back or change them while the process runs, and the owned
 * ServerProcess stops the script and removes the directory when the object is destroyed.
 */
#include "fake_service.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace pelnor::test {

namespace fs = std::filesystem;

std::optional<fs::path> test_ca_dir() {
  const char* dir = std::getenv("PELNOR_TEST_CA_DIR");
  // An empty value counts as unset, the same as a missing variable.
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

wsh::Result<std::unique_ptr<FakeService>> FakeService::start(const FakeServiceOptions& options) {
  const auto ca = test_ca_dir();
  // The test CA is only needed for whichever of cert and key is not given; with both given, start
  // works without the variable.
  if (!ca && (!options.cert || !options.key)) return wsh::fail("PELNOR_TEST_CA_DIR is not set");

  // The lambda is called within ServerProcess::start, while options and ca are still in scope, so
  // capturing them by reference holds.
  auto server = ServerProcess::start("fake-service", [&](const fs::path& dir) -> std::vector<std::string> {
    // Made before the script starts, so the release directory exists from the first request.
    fs::create_directory(dir / "releases");
    return {
        "python3", PELNOR_FAKE_SERVICE_SCRIPT,
        "--host", options.host,
        "--port", std::to_string(options.port),
        "--cert", (options.cert ? *options.cert : *ca / "server.crt").string(),
        "--key", (options.key ? *options.key : *ca / "server.key").string(),
        "--log", (dir / "requests.jsonl").string(),
        "--down-file", (dir / "down").string(),
        "--ready-file", (dir / "port").string(),
        "--release-dir", (dir / "releases").string(),
    };
  });
  if (!server) return wsh::fail(server.error());
  return std::unique_ptr<FakeService>(new FakeService(std::move(*server)));
}

FakeService::FakeService(ServerProcess server) : server_(std::move(server)) {}

FakeService::~FakeService() = default;

std::uint16_t FakeService::port() const { return server_.port(); }

std::string FakeService::url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(server_.port()) + std::string(path);
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(server_.dir() / "requests.jsonl");
  auto text = [](const nlohmann::json& v) -> std::optional<std::string> {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
  };
  // The log is reread from its start on every call, so each result holds all requests logged so
  // far.
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    LoggedRequest r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    // A field that is missing or not a string becomes nullopt, whereas a missing method or path
    // becomes an empty string.
    r.host = text(j.value("host", nlohmann::json()));
    r.user_agent = text(j.value("user_agent", nlohmann::json()));
    r.cookie = text(j.value("cookie", nlohmann::json()));
    // Only [name, value] pairs of two strings are kept; any other header item is skipped.
    for (const auto& h : j.value("headers", nlohmann::json::array()))
      if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
        r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

std::filesystem::path FakeService::release_dir() const { return server_.dir() / "releases"; }

void FakeService::set_down(bool down, bool close_connections) const {
  const auto file = server_.dir() / "down";
  if (!down) {
    std::error_code ec;
    // The error code absorbs a file that is already absent, so bringing up a service that is
    // already up does nothing.
    fs::remove(file, ec);
    return;
  }
  // The file's presence marks the service down and its text picks the mode, e.g.
  // close_connections=true writes "close".
  std::ofstream(file) << (close_connections ? "close\n" : "503\n");
}

}  // namespace pelnor::test
