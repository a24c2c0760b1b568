/*
 * Builds the inputs of the updater tests and checks their results. A fake installation's
 * executable is a shell script that writes its version into the file named by its first argument.
 * Release packages are made by the release tool from such a tree; the file also writes hand-made
 * tar.gz archives, signatures and a manifest. started_version launches through the bin link, which
 * resolves through the current link, so it reports the version that really starts. External tools
 * go through run with time limits, and a failed tool becomes a wsh::fail.
 */
#include "release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <nlohmann/json.hpp>

#include "process.hpp"
#include "wsh/plugins/update_manifest.hpp"

namespace pelnor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened yields an empty string, since the stream reads nothing.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes a trailing NUL, which is dropped here.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

wsh::Result<KeyPair> make_key_pair(const fs::path& dir) {
  fs::create_directories(dir);
  const auto pub = dir / "key.pub", sec = dir / "key.sec";
  // -W makes a key without a password, and -f overwrites any keys already in dir.
  auto rc = run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}, 30s);
  if (!rc || *rc != 0) return wsh::fail("minisign -G failed");
  // The whole public key file, its comment line included, is base64-encoded as the key text.
  return KeyPair{sec, base64(read_file(pub))};
}

void make_installed_tree(const fs::path& prefix, const std::string& version, int extra_files) {
  const auto dir = prefix / "lib/pelnor/versions" / version;
  fs::create_directories(dir / "share");
  {
    std::ofstream exe(dir / "pelnor");
    exe << "#!/bin/sh\nprintf '%s' '" << version << "' > \"$1\"\n";
  }
  fs::permissions(dir / "pelnor", fs::perms(0755));
  // Seeded by the file count, so trees with the same extra_files hold the same bytes; each file is
  // 32 KiB, e.g. 160 files give 5 MiB.
  std::mt19937 random(static_cast<unsigned>(extra_files));
  for (int i = 0; i < extra_files; ++i) {
    std::string filler(32 * 1024, '\0');
    std::ranges::generate(filler, [&] { return static_cast<char>(random()); });
    std::ofstream(dir / "share" / ("part-" + std::to_string(i)), std::ios::binary) << filler;
  }
  std::error_code ec;
  // create_symlink fails on an existing path, so the old link is removed first, which lets a tree
  // be rebuilt over an earlier one.
  fs::remove(prefix / "lib/pelnor/current", ec);
  fs::create_symlink("versions/" + version, prefix / "lib/pelnor/current");
  fs::create_directories(prefix / "bin");
  fs::remove(prefix / "bin/pelnor", ec);
  // The link is relative, so bin/pelnor resolves through current to whichever version current
  // names.
  fs::create_symlink("../lib/pelnor/current/pelnor", prefix / "bin/pelnor");
}

std::optional<std::string> started_version(const fs::path& prefix) {
  const auto out = prefix.parent_path() / (prefix.filename().string() + ".started");
  std::error_code ec;
  // Removed first, so a result left by an earlier run is never read as this one's.
  fs::remove(out, ec);
  auto rc = run({(prefix / "bin/pelnor").string(), out.string()}, 10s);
  // A launcher that fails, exits non-zero or writes nothing counts as not starting.
  if (!rc || *rc != 0 || !fs::exists(out)) return std::nullopt;
  return read_file(out);
}

wsh::Result<fs::path> release(const fs::path& work, const std::string& version, const KeyPair& key,
                              const std::string& base_url, const fs::path& out, int extra_files) {
  const auto tree = work / ("tree-" + version);
  // Any earlier tree for this version is replaced, so the package holds only the files made by
  // this call.
  fs::remove_all(tree);
  make_installed_tree(tree, version, extra_files);
  auto rc = run({PELNOR_RELEASE_TOOL, "--prefix", tree.string(), "--secret-key", key.secret.string(), "--base-url",
                 base_url, "--out", out.string(), "--notes", "Версия " + version},
                60s);
  if (!rc || *rc != 0) return wsh::fail("release.sh failed for " + version);
  auto semver = wsh::SemVer::parse(version);
  // The package path is computed with package_file_name from the version and platform key, not
  // read from the tool's output.
  return out / wsh::plugins::package_file_name("pelnor", *semver, wsh::plugins::platform_key());
}

void write_tar_gz(const fs::path& file, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TarEntry::Kind::HardLink:
        // A hard link entry is written as a regular file that names its target, with no data.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Only File entries carry content; every other kind, hard links included, is written as a
    // header only.
    if (e.kind == TarEntry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

wsh::Result<std::string> sign(const fs::path& file, const KeyPair& key, const std::string& trusted_name,
                              bool legacy) {
  const auto sig = file.string() + ".minisig";
  // The trusted comment holds a zero timestamp and the given name, which need not be the signed
  // file's own name.
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig,
                                "-t", "timestamp:0\tfile:" + trusted_name};
  if (legacy) argv.push_back("-l");
  auto rc = run(argv, 30s);
  if (!rc || *rc != 0) return wsh::fail("minisign -S failed");
  // Returns the signature file's full text, which write_manifest base64-encodes as a whole.
  return read_file(sig);
}

void write_manifest(const fs::path& out, const std::string& version, const std::string& url,
                    const std::string& signature_text, const std::string& notes) {
  nlohmann::json manifest = {
      {"version", version},
      {"notes", notes},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{std::string(wsh::plugins::platform_key()), {{"url", url}, {"signature", base64(signature_text)}}}}},
  };
  // A single platform entry keyed by platform_key(), pretty-printed with a two-space indent into
  // out/latest.json, replacing any earlier file.
  std::ofstream(out / "latest.json") << manifest.dump(2);
}

bool names_network(const std::string& text) {
  std::string lower = text;
  // Matching is a case-insensitive substring search, e.g. both "Download failed" and "Downloading"
  // match "download".
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(std::vector<std::string>{"network", "connection", "timeout", "download", "fetch"},
                             [&](const std::string& word) { return lower.find(word) != std::string::npos; });
}

}  // namespace pelnor::test
