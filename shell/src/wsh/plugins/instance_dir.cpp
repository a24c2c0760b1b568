/*
 * Picks and prepares a per-user directory for the single-instance guard. prepare_instance_dir
 * checks the identifier and takes XDG_RUNTIME_DIR as the parent, or else the cache directory from
 * user_cache_dir. check_parent then makes sure no other user can rename entries in that parent.
 * The identifier's subdirectory is made with mode 0700, and check_private_dir judges whatever is
 * at that name. That second check is needed because mkdir accepts an existing entry through EEXIST
 * without saying what it is.
 */
#include "wsh/plugins/instance_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wsh::plugins::detail {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Accepts 1 to 100 characters drawn from letters, digits, '.', '-' and '_', not starting with '.'.
// The result is always a single path component with no '/', and never "." or "..": "org.x-1"
// passes, while ".cache" and "a/b" fail.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 100 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Whoever may rename entries of the parent could swap our directory for
// their own: only we, or root in a sticky directory such as /tmp, may.
Result<> check_parent(const std::filesystem::path& parent) {
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0)
    return fail("single-instance: cannot use " + parent.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("single-instance: " + parent.string() + " is not a directory");
  const uid_t me = ::geteuid();
  // Group or world write would let other users rename or remove our entry; read or execute bits
  // alone are allowed.
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid == me && !others_write) return {};
  // A root-owned directory with the sticky bit passes even when world-writable, since the sticky
  // bit lets only an entry's owner or root rename or delete it.
  if (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0) return {};
  return fail("single-instance: refusing " + parent.string() +
              ": it is not this user's and others may change it");
}

Result<> check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat rather than stat, so a symlink planted at the name is seen as a link and refused by the
  // S_ISDIR check instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail("single-instance: cannot use " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("single-instance: refusing " + dir.string() + ": not a directory");
  if (st.st_uid != ::geteuid())
    return fail("single-instance: refusing " + dir.string() + ": owned by uid " + std::to_string(st.st_uid));
  // Any group or other bit fails: 0700 passes, while 0750 or 0701 is refused.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return fail("single-instance: refusing " + dir.string() + ": others have access to it");
  return {};
}

// An unset variable (null) and a relative value both count as not absolute, so a relative
// XDG_CACHE_HOME or HOME is ignored.
bool absolute(const char* path) { return path && path[0] == '/'; }

// $XDG_CACHE_HOME, else ~/.cache; created (mode 0700) when missing.
Result<std::filesystem::path> user_cache_dir() {
  std::filesystem::path dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache)) {
    dir = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!absolute(home)) {
      // Falls back to the password database when HOME is unset or relative.
      const passwd* pw = ::getpwuid(::geteuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!absolute(home)) return fail("single-instance: neither XDG_RUNTIME_DIR nor a home directory is known");
    dir = std::filesystem::path(home) / ".cache";
  }
  // Only the last directory is created, never its ancestors. An existing one is accepted here and
  // judged afterwards by check_parent.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("single-instance: cannot create " + dir.string() + ": " + errno_text(errno));
  return dir;
}

}  // namespace

Result<std::filesystem::path> prepare_instance_dir(std::string_view identifier) {
  if (!valid_identifier(identifier))
    return fail("single-instance: the identifier \"" + std::string(identifier) + "\" cannot name a directory");

  // Not a shared directory such as /tmp: there another user could take
  // the name first and keep this user's Pelnor from ever starting.
  std::filesystem::path parent;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); absolute(runtime)) {
    parent = runtime;
  } else {
    auto cache = user_cache_dir();
    if (!cache) return fail(cache.error());
    parent = std::move(*cache);
  }
  if (auto ok = check_parent(parent); !ok) return fail(ok.error());

  // valid_identifier has already made the identifier a single component, so dir is always a direct
  // child of parent.
  const auto dir = parent / std::string(identifier);
  // The umask can only remove bits from 0700. A directory that already existed keeps its mode,
  // which check_private_dir then checks.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("single-instance: cannot create " + dir.string() + ": " + errno_text(errno));
  if (auto ok = check_private_dir(dir); !ok) return fail(ok.error());
  return dir;
}

}  // namespace wsh::plugins::detail
