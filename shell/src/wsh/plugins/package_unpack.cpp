/*
 * Unpacks a tar archive, gzip-compressed or not, into a directory given as a descriptor, with
 * libarchive reading one entry at a time. components splits each entry name and refuses absolute
 * paths and "..". open_parent then walks and creates the parent directories from target_dirfd with
 * openat and O_NOFOLLOW, so no existing link is followed. Regular files are written by write_file
 * with O_EXCL, symlinks must pass link_points_down, and hard links, devices, FIFOs and sockets are
 * refused. A byte total shared across files and an entry count are checked against UnpackLimits,
 * and a final syncfs flushes the result.
 */
#include "wsh/plugins/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wsh::plugins {

namespace {

// Lets unique_ptr free the libarchive reader.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Move-only owner of a descriptor, closing it on destruction; declaring the move constructor
// deletes the implicit copy.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Closes the descriptor it holds before taking the other's, and the self-move check keeps a move
  // onto itself from closing its own descriptor.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

// The path's components, "./" prefixes dropped; an error for an absolute
// path, an empty or ".." component.
Result<std::vector<std::string>> components(std::string_view path) {
  // Examples: "./a/b" gives {"a","b"}, "a//b" gives {"a","b"}, "a/../b" fails, and "." or "./"
  // gives an empty list.
  if (path.starts_with('/')) return fail("the update package holds an entry with an absolute path: " + std::string(path));
  std::vector<std::string> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part == "..") return fail("the update package holds an entry that leaves its directory: " + std::string(path));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// A link may only point down from its own directory: neither absolute nor
// holding "..". Judging a ".." by the target's text alone is unsound, as the
// components before it may be links themselves ("a -> ." makes "a/.." the
// package's parent); a target that never climbs cannot leave the package
// through any chain of links, whatever their order in the archive or whether
// they dangle. The release tool's packages hold no link that climbs.
bool link_points_down(std::string_view target) {
  // "sub/file" and "x" pass; "../x", "a/../b", "/etc" and an empty target fail.
  if (target.empty() || target.starts_with('/')) return false;
  for (;;) {
    const auto slash = target.find('/');
    if (target.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    target.remove_prefix(slash + 1);
  }
}

// Opens (making it when missing) each directory of parents below top,
// never following a link.
Result<Fd> open_parent(int top, const std::vector<std::string>& parts, const std::string& path) {
  // A duplicate lets the loop replace dir at each level without closing the caller's top.
  Fd dir(::dup(top));
  if (dir.get() < 0) return fail("could not open the unpack directory: " + errno_text());
  // Every component except the last, which is the entry itself.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // With O_NOFOLLOW and O_DIRECTORY, a link in place of a directory fails with ELOOP and a file
    // with ENOTDIR, and both are reported below.
    int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST is tolerated when the name appeared between openat and mkdirat; the second openat
      // still refuses a link or file there.
      if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
        return fail("could not make a directory of the update package (" + path + "): " + errno_text());
      next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return fail("the update package holds an entry below a link or a file: " + path);
      return fail("could not open a directory of the update package (" + path + "): " + errno_text());
    }
    // The move assignment closes the previous level's descriptor.
    dir = Fd(next);
  }
  return dir;
}

Result<> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may write fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not write a file of the update package: " + errno_text());
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<> write_file(archive* a, int parent, const std::string& leaf, mode_t mode, const std::string& path,
                    std::uint64_t& total, const UnpackLimits& limits) {
  // O_EXCL makes any existing name fail, whether a duplicate entry or a link made by an earlier
  // entry, rather than overwriting or following it.
  Fd out(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) {
    if (errno == EEXIST) return fail("the update package holds the entry " + path + " twice");
    return fail("could not create a file of the update package (" + path + "): " + errno_text());
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written = 0;
  for (;;) {
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return fail("the update package is not a valid archive: " + std::string(archive_error_string(a) ?: "?"));
    // libarchive reports where each block belongs. A gap is skipped by seeking, which leaves a
    // hole that takes no bytes of the limit.
    if (offset != written) {  // a sparse hole
      if (::lseek(out.get(), offset, SEEK_SET) < 0) return fail("could not write a file of the update package: " + errno_text());
      written = offset;
    }
    // total counts data across every file of the package and is checked before writing, so
    // unpacking stops at the first block that crosses max_bytes.
    total += size;
    if (total > limits.max_bytes) return fail("the update package unpacks to more than its size limit");
    if (auto w = write_all(out.get(), block, size); !w) return w;
    written += static_cast<la_int64_t>(size);
  }
  // ftruncate sets the size to the end of the last written data. fchmod applies mode exactly,
  // since the mode given to openat was reduced by the umask.
  if (::ftruncate(out.get(), written) != 0 || ::fchmod(out.get(), mode) != 0)
    return fail("could not write a file of the update package: " + errno_text());
  return {};
}

}  // namespace

Result<> unpack_package(int package_fd, int target_dirfd, const UnpackLimits& limits) {
  // The read always starts at offset 0, whatever position the descriptor was left at.
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return fail("could not read the update package: " + errno_text());
  // input is declared before the reader, so it is closed only after the reader is freed, and
  // package_fd stays open for the caller.
  Fd input(::dup(package_fd));
  if (input.get() < 0) return fail("could not read the update package: " + errno_text());
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail("could not set up the archive reader");
  // Only gzip and tar are enabled; any other format fails at the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), input.get(), 1 << 16) != ARCHIVE_OK)
    return fail("the update package is not a valid archive: " + std::string(archive_error_string(a.get()) ?: "?"));

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return fail("the update package is not a valid archive: " + std::string(archive_error_string(a.get()) ?: "?"));
    // Counted before any name check, so every header counts, including a skipped "./".
    if (++entries > limits.max_entries) return fail("the update package holds too many entries");
    const char* name = archive_entry_pathname(entry);
    if (!name) return fail("the update package holds an entry without a name");
    const std::string path = name;
    auto parts = components(path);
    if (!parts) return fail(parts.error());
    const auto type = archive_entry_filetype(entry);
    // Hard links are refused whatever their type.
    if (archive_entry_hardlink(entry)) return fail("the update package holds a hard link: " + path);
    if (parts->empty()) {
      // Only a directory may name the top itself; any other type with no components fails.
      if (type == AE_IFDIR) continue;  // "./", the top itself
      return fail("the update package holds an entry without a name");
    }
    auto parent = open_parent(target_dirfd, *parts, path);
    if (!parent) return fail(parent.error());
    const std::string& leaf = parts->back();
    const auto perm = archive_entry_perm(entry);
    switch (type) {
      case AE_IFDIR:
        // Directories always get 0755; their permissions in the archive are ignored.
        if (::mkdirat(parent->get(), leaf.c_str(), 0755) != 0) {
          struct stat st {};
          // An existing name is accepted only when it is a real directory, checked without
          // following a link.
          if (errno != EEXIST || ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISDIR(st.st_mode))
            return fail("could not make a directory of the update package (" + path + "): " + errno_text());
        }
        break;
      case AE_IFREG: {
        // Only the owner's execute bit counts: 0700 becomes 0755, and 0600 becomes 0644.
        const mode_t mode = (perm & S_IXUSR) ? 0755 : 0644;
        if (auto w = write_file(a.get(), parent->get(), leaf, mode, path, total, limits); !w) return w;
        break;
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_points_down(target))
          return fail("the update package holds a link that points outside it: " + path + " -> " +
                      (target ? target : ""));
        // symlinkat fails on any existing name. Later entries never pass through the link, because
        // open_parent uses O_NOFOLLOW and write_file uses O_EXCL with O_NOFOLLOW.
        if (::symlinkat(target, parent->get(), leaf.c_str()) != 0) {
          if (errno == EEXIST) return fail("the update package holds the entry " + path + " twice");
          return fail("could not make a link of the update package (" + path + "): " + errno_text());
        }
        break;
      }
      default:
        // Any other entry type fails the whole unpack.
        return fail("the update package holds a device file, FIFO or socket: " + path);
    }
  }
  // One sync of the file system puts every file, directory and link of the
  // package on disk before the caller moves it into place.
  if (::syncfs(target_dirfd) != 0) return fail("could not sync the unpacked update: " + errno_text());
  return {};
}

}  // namespace wsh::plugins
