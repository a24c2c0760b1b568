// What the updater's tests stand on: a minisign key pair made for the test,
// installed trees under temporary prefixes whose "executable" is a script
// that writes its version, and releases published into the HTTPS
// stand-in's release directory with scripts/release.sh (or crafted by hand
// for packages the release tool would never make).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::test {

struct KeyPair {
  std::filesystem::path secret;
  std::string pubkey;  // base64 of the public-key file, as the configuration gives it
};

// minisign -G without a password, into dir.
wsh::Result<KeyPair> make_key_pair(const std::filesystem::path& dir);

// An installed tree at prefix holding version (a script as its executable,
// extra_files files of filler beside it).
void make_installed_tree(const std::filesystem::path& prefix, const std::string& version, int extra_files = 0);

// The version that prefix/bin/pelnor starts, or nothing when it does not start.
std::optional<std::string> started_version(const std::filesystem::path& prefix);

// Runs scripts/release.sh on an installed tree of version made for the
// purpose; the package's path.
wsh::Result<std::filesystem::path> release(const std::filesystem::path& work, const std::string& version,
                                           const KeyPair& key, const std::string& base_url,
                                           const std::filesystem::path& out, int extra_files = 0);

struct TarEntry {
  enum class Kind { File, Dir, Link, CharDevice, Fifo, HardLink } kind = Kind::File;
  std::string path;
  std::string content;  // File
  std::string target;   // Link, HardLink
  int mode = 0644;
};

// A gzip-compressed tar of exactly these entries.
void write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries);

// Signs file with minisign (legacy: the unhashed "Ed" form), the trusted
// comment naming trusted_name; the signature file's text.
wsh::Result<std::string> sign(const std::filesystem::path& file, const KeyPair& key, const std::string& trusted_name,
                              bool legacy = false);

// Writes out/latest.json announcing version for this platform with the
// package at url and the signature text.
void write_manifest(const std::filesystem::path& out, const std::string& version, const std::string& url,
                    const std::string& signature_text, const std::string& notes = "");

// The page's rule for a failure that the network may mend.
bool names_network(const std::string& text);

}  // namespace pelnor::test
