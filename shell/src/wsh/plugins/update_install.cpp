#include "wsh/plugins/update_install.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "wsh/plugins/package_unpack.hpp"

namespace wsh::plugins {

namespace {

namespace fs = std::filesystem;

// Names of the installer's own entries; whatever an interrupted install
// left under them is removed by the next one.
constexpr std::string_view kUnpacking = ".unpack-";
constexpr std::string_view kRemoving = ".remove-";
constexpr std::string_view kNextLink = ".current-";
constexpr std::string_view kPackage = ".package-";
constexpr std::string_view kProbe = ".write-check-";

std::string errno_text() { return std::strerror(errno); }

std::string random_suffix() {
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
    std::memcpy(bytes, &t, std::min(sizeof bytes, sizeof t));
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

class DirFd {
 public:
  explicit DirFd(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes path out of the way with one rename, then removes it; a kill in
// between leaves only an entry that the next install clears.
void remove_tree(const fs::path& dir, const std::string& name) {
  const auto aside = dir / (std::string(kRemoving) + random_suffix());
  std::error_code ec;
  fs::rename(dir / name, aside, ec);
  if (!ec) fs::remove_all(aside, ec);
}

void clear_leftovers(const Installation& inst) {
  std::error_code ec;
  for (const auto& dir : {inst.root, inst.versions()}) {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const auto name = entry.path().filename().string();
      for (auto prefix : {kUnpacking, kRemoving, kNextLink, kPackage, kProbe})
        if (name.starts_with(prefix)) left.push_back(entry.path());
    }
    for (const auto& path : left) fs::remove_all(path, ec);
  }
}

Result<> remove_other_versions(const Installation& inst, const std::string& current) {
  std::error_code ec;
  std::vector<std::string> older;
  for (const auto& entry : fs::directory_iterator(inst.versions(), ec)) {
    auto other = entry.path().filename().string();
    if (other != current && !other.starts_with('.')) older.push_back(std::move(other));
  }
  for (const auto& other : older) remove_tree(inst.versions(), other);
  clear_leftovers(inst);
  return {};
}

Result<std::string> current_version_dir(const Installation& inst) {
  std::error_code ec;
  const auto target = fs::read_symlink(inst.root / "current", ec);
  if (ec) return fail("could not read the installation's current link: " + ec.message());
  if (target.parent_path() != "versions" || target.filename().empty())
    return fail("the installation's current link does not name a version: " + target.string());
  return target.filename().string();
}

}  // namespace

Result<> check_writable(const Installation& inst) {
  for (const auto& dir : {inst.root, inst.versions()}) {
    const auto probe = dir / (std::string(kProbe) + random_suffix());
    if (::mkdir(probe.c_str(), 0700) != 0)
      return fail("this user cannot change the installation at " + inst.root.string() + " (" + dir.string() +
                  ": " + errno_text() + "), so it cannot update itself");
    ::rmdir(probe.c_str());
  }
  return {};
}

Result<int> open_package_file(const Installation& inst) {
  int fd = ::open(inst.root.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const auto path = inst.root / (std::string(kPackage) + random_suffix());
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("could not make a file for the update package in " + inst.root.string() + ": " + errno_text());
  ::unlink(path.c_str());
  return fd;
}

Result<> install_package(const Installation& inst, int package_fd, const SemVer& version) {
  clear_leftovers(inst);
  auto previous = current_version_dir(inst);
  if (!previous) return fail(previous.error());
  const std::string name = version.to_string();
  const auto versions = inst.versions();
  // Installed before (an install may have ended right after its swap): only
  // the older versions may still have to go.
  if (*previous == name) return remove_other_versions(inst, name);
  // The running version was compared when the update was found, but the
  // current one may be newer: installed since, and not yet restarted into.
  // Version directories are named by their version; one that is not cannot
  // be told older, so it is not replaced.
  auto installed = SemVer::parse(*previous);
  if (!installed)
    return fail("the installation's current version \"" + *previous +
                "\" is not a version number, so it is not replaced by the update to " + name);
  if (version <= *installed)
    return fail("the update to version " + name + " is not newer than the installed version " + *previous +
                ", so it does not replace it");

  // 1. Unpack beside the installed versions, under a name nothing starts.
  const std::string unpacking = std::string(kUnpacking) + name + "-" + random_suffix();
  if (::mkdir((versions / unpacking).c_str(), 0755) != 0)
    return fail("could not make a directory for the update in " + versions.string() + ": " + errno_text());
  const auto abandon = [&](std::string error) {
    std::error_code ec;
    fs::remove_all(versions / unpacking, ec);
    return fail(std::move(error));
  };
  {
    DirFd target(versions / unpacking);
    if (target.get() < 0) return abandon("could not open the update's directory: " + errno_text());
    if (auto unpacked = unpack_package(package_fd, target.get()); !unpacked) return abandon(unpacked.error());
    struct stat exe {};
    if (::fstatat(target.get(), inst.app.c_str(), &exe, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(exe.st_mode) ||
        (exe.st_mode & S_IXUSR) == 0)
      return abandon("the update package holds no executable " + inst.app + " at its top");
  }

  // 2. Give it its version's name; a directory of that name is a leftover
  //    of an install that never became current.
  DirFd versions_fd(versions);
  DirFd root_fd(inst.root);
  if (versions_fd.get() < 0 || root_fd.get() < 0) return abandon("could not open the installation: " + errno_text());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(versions / name, ec))) remove_tree(versions, name);
  if (::renameat(versions_fd.get(), unpacking.c_str(), versions_fd.get(), name.c_str()) != 0)
    return abandon("could not move the update into place: " + errno_text());
  ::fsync(versions_fd.get());

  // 3. The swap: a new link renamed over "current" in one step.
  const std::string next_link = std::string(kNextLink) + random_suffix();
  const std::string target = "versions/" + name;
  if (::symlinkat(target.c_str(), root_fd.get(), next_link.c_str()) != 0)
    return fail("could not make the installation's new current link: " + errno_text());
  if (::renameat(root_fd.get(), next_link.c_str(), root_fd.get(), "current") != 0) {
    const std::string error = "could not switch the installation to the update: " + errno_text();
    ::unlinkat(root_fd.get(), next_link.c_str(), 0);
    return fail(error);
  }
  ::fsync(root_fd.get());

  // 4. Only now the versions that are no longer current go.
  return remove_other_versions(inst, name);
}

}  // namespace wsh::plugins
