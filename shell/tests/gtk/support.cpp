/*
 * Test support for the GTK backend, in four groups. Brotli-compressed asset tables are built at
 * run time and looked up through a process-wide pointer. A loopback HTTP server on its own thread
 * answers one connection at a time through a handler and records each parsed request under a
 * mutex. Helpers turn the GLib default main context until a condition holds, run JavaScript in a
 * web view or wait for a page to load. A gtest fixture gives each test a temporary XDG home and a
 * built backend, and an Xvfb of the process's own can be screenshotted pixel by pixel.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wsh::gtk::test {

namespace {

// The table's storage lives for the whole test process.
struct TestTableStorage {
  // Backing storage for the entries below; the two vectors are filled completely before any entry
  // is made from them.
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<AssetEntry> entries;
};
// The most recently installed table; find_test_entry searches only this one.
TestTableStorage* g_table = nullptr;

// Linear search by exact key; nullptr before any table is installed or when no key matches.
const AssetEntry* find_test_entry(std::string_view key) {
  if (!g_table) return nullptr;
  for (const auto& e : g_table->entries)
    if (e.key == key) return &e;
  return nullptr;
}

std::vector<std::uint8_t> brotli(const std::string& bytes) {
  // The encoder reads size as the output capacity and overwrites it with the compressed length,
  // which the resize below then keeps.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the statuses the tests use get their phrase; any other code is sent with "Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

// Example: files {"/a": "x"} with damaged {"/a"} stores the fixed six bytes for "/a" instead of
// its compressed form.
AssetTable make_asset_table(const std::map<std::string, std::string>& files, const std::vector<std::string>& damaged) {
  auto* storage = new TestTableStorage();  // replaced tables stay alive: views may still point into them
  for (const auto& [key, bytes] : files) {
    storage->keys.push_back(key);
    if (std::find(damaged.begin(), damaged.end(), key) != damaged.end())
      storage->values.push_back({0xde, 0xad, 0xbe, 0xef, 0x00, 0x11});
    else
      storage->values.push_back(brotli(bytes));
  }
  // Entries are made in a second pass, after keys and values have stopped growing, so no later
  // push_back can move what they refer to.
  for (std::size_t i = 0; i < storage->keys.size(); ++i)
    storage->entries.push_back(AssetEntry{storage->keys[i], storage->values[i]});
  g_table = storage;
  AssetTable table;
  table.entries = storage->entries;
  table.find = &find_test_entry;
  return table;
}

// ---- Loopback server.

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads it back into port_.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once listener_ and port_ are set, because serve() reads both.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // serve() checks stop_ between its 50 ms polls, so join returns soon after, unless a handler
  // call is still running.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches the path exactly as sent, query string included; returns the earliest such request.
std::optional<HttpRequest> LoopbackServer::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : requests_)
    if (r.path == path) return r;
  return std::nullopt;
}

void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string data;
    char buf[4096];
    // A client has 5 s to send its full header block; a body is never read.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (data.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stop_) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = data.find("\r\n\r\n");
    // Without a blank line ending the headers in time, the connection is closed with no answer and
    // nothing is recorded.
    if (end == std::string::npos) {
      ::close(fd);
      continue;
    }
    HttpRequest req;
    std::size_t line_end = data.find("\r\n");
    const std::string first = data.substr(0, line_end);
    // Path is the text between the first and last space. Example: "GET /x HTTP/1.1" gives sp1=3,
    // sp2=6, path substr(4, 2) = "/x".
    const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < end) {
      auto next = data.find("\r\n", pos);
      const std::string line = data.substr(pos, next - pos);
      // Lines without a colon are skipped; a repeated header name keeps its last value.
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = next + 2;
    }
    {
      // Recorded before the handler runs, so the request is visible even while its answer is still
      // being made.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    HttpResponse res = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    out += "Content-Type: " + res.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    // The handler's headers come after the fixed ones, so a name already written, such as
    // Content-Type, appears twice.
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + res.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
      // SIGPIPE.
      const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

// ---- Main loop helpers.

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // g_main_context_iteration(TRUE) blocks until some source fires; this no-op 20 ms timer wakes it
  // so the predicate and deadline are rechecked even on an idle loop.
  const guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked once before turning the loop, so a predicate that already holds returns true at once.
  bool ok = pred();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(ticker);
  return ok;
}

void pump_for(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  // The extra second keeps the timeout from ending the wait before the deadline predicate does.
  pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, d + 1s);
}

Result<nlohmann::json> page_eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
  struct Outcome {
    bool done = false;
    Result<nlohmann::json> value = fail("no answer");
  };
  // Heap-allocated because the callback gets this pointer and may run after this function has
  // returned on timeout.
  auto* outcome = new Outcome();
  const std::string wrapped =
      "const __value = await (async () => {" + body +
      "\n})(); return JSON.stringify(__value === undefined ? null : __value);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!v) {
          out->value = fail(error ? error->message : "failed");
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(v);
          // With exceptions off, text that is not JSON gives a discarded value rather than
          // throwing.
          out->value = nlohmann::json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(v);
        }
        out->done = true;
      },
      outcome);
  if (!pump_until([&] { return outcome->done; }, timeout)) return fail("page_eval timed out");  // leaks outcome
  auto value = std::move(outcome->value);
  delete outcome;
  return value;
}

bool wait_page(WebKitWebView* view, const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const char* uri = webkit_web_view_get_uri(view);
    // An empty prefix matches any URI; the readyState check only runs once WebKit reports the load
    // finished.
    if (uri && std::string(uri).starts_with(prefix) && !webkit_web_view_is_loading(view)) {
      // Each check may take up to 2 s, so the whole wait can run past timeout by that much.
      auto state = page_eval(view, "return document.readyState;", 2s);
      if (state && *state == "complete") return true;
    }
    pump_for(30ms);
  }
  return false;
}

// ---- Fixture.

void GtkTest::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
  char tmpl[] = "/tmp/wsh-gtk-test-XXXXXX";
  // mkdtemp fills in the X's in tmpl, giving each test its own directory; the XDG variables point
  // the backend's data and cache there.
  home_ = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  std::filesystem::create_directories(home_ / "cache");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  context_.config.identifier = "com.pelnor.desktop.test";
  context_.config.product_name = "Pelnor Test";
  context_.assets = make_asset_table({{"/index.html", "<!doctype html><title>index</title><p>index</p>"}});
  // Fixtures that set defer_build_ change context_ first and then call build() themselves.
  if (!defer_build_) build();
}

void GtkTest::build() {
  auto made = GtkBackend::create(std::make_shared<const Context>(context_));
  // On failure ASSERT_TRUE returns from build() early, leaving backend_ and core_ unset.
  ASSERT_TRUE(made) << made.error();
  backend_ = *made;
  core_ = std::make_shared<AppCore>();
  core_->backend = backend_;
  core_->runtime = make_thread_pool_runtime(2);
  core_->context = std::make_shared<const Context>(context_);
  // attach comes last, after every field of core_ is filled in.
  backend_->attach(core_, plugins_, commands_, setup_);
}

void GtkTest::TearDown() {
  // core_ is null when build was deferred and never run, or failed before creating it.
  if (core_) core_->runtime->shutdown();
  backend_.reset();
  core_.reset();
  if (!home_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(home_, ec);
  }
}

bool use_private_display() {
  static int state = 0;  // 0 not tried, 1 running, -1 failed
  static GPid pid = 0;
  // The outcome of the first call is cached for the process; later calls only return it.
  if (state != 0) return state == 1;
  // Marked failed up front, so each early return below leaves it failed.
  state = -1;
  if (!std::getenv("DISPLAY")) return false;
  if (std::getenv("WSH_TEST_SHARED_DISPLAY")) {  // for looking at a run by hand
    state = 1;
    return true;
  }
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // -displayfd 3 makes Xvfb pick a free display and write its number, ending in a newline, to fd
  // 3, which source and target map to the pipe's write end.
  const gchar* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                         "-br", "-noreset", nullptr};
  const gint source[] = {fds[1]};
  const gint target[] = {3};
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      // The server ends with this process (and never outlives it).
      [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, -1, -1, -1, source, target, 1, &pid, nullptr,
      nullptr, nullptr, &error);
  ::close(fds[1]);
  if (!spawned) {
    if (error) g_error_free(error);
    ::close(fds[0]);
    return false;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const auto n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    ::kill(pid, SIGTERM);
    return false;
  }
  // Example: "7\n" read from the pipe sets DISPLAY to ":7".
  number.resize(number.find('\n'));
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  state = 1;
  return true;
}

std::optional<std::uint32_t> root_pixel(int x, int y) {
  char tmpl[] = "/tmp/wsh-shot-XXXXXX";
  // The file is created only to get a unique name; the import tool overwrites it.
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  // The rgb: prefix with -depth 8 makes a 1x1 crop exactly three raw bytes, red then green then
  // blue.
  const std::string target = std::string("rgb:") + tmpl;
  const gchar* argv[] = {"import", "-silent", "-window", "root", "-crop", crop.c_str(), "-depth", "8",
                         target.c_str(), nullptr};
  gint status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error) g_error_free(error);
  std::optional<std::uint32_t> pixel;
  gchar* bytes = nullptr;
  gsize len = 0;
  if (spawned && status == 0 && g_file_get_contents(tmpl, &bytes, &len, nullptr) && len >= 3) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Example: bytes ff 80 00 give 0xff8000.
    pixel = (static_cast<std::uint32_t>(b[0]) << 16) | (static_cast<std::uint32_t>(b[1]) << 8) | b[2];
  }
  g_free(bytes);
  ::unlink(tmpl);
  return pixel;
}

}  // namespace wsh::gtk::test
