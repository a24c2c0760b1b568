/*
 * Gives the application a lasting installation id and builds the identity data that carries it.
 * get_installation_id reads the id file in the app data directory, or makes an id from the clock
 * and process id and writes it back when the file holds no usable text. set_desktop_cookies and
 * desktop_context_script each call it, so once a write succeeds both see the same id. The context
 * script is the embedded template with two placeholders filled: the home host as a JSON string,
 * and the object from device_context_json. Failures come back as wsh::Result errors, not
 * exceptions.
 */
#include "lib/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/desktop_context_template.hpp"
#include "lib/settings.hpp"
#include "lib/utf8.hpp"

namespace pelnor {

namespace {

constexpr std::string_view kIdFileName = "installation-id";
constexpr std::string_view kIdPrefix = "plnr-desktop-";
constexpr std::string_view kClient = "pelnor-desktop-app";
constexpr std::string_view kPlatform = "macos";
constexpr std::int64_t kCookieMaxAge = 31536000;  // 365 days

// Shared by the test hook and now(). It is atomic so that a store from one thread and a load from
// another never race. A null pointer means the system clock.
std::atomic<std::shared_ptr<testing::SystemClock>>& clock_replacement() {
  static std::atomic<std::shared_ptr<testing::SystemClock>> clock;
  return clock;
}

std::chrono::system_clock::time_point now() {
  // load() returns its own shared_ptr copy, so the function stays alive for this call even if a
  // test replaces it meanwhile.
  if (auto clock = clock_replacement().load()) return (*clock)();
  return std::chrono::system_clock::now();
}

std::string errno_text(int error) { return std::system_category().message(error); }

// Plain read(2): a stream would throw on some failures (a directory, say).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  // An open failure, such as a missing file or no permission, yields nullopt, which the caller
  // treats like a blank file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried; any other error throws away what was read.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Creates or truncates path and writes text as its whole content.
wsh::Result<> write_file(const std::filesystem::path& path, std::string_view text) {
  // The 0666 mode is narrowed by the process umask. O_TRUNC makes a shorter id replace a longer
  // one with no bytes left over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return wsh::fail(errno_text(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return wsh::fail(errno_text(error));
    }
    // write may accept only part of the text; the next pass continues from where it stopped.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can report a write error that surfaced late, so its result counts as part of the write.
  if (::close(fd) != 0) return wsh::fail(errno_text(errno));
  return {};
}

// Builds the digits from the lowest one up. The do-while yields "0" for zero; 1500 gives "1500".
std::string to_decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Replaces the one occurrence of placeholder in text.
wsh::Result<> fill_in(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  // The second search starts one past the first hit. A placeholder that appears zero times, or two
  // or more times, is refused rather than left in the script.
  if (at == std::string::npos || text.find(placeholder, at + 1) != std::string::npos)
    return wsh::fail("desktop context template must hold " + std::string(placeholder) + " once");
  text.replace(at, placeholder.size(), value);
  return {};
}

}  // namespace

void testing::replace_identity_clock(SystemClock clock) {
  clock_replacement().store(clock ? std::make_shared<SystemClock>(std::move(clock)) : nullptr);
}

wsh::Result<std::string> get_installation_id(const wsh::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return wsh::fail(dir.error());
  const auto file = *dir / kIdFileName;

  // Any failed read just leads to a new id.
  if (auto bytes = read_file(file); bytes && is_valid_utf8(*bytes)) {
    // Stored text is used as is apart from surrounding whitespace, such as a trailing newline.
    auto trimmed = trim_unicode_whitespace(*bytes);
    if (!trimmed.empty()) return std::string(trimmed);
  }

  std::error_code ec;
  // This succeeds without error when the directory already exists. It is needed only before the
  // write below.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return wsh::fail(ec.message());

  const auto since_epoch = now().time_since_epoch();
  // A negative duration would turn into a huge unsigned millisecond count, so it is refused first.
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return wsh::fail("the system clock is set before the Unix epoch");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // duration_cast truncates, which is flooring for a non-negative duration. For 1.5 s, seconds is
  // 1 and nanos is 500000000, so millis becomes 1500.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // The 128-bit arithmetic keeps seconds × 1000 from wrapping for any 64-bit seconds count.
  const unsigned __int128 millis = static_cast<unsigned __int128>(seconds.count()) * 1000u +
                                   static_cast<unsigned __int128>(nanos.count() / 1'000'000);

  // With 1500 ms and process 42, the id is the prefix followed by "1500-42".
  std::string id(kIdPrefix);
  id += to_decimal(millis);
  id += '-';
  id += to_decimal(static_cast<std::uint32_t>(::getpid()));

  // When the file can't be written, the fresh id is not returned, so no caller uses an id that the
  // next call would replace.
  if (auto written = write_file(file, id); !written) return wsh::fail(written.error());
  return id;
}

wsh::Result<> set_desktop_cookies(const wsh::Webview& content, const wsh::AppHandle& app) {
  auto id = get_installation_id(app);
  if (!id) return wsh::fail(id.error());
  const std::string version = app.package_info().version.to_string();

  const std::pair<std::string_view, std::string_view> cookies[] = {
      {"pelnor_native_app", "1"},
      {"pelnor_client", kClient},
      {"pelnor_platform", kPlatform},
      {"pelnor_installation_id", *id},
      {"pelnor_app_version", version},
  };
  // Each cookie is scoped to the home host and path "/". Each is sent over https only and can be
  // read by page scripts because it is not http_only.
  for (const auto& [name, value] : cookies) {
    wsh::Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = settings::HOME_HOST;
    cookie.path = "/";
    cookie.max_age_seconds = kCookieMaxAge;
    cookie.secure = true;
    cookie.http_only = false;
    cookie.same_site = wsh::Cookie::SameSite::Lax;
    if (auto set = content.set_cookie(cookie); !set) return wsh::fail(set.error());
  }
  return {};
}

wsh::Result<std::string> device_context_json(const wsh::AppHandle& app, std::string_view installation_id) {
  try {
    // nlohmann's objects keep their keys sorted, which is the order wanted.
    nlohmann::json context = {
        {"appVersion", app.package_info().version.to_string()},
        {"client", kClient},
        {"installationId", installation_id},
        {"isNativeApp", true},
        {"platform", kPlatform},
        {"pushError", nullptr},
        {"pushPermission", "unsupported"},
        {"pushToken", nullptr},
        {"webAppUrl", settings::HOME_URL},
    };
    // dump() without an indent gives the compact form. It throws on a string that isn't valid
    // UTF-8, which the handler below turns into a failure.
    return context.dump();
  } catch (const nlohmann::json::exception& e) {
    return wsh::fail(e.what());
  }
}

wsh::Result<std::string> desktop_context_script(const wsh::AppHandle& app) {
  auto id = get_installation_id(app);
  if (!id) return wsh::fail(id.error());
  auto context = device_context_json(app, *id);
  if (!context) return wsh::fail(context.error());
  std::string home_host;
  try {
    // Dumping a string gives it as a quoted, escaped JSON literal that is ready to drop into
    // script text.
    home_host = nlohmann::json(settings::HOME_HOST).dump();
  } catch (const nlohmann::json::exception& e) {
    return wsh::fail(e.what());
  }

  // The template is copied, so the embedded constant is never changed.
  std::string script(DESKTOP_CONTEXT_TEMPLATE);
  // The home host goes in first: the context text is inserted verbatim and
  // might itself contain the other placeholder's name.
  if (auto ok = fill_in(script, HOME_HOST_PLACEHOLDER, home_host); !ok) return wsh::fail(ok.error());
  if (auto ok = fill_in(script, DESKTOP_CONTEXT_PLACEHOLDER, *context); !ok) return wsh::fail(ok.error());
  return script;
}

}  // namespace pelnor
