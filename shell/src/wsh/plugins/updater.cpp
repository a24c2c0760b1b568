// The self-updater: "check" fetches the release manifest, "download" streams
// the package and verifies its signature, "install" unpacks a verified
// package beside the running version and swaps it in, "download_and_install"
// does both. Each command runs on a thread of its own and answers there.
//
// Error texts follow one rule that the update page relies on: a failure of
// the network (connect, TLS, time-out, an interrupted or short transfer)
// says "fetch" or "download"; no other failure holds "network",
// "connection", "timeout", "download" or "fetch", so the page retries only
// what the network may mend.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "wsh/http/client.hpp"
#include "wsh/installation.hpp"
#include "wsh/page_callback.hpp"
#include "wsh/plugins/command_replies.hpp"
#include "wsh/plugins/minisign.hpp"
#include "wsh/plugins/plugins.hpp"
#include "wsh/plugins/update_install.hpp"
#include "wsh/plugins/update_manifest.hpp"
#include "wsh/plugins/updater_settings.hpp"

namespace wsh::plugins {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDefaultCheckTimeout = 30s;
constexpr auto kStallTimeout = 30s;
constexpr std::size_t kMaxManifest = 1u << 20;
constexpr std::uint64_t kMaxPackage = 1ull << 30;
// Progress messages are sent for at least this many bytes, so a fast
// transfer does not flood the page.
constexpr std::uint64_t kProgressStep = 64u << 10;

struct FoundUpdate {
  std::uint64_t rid = 0;
  Release release;
  std::mutex mutex;  // one transfer or install of this update at a time
  int verified_fd = -1;
  ~FoundUpdate() {
    if (verified_fd >= 0) ::close(verified_fd);
  }
};

struct Updater {
  std::optional<std::filesystem::path> executable;  // this process's own when not given
  UpdaterSettings settings;
  MinisignPublicKey key;
  Result<Installation> installation = fail("the updater is not set up");
  SemVer running;
  std::string app;
  std::mutex mutex;
  // The update each page's last check found, by the calling webview's label.
  // A page only uses the update its own last check returned, so that one
  // stays known for as long as the page lives, however often other pages
  // check; the application's pages are few and fixed.
  std::map<std::string, std::shared_ptr<FoundUpdate>> updates;
  std::uint64_t next_rid = 1;
  std::mutex install_mutex;  // one install at a time
};

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// The openings of the texts of network failures, and only of those.
constexpr std::string_view kManifestUnreachable = "could not fetch the update manifest: ";
constexpr std::string_view kPackageBroken = "the update download failed: ";
constexpr std::string_view kPackageShort = "the update download ended early";

bool network_failure(std::string_view text) {
  return text.starts_with(kManifestUnreachable) || text.starts_with(kPackageBroken) || text.starts_with(kPackageShort);
}

// Any other failure may quote a path or a package's entry name ("~/Downloads/...");
// its words are broken up so that it never reads as the network's.
std::string not_network(std::string text) {
  static constexpr std::pair<std::string_view, std::size_t> words[] = {
      {"network", 3}, {"connection", 7}, {"timeout", 4}, {"download", 4}, {"fetch", 3}};
  for (const auto& [word, cut] : words) {
    for (std::size_t at = 0; at + word.size() <= text.size();) {
      bool same = true;
      for (std::size_t i = 0; i < word.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
      if (!same) {
        ++at;
        continue;
      }
      text.insert(at + cut, "-");
      at += word.size() + 1;
    }
  }
  return text;
}

Result<std::optional<std::chrono::milliseconds>> timeout_arg(const json& args) {
  if (!args.is_object() || !args.contains("timeout") || args["timeout"].is_null()) return std::nullopt;
  const auto& t = args["timeout"];
  if (t.is_number_unsigned()) return std::chrono::milliseconds(t.get<std::uint64_t>());
  if (t.is_number_integer() && t.get<std::int64_t>() >= 0) return std::chrono::milliseconds(t.get<std::int64_t>());
  return fail("the updater's time limit argument must be a whole number of milliseconds");
}

Result<std::shared_ptr<FoundUpdate>> update_arg(Updater& u, const json& args) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
    return fail("the update's rid argument must be a whole number");
  const auto rid = args["rid"].get<std::uint64_t>();
  std::lock_guard lock(u.mutex);
  for (const auto& [page, update] : u.updates)
    if (update->rid == rid) return update;
  return fail("no update is known under rid " + std::to_string(rid));
}

Result<json> check(Updater& u, const json& args, const std::string& page) {
  auto timeout = timeout_arg(args);
  if (!timeout) return fail(timeout.error());
  const http::Client client({.timeout = timeout->value_or(kDefaultCheckTimeout), .https_only = true});
  std::string body;
  bool too_large = false;
  auto got = client.get(u.settings.endpoint, {.on_body = [&](std::string_view chunk) {
                                                if (body.size() + chunk.size() > kMaxManifest) {
                                                  too_large = true;
                                                  return false;
                                                }
                                                body.append(chunk);
                                                return true;
                                              }});
  if (!got) return fail(std::string(kManifestUnreachable) + got.error());
  if (too_large) return fail("the update manifest is larger than 1 MiB");
  if (!is_2xx(got->status))
    return fail("the update server answered HTTP status " + std::to_string(got->status) + " for the update manifest");
  if (!got->body_complete) return fail(std::string(kManifestUnreachable) + "the answer ended early");

  auto release = parse_manifest(body, platform_key(), u.running);
  if (!release) return fail(release.error());
  if (!*release) return json(nullptr);

  auto update = std::make_shared<FoundUpdate>();
  update->release = std::move(**release);
  const auto& r = update->release;
  std::lock_guard lock(u.mutex);
  const auto rid = update->rid = u.next_rid++;
  json answer = {
      {"rid", rid},
      {"currentVersion", u.running.to_string()},
      {"version", r.version.to_string()},
      {"body", r.notes},
      {"date", r.date.empty() ? json(nullptr) : json(r.date)},
      {"rawJson", r.raw},
  };
  u.updates[page] = std::move(update);
  return answer;
}

// Streams the package into a file of the installation, telling the page
// "Started", "Progress" and "Finished", then verifies its signature; the
// descriptor of the verified file.
Result<int> fetch_verified(Updater& u, const Installation& inst, const Release& release,
                           std::optional<std::chrono::milliseconds> timeout, ChannelSender* channel) {
  auto signature = parse_signature(release.signature);
  if (!signature) return fail(signature.error());
  auto opened = open_package_file(inst);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  const auto give_up = [fd](std::string error) {
    ::close(fd);
    return fail(std::move(error));
  };
  const auto send = [channel](const char* event, json data) {
    if (channel) (void)channel->send(json{{"event", event}, {"data", std::move(data)}});
  };

  std::optional<std::uint64_t> announced;
  std::uint64_t written = 0, unreported = 0;
  bool too_large = false;
  std::string write_error;
  const http::Client client(
      {.timeout = timeout.value_or(0ms), .stall_timeout = kStallTimeout, .https_only = true});
  auto got = client.get(
      release.package,
      {.on_length =
           [&](std::optional<std::uint64_t> length) {
             announced = length;
             send("Started", {{"contentLength", length ? json(*length) : json(nullptr)}});
           },
       .on_body = [&](std::string_view chunk) {
         if (written + chunk.size() > kMaxPackage || (announced && *announced > kMaxPackage)) {
           too_large = true;
           return false;
         }
         for (std::size_t done = 0; done < chunk.size();) {
           const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
           if (n < 0 && errno == EINTR) continue;
           if (n < 0) {
             write_error = std::strerror(errno);
             return false;
           }
           done += static_cast<std::size_t>(n);
         }
         written += chunk.size();
         unreported += chunk.size();
         if (unreported >= kProgressStep) {
           send("Progress", {{"chunkLength", unreported}});
           unreported = 0;
         }
         return true;
       }});
  if (unreported > 0) send("Progress", {{"chunkLength", unreported}});
  if (!write_error.empty()) return give_up("could not write the update package to disk: " + write_error);
  if (too_large) return give_up("the update package is larger than 1 GiB");
  if (!got) return give_up(std::string(kPackageBroken) + got.error());
  if (!is_2xx(got->status))
    return give_up("the update server answered HTTP status " + std::to_string(got->status) +
                   " for the update package");
  if (!got->body_complete || (announced && written != *announced))
    return give_up(std::string(kPackageShort) + ", after " + std::to_string(written) + " bytes");
  send("Finished", json::object());

  // Nothing of the package is unpacked before this passes.
  if (auto verified = verify_file(u.key, *signature, fd); !verified) return give_up(verified.error());
  const auto expected = package_file_name(u.app, release.version, platform_key());
  const auto named = trusted_file_name(signature->trusted_comment);
  if (named != expected)
    return give_up("the update signature is for the package \"" + named + "\", not for \"" + expected +
                   "\" of version " + release.version.to_string());
  return fd;
}

enum class Steps { Download, Install, Both };

Result<json> transfer_and_install(Updater& u, const json& args, Steps steps, std::optional<ChannelSender>& channel) {
  auto update = update_arg(u, args);
  if (!update) return fail(update.error());
  FoundUpdate& found = **update;
  if (!u.installation) return fail(u.installation.error());
  const Installation& inst = *u.installation;
  // Before any byte is transferred: the place must take the new version.
  if (auto writable = check_writable(inst); !writable) return fail(writable.error());

  std::lock_guard busy(found.mutex);
  if (steps != Steps::Install) {
    auto timeout = timeout_arg(args);
    if (!timeout) return fail(timeout.error());
    auto fd = fetch_verified(u, inst, found.release, *timeout, channel ? &*channel : nullptr);
    if (!fd) return fail(fd.error());
    if (found.verified_fd >= 0) ::close(found.verified_fd);
    found.verified_fd = *fd;
  }
  if (steps != Steps::Download) {
    if (found.verified_fd < 0)
      return fail("the update under this rid has not been received and verified yet");
    std::lock_guard one(u.install_mutex);
    if (auto installed = install_package(inst, found.verified_fd, found.release.version); !installed)
      return fail(installed.error());
  }
  return json(nullptr);
}

void run_on_thread(std::shared_ptr<Updater> u, const std::string& name, InvokeCall call) {
  std::thread([u = std::move(u), name, call = std::move(call)]() mutable {
    std::optional<ChannelSender> channel;
    if (call.args().is_object() && call.args().contains("onEvent"))
      if (auto id = channel_id(call.args()["onEvent"])) channel.emplace(call.webview(), *id);
    Result<json> answer;
    try {
      if (name == "check")
        answer = check(*u, call.args(), call.webview().label());
      else
        answer = transfer_and_install(*u, call.args(),
                                      name == "download"  ? Steps::Download
                                      : name == "install" ? Steps::Install
                                                          : Steps::Both,
                                      channel);
    } catch (const std::exception& e) {
      answer = fail(std::string("the updater failed: ") + e.what());
    }
    if (channel) (void)channel->end();
    if (answer)
      call.resolve(std::move(*answer));
    else
      call.reject(network_failure(answer.error()) ? answer.error() : not_network(answer.error()));
  }).detach();
}

Plugin make_updater(std::optional<std::filesystem::path> executable) {
  auto u = std::make_shared<Updater>();
  u->executable = std::move(executable);
  return Plugin{
      .id = "updater",
      .setup = [u](const AppHandle& app) -> Result<> {
        const auto& all = app.context().config.plugins;
        if (!all.is_object() || !all.contains("updater"))
          return fail("updater: the configuration has no plugins.updater settings");
        auto parsed = parse_updater_settings(all["updater"]);
        if (!parsed) return fail(parsed.error());
        auto key = parse_public_key(parsed->pubkey);
        if (!key) return fail("updater settings: " + key.error());
        u->settings = std::move(*parsed);
        u->key = *key;
        u->running = app.package_info().version;
        u->app = app.package_info().module_name.empty() ? "pelnor" : app.package_info().module_name;
        // Found now: once an update has replaced this version, its files are gone.
        auto exe = u->executable ? Result<std::filesystem::path>(*u->executable) : own_executable();
        u->installation = exe ? find_installation(*exe) : Result<Installation>(fail(exe.error()));
        return {};
      },
      .invoke =
          [u](const std::string& name, InvokeCall& call) {
            if (name == "check" || name == "download" || name == "install" || name == "download_and_install")
              run_on_thread(u, name, std::move(call));
            else
              call.reject(detail::unknown_text("updater", name));
          },
      .on_run_event = {},
  };
}

}  // namespace

Plugin updater() { return make_updater(std::nullopt); }

Plugin updater(std::filesystem::path executable) { return make_updater(std::move(executable)); }

}  // namespace wsh::plugins
