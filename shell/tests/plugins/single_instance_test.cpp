// The single-instance guard between real processes: hand-over of a second
// launch, connections that must be dropped, a crashed first instance, and
// directories the guard must refuse.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "wsh/app.hpp"
#include "wsh/plugins/handover_message.hpp"
#include "wsh/plugins/plugins.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plugins_test::ChildProcess;
using plugins_test::SpawnOptions;

namespace {

// Every peer is launched with this identifier, so its socket is runtime_dir_/<identifier>/socket.
constexpr const char* kIdentifier = "com.pelnor.guard-test";
// The uid for the runs as another user; those cases are skipped unless the tests run as root.
constexpr uid_t kNobody = 65534;

// mkdtemp replaces the XXXXXX with a unique suffix and creates the directory; it throws if that
// fails.
fs::path make_temp_dir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string("wsh-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

class SingleInstance : public ::testing::Test {
 protected:
  // Each test gets a fresh runtime directory, so sockets left by earlier tests are out of the way.
  void SetUp() override {
    runtime_dir_ = make_temp_dir("runtime");
    cwd_ = make_temp_dir("cwd");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(runtime_dir_, ec);
    fs::remove_all(cwd_, ec);
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}, fs::path cwd = {},
                                       std::optional<uid_t> uid = std::nullopt) {
    SpawnOptions o;
    // argv[0] is the peer binary's full path because ChildProcess uses execve, which does no PATH
    // search; the peer then reads the identifier as its first argument.
    o.argv = {PEER_PATH, kIdentifier};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // Only XDG_RUNTIME_DIR is overridden, and every peer in a test shares it, which is how they
    // find each other.
    o.extra_env = {"XDG_RUNTIME_DIR=" + runtime_dir_.string()};
    o.cwd = cwd.empty() ? cwd_ : cwd;
    o.uid = uid;
    return std::make_unique<ChildProcess>(o);
  }

  // Starts the running instance and waits until it listens.
  std::unique_ptr<ChildProcess> launch_first(std::optional<uid_t> uid = std::nullopt) {
    auto first = launch({}, {}, uid);
    // The peer prints READY only after the guard's setup succeeds, so after this line the listener
    // exists and a later launch hands over.
    auto line = first->read_line(10s);
    EXPECT_EQ(line, std::optional<std::string>("READY"));
    return first;
  }

  fs::path socket_path() const { return runtime_dir_ / kIdentifier / "socket"; }

  fs::path runtime_dir_;
  fs::path cwd_;
};

// Connects to the running instance's socket as this process.
int connect_raw(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed and strncpy writes at most size-1 bytes, so sun_path always ends in NUL; a
  // path that is too long is cut short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // On failure the socket is closed and -1 returned, so callers only need to test fd >= 0.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server does with a connection: "ack", "closed", or "open" when
// it neither answered nor closed within timeout.
std::string server_reaction(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A poll time-out or error counts as "open"; a readable socket yields either a byte or end of
  // input.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "open";
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  // Only a single byte equal to kHandoverAck counts as "ack"; any other byte is "other".
  if (n == 1 && byte == wsh::plugins::detail::kHandoverAck) return "ack";
  // recv returns 0 on an orderly close; a negative result, such as a reset, also counts as closed.
  return n <= 0 ? "closed" : "other";
}

// A 4-byte big-endian length followed by the body: a 20-byte body gives the header bytes 00 00 00
// 14.
std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  out += body;
  return out;
}

TEST_F(SingleInstance, SecondLaunchHandsOverArgsAndCwdAndExitsZero) {
  auto first = launch_first();
  // A different working directory shows that the second launch sends its own cwd, not the first's.
  const fs::path elsewhere = make_temp_dir("second-cwd");

  const auto started = std::chrono::steady_clock::now();
  // Non-ASCII text with spaces and an empty argument check that args arrive unchanged and that
  // none is dropped.
  auto second = launch({"--open", "путь с пробелом", ""}, elsewhere);
  const auto code = second->wait(10s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(code.has_value()) << "the second launch did not end";
  EXPECT_EQ(*code, 0);
  // Under 3 s, so the hand-over cannot have waited on a time-out.
  EXPECT_LT(took, 3s);
  // drain waits 100 ms; an empty result means the second process printed nothing, not even READY.
  EXPECT_EQ(second->drain(100ms), "") << "the second launch must not come up";

  auto line = first->read_line(5s);
  ASSERT_TRUE(line.has_value());
  const auto got = nlohmann::json::parse(*line);
  // args is the second launch's whole argv, including the program path and the identifier.
  EXPECT_EQ(got["args"], (nlohmann::json{PEER_PATH, kIdentifier, "--open", "путь с пробелом", ""}));
  // The reported cwd is compared in canonical form, with symbolic links resolved.
  EXPECT_EQ(got["cwd"], fs::canonical(elsewhere).string());

  // A third launch is handed over as well: the listener keeps serving.
  auto third = launch({"--third"});
  EXPECT_EQ(third->wait(10s), std::optional<int>(0));
  line = first->read_line(5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(nlohmann::json::parse(*line)["args"].back(), "--third");

  // Closing stdin tells the peer to send the Exit run event and print STOPPED.
  first->close_stdin();
  EXPECT_EQ(first->read_line(5s), std::optional<std::string>("STOPPED"));
  EXPECT_EQ(first->wait(5s), std::optional<int>(0));
  // Stopping removes the socket, so nothing is left for a later launch to
  // mistake for a listener.
  EXPECT_FALSE(fs::exists(socket_path()));
  fs::remove_all(elsewhere);
}

TEST_F(SingleInstance, DropsBadConnectionsAndKeepsServing) {
  auto first = launch_first();

  // The header bytes 00 10 00 00 announce 0x100000, that is 1,048,576 bytes, and the server must
  // drop the connection.
  const std::string oversized_header = {0x00, 0x10, 0x00, 0x00};  // 1 MiB announced
  struct Case {
    const char* name;
    std::string bytes;
    bool close_write;  // end our side after sending
  };
  // "truncated body" shuts our write side so the server sees end of input partway through the
  // body. "silent client" sends nothing and must be dropped by the server's read time-out within
  // the 4 s wait.
  const std::vector<Case> cases = {
      {"not JSON", frame("{not json"), false},
      {"args not texts", frame(R"({"args":[1,2],"cwd":"/"})"), false},
      {"relative cwd", frame(R"({"args":[],"cwd":"here"})"), false},
      {"extra member", frame(R"({"args":[],"cwd":"/","x":1})"), false},
      {"zero length", frame(""), false},
      {"oversized", oversized_header + std::string(70000, 'x'), false},
      {"truncated body", frame(R"({"args":[],"cwd":"/"})").substr(0, 10), true},
      {"silent client", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_raw(socket_path());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL keeps a send to an already-closed socket from raising SIGPIPE in the test; the
    // result is ignored because the server may close early.
    if (!c.bytes.empty()) (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    if (c.close_write) ::shutdown(fd, SHUT_WR);
    // Dropped without an acknowledgement, within the read time-out.
    EXPECT_EQ(server_reaction(fd, 4s), "closed");
    ::close(fd);
  }

  auto second = launch({"--after-bad-ones"});
  EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  auto line = first->read_line(5s);
  ASSERT_TRUE(line.has_value());
  // The first message to arrive is the good one: nothing of the bad ones
  // reached the callback.
  EXPECT_EQ(nlohmann::json::parse(*line)["args"].back(), "--after-bad-ones");
}

TEST_F(SingleInstance, TakesOverFromACrashedInstance) {
  auto crashed = launch_first();
  // SIGKILL gives the peer no chance to remove its socket, so a stale socket file remains.
  crashed->kill_hard();
  ASSERT_TRUE(fs::exists(socket_path())) << "a killed instance leaves its socket behind";

  // With nobody answering on the stale socket, this launch must become the running instance itself
  // instead of handing over and exiting.
  auto next = launch();
  EXPECT_EQ(next->read_line(10s), std::optional<std::string>("READY"));

  auto second = launch({"--to-the-new-one"});
  EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  auto line = next->read_line(5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(nlohmann::json::parse(*line)["args"].back(), "--to-the-new-one");
}

TEST_F(SingleInstance, DropsPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the instance as another user";
  // Both directories go to kNobody so that, after dropping root, the peer can enter its cwd and
  // create its socket directory.
  ASSERT_EQ(::chown(runtime_dir_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(cwd_.c_str(), kNobody, kNobody), 0);
  auto first = launch({}, {}, kNobody);
  const auto ready = first->read_line(10s);
  if (!ready) {
    // 126 or 127 from the peer means its identity switch, chdir or exec failed before the guard
    // ran, so the case is skipped instead of failed.
    const auto code = first->wait(2s);
    if (code == 126 || code == 127) GTEST_SKIP() << "the test programs cannot run as uid " << kNobody << " here";
  }
  ASSERT_EQ(ready, std::optional<std::string>("READY"));

  // Root reaches the socket despite the directory's mode; the guard must
  // still refuse a peer whose uid is not its own.
  const int fd = connect_raw(socket_path());
  ASSERT_GE(fd, 0);
  // The hand-over is well formed, so only the peer's uid can explain a refusal.
  const std::string good = wsh::plugins::detail::encode_handover({{"--from-root"}, "/"});
  (void)::send(fd, good.data(), good.size(), MSG_NOSIGNAL);
  EXPECT_EQ(server_reaction(fd, 4s), "closed");
  ::close(fd);
  // No args line may have reached the running instance.
  EXPECT_EQ(first->drain(300ms), "");
}

// In-process: the guard's setup must refuse these directories and neither
// listen nor hand over.
class UnsafeDirectory : public SingleInstance {
 protected:
  // The guard runs in this process here, so XDG_RUNTIME_DIR is set in the test's own environment.
  wsh::Result<> setup_guard() {
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    auto context = std::make_shared<wsh::Context>();
    context->config.identifier = kIdentifier;
    auto core = std::make_shared<wsh::AppCore>();
    core->context = context;
    // The callback is empty because none of these setups may get as far as a hand-over.
    plugin_ = wsh::plugins::single_instance({});
    auto result = plugin_.setup(wsh::AppHandle(core));
    // A setup that succeeds anyway gets the Exit event, so its listener stops before the next
    // case.
    if (result) plugin_.on_run_event(wsh::AppHandle(core), {wsh::RunEventKind::Exit, 0, false});
    return result;
  }
  wsh::Plugin plugin_;
};

TEST_F(UnsafeDirectory, IsRefused) {
  const fs::path dir = runtime_dir_ / kIdentifier;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void()> prepare;
    const char* error_part;
  };
  // The runtime directory is 0700 before each prepare, and each case breaks one property: the mode
  // bits, the owner, being a real directory rather than a link or a file, or the parent's mode.
  const std::vector<Case> cases = {
      {"readable by others", false, [&] { fs::create_directory(dir); ::chmod(dir.c_str(), 0755); },
       "others have access"},
      {"group writable", false, [&] { fs::create_directory(dir); ::chmod(dir.c_str(), 0770); },
       "others have access"},
      {"owned by another user", true,
       [&] {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         (void)::chown(dir.c_str(), kNobody, kNobody);
       },
       "owned by uid"},
      {"a symbolic link to a private directory", false,
       [&] {
         fs::create_directory(runtime_dir_ / "real");
         ::chmod((runtime_dir_ / "real").c_str(), 0700);
         // The link's target is private, so only the fact that it is a link can cause the refusal.
         fs::create_directory_symlink(runtime_dir_ / "real", dir);
       },
       "not a directory"},
      {"a plain file", false, [&] { std::ofstream(dir) << "x"; }, "not a directory"},
      {"runtime directory open to everyone", false, [&] { ::chmod(runtime_dir_.c_str(), 0777); },
       "others may change it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root, the cases that need chown to another uid are skipped and the others still run.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Each case starts from a fresh runtime directory, since earlier prepares changed its contents
    // or mode.
    fs::remove_all(runtime_dir_);
    fs::create_directory(runtime_dir_);
    ::chmod(runtime_dir_.c_str(), 0700);
    c.prepare();
    auto result = setup_guard();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    // A refused setup must leave no socket behind.
    EXPECT_FALSE(fs::exists(dir / "socket"));
  }
}

// Sets, or with nullptr unsets, an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv, because the pointer getenv returned may not survive a
  // later change.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The name is kept as a pointer, not copied; every caller here passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Without XDG_RUNTIME_DIR the guard keeps to the user's own cache directory,
// so a name another user took first in /tmp cannot keep it from starting.
TEST_F(SingleInstance, WithoutARuntimeDirectoryListensInTheUserCache) {
  const fs::path home = runtime_dir_ / "home";
  const fs::path cache = runtime_dir_ / "cache";
  const std::string cache_text = cache.string();
  // When running as root, and only if it is absent, this /tmp directory named from the identifier
  // and uid is created and given to kNobody, so the test also checks that a name someone else
  // holds there does not stop setup.
  const fs::path squatted = fs::path("/tmp") / (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
  // The directory is made only when absent, so the test never removes one it did not create.
  const bool squat = ::geteuid() == 0 && !fs::exists(squatted);
  if (squat) {
    fs::create_directory(squatted);
    ::chmod(squatted.c_str(), 0700);
    ASSERT_EQ(::chown(squatted.c_str(), kNobody, kNobody), 0);
  }
  struct Case {
    const char* name;
    const char* cache_home;
    fs::path dir;
  };
  // A relative XDG_CACHE_HOME must lead to the same ~/.cache directory as an unset one.
  const std::vector<Case> cases = {
      {"XDG_CACHE_HOME", cache_text.c_str(), cache / kIdentifier},
      {"no XDG_CACHE_HOME: ~/.cache, made here", nullptr, home / ".cache" / kIdentifier},
      {"a relative XDG_CACHE_HOME is ignored", "cache", home / ".cache" / kIdentifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // home and cache are recreated for each case, so a directory made in an earlier case cannot
    // satisfy a later one.
    fs::remove_all(home);
    fs::remove_all(cache);
    fs::create_directory(home);
    ::chmod(home.c_str(), 0700);
    // The ScopedEnv objects live in the loop body, so each case restores the environment before
    // the next begins.
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv cache_env("XDG_CACHE_HOME", c.cache_home);

    auto context = std::make_shared<wsh::Context>();
    context->config.identifier = kIdentifier;
    auto core = std::make_shared<wsh::AppCore>();
    core->context = context;
    auto plugin = wsh::plugins::single_instance({});
    auto result = plugin.setup(wsh::AppHandle(core));
    ASSERT_TRUE(result.has_value()) << result.error();
    struct stat st {};
    EXPECT_EQ(::lstat((c.dir / "socket").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::lstat(c.dir.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits; the guard's directory must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The Exit event stops the listener before the next case sets up the same identifier.
    plugin.on_run_event(wsh::AppHandle(core), {wsh::RunEventKind::Exit, 0, false});
  }
  if (squat) fs::remove_all(squatted);
}

TEST_F(UnsafeDirectory, IdentifierThatIsNoFileNameIsRefused) {
  // None of these is a plain visible file name: empty, a parent reference, a name containing a
  // slash, or one starting with a dot.
  for (const char* id : {"", "..", "a/b", ".hidden"}) {
    SCOPED_TRACE(id);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    auto context = std::make_shared<wsh::Context>();
    context->config.identifier = id;
    auto core = std::make_shared<wsh::AppCore>();
    core->context = context;
    auto plugin = wsh::plugins::single_instance({});
    EXPECT_FALSE(plugin.setup(wsh::AppHandle(core)).has_value());
  }
}

}  // namespace
