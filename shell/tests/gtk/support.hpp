// Helpers of the GTK backend's tests: an asset table made at run time, a
// loopback HTTP server, and a fixture holding a real backend under X.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "wsh/app.hpp"
#include "wsh/gtk/gtk_backend.hpp"

namespace wsh::gtk::test {

using namespace std::chrono_literals;

// Installs files (key -> bytes) as the process's test asset table, Brotli
// compressed like the real one; keys listed in `damaged` get bytes that do
// not decompress.
AssetTable make_asset_table(const std::map<std::string, std::string>& files,
                            const std::vector<std::string>& damaged = {});

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A plain HTTP/1.1 server on 127.0.0.1 (one connection at a time, each
// closed after its answer), recording every request.
class LoopbackServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<HttpRequest> requests() const;
  std::optional<HttpRequest> find(const std::string& path) const;

 private:
  void serve();
  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// Turns the default main context until pred holds or timeout passes.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
// Turns the default main context for d.
void pump_for(std::chrono::milliseconds d);

// Runs body as an async function in view's page (it may await) and returns
// its JSON-encoded result, or the exception text.
Result<nlohmann::json> page_eval(WebKitWebView* view, const std::string& body,
                                 std::chrono::milliseconds timeout = 10s);

// Waits until the page in view has finished loading (readyState complete)
// at a URI starting with prefix.
bool wait_page(WebKitWebView* view, const std::string& prefix = "", std::chrono::milliseconds timeout = 15s);

// A real backend under X with a test context. Skips without DISPLAY.
class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds backend_ and core_ from context_ (called by SetUp unless
  // defer_build() was asked for in the constructor).
  void build();
  AppHandle app() const { return AppHandle(core_); }

  Context context_;
  std::vector<Plugin> plugins_;
  CommandHandler commands_;
  SetupHook setup_;
  bool defer_build_ = false;
  std::filesystem::path home_;
  std::shared_ptr<GtkBackend> backend_;
  std::shared_ptr<AppCore> core_;
};

// Points DISPLAY at an Xvfb of this process's own (1280x1024x24, black
// root), started once and ended with the process, so that screenshots see no other
// test's windows. Call before the first backend is built. False when no
// Xvfb could be started (DISPLAY is then left alone).
bool use_private_display();

// Pixel of a screenshot of the X root window, as 0xRRGGBB.
std::optional<std::uint32_t> root_pixel(int x, int y);

}  // namespace wsh::gtk::test
