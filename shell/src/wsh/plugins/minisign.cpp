/*
 * Parses minisign public-key and signature files, each given as the base64 of the whole file, and
 * checks an open file against them with libsodium. Parsing decodes the outer base64, splits the
 * text into lines, and checks the comment prefixes. It then decodes the inner base64 lines into
 * fixed fields: a two-byte algorithm tag, an eight-byte key id, and the key or signature.
 * verify_file compares the key ids first. It then checks the Ed25519 signature over the file's
 * BLAKE2b-512 hash or its raw bytes, and last the global signature over the signature followed by
 * the trusted comment.
 */
#include "wsh/plugins/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace wsh::plugins {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// The legacy form signs the whole file in memory; larger files must use the hashed form.
constexpr std::size_t kLegacyLimit = 256u << 20;

Result<std::vector<std::uint8_t>> base64_bytes(std::string_view text, std::string_view what) {
  // Every 4 base64 characters give at most 3 bytes, and the extra 3 cover a partial group: 8
  // characters get a 9-byte buffer, later trimmed to len.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Spaces, tabs and line ends are skipped. The end check refuses text where decoding stopped
  // early on a character it could not use.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(std::string(what) + " is not valid base64");
  out.resize(len);
  return out;
}

// The lines of a decoded file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // Dropping a trailing CR lets files with CRLF line ends parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline is still kept, while a trailing newline adds no empty line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::string> decoded_file(std::string_view base64_of_file, std::string_view what) {
  auto bytes = base64_bytes(base64_of_file, what);
  if (!bytes) return fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

bool init_sodium() {
  // The function-local static runs sodium_init once, and C++ makes that first initialisation
  // thread-safe.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<> read_fully(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // pread reads at an explicit offset and leaves the descriptor's position alone, so the
    // caller's file position does not matter.
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("could not read the update package: ") + std::strerror(errno));
    // The file is shorter than the size fstat reported.
    if (n == 0) return fail("the update package ended early while its signature was checked");
    data += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Walks the bytes from last to first, each as two hex digits. With key_id[7] = 0xAB and
  // key_id[0] = 0x01, the text starts "AB" and ends "01".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out += hex[key_id[i] >> 4];
    out += hex[key_id[i] & 15];
  }
  return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view base64_of_file) {
  auto file = decoded_file(base64_of_file, "the update public key");
  if (!file) return fail(file.error());
  auto lines = lines_of(*file);
  // Only the first two lines are used; any further lines are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail("the update public key is not a minisign public-key file");
  auto raw = base64_bytes(lines[1], "the update public key's key line");
  if (!raw) return fail(raw.error());
  // 42 bytes = 2-byte algorithm tag + 8-byte key id + 32-byte Ed25519 key.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("the update public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view base64_of_file) {
  auto file = decoded_file(base64_of_file, "the update signature");
  if (!file) return fail(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update signature is not a minisign signature file");
  auto raw = base64_bytes(lines[1], "the update signature's signature line");
  if (!raw) return fail(raw.error());
  // 74 bytes = 2-byte tag + 8-byte key id + 64-byte signature. A second tag byte of 'd' means the
  // file's raw bytes are signed; 'D' means its hash is.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return fail("the update signature is not an Ed25519 minisign signature");
  auto global = base64_bytes(lines[3], "the update signature's trusted comment signature");
  if (!global) return fail(global.error());
  // The global signature line is a bare 64-byte signature, with no tag or key id.
  if (global->size() != 64) return fail("the update signature's trusted comment signature has the wrong size");
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is kept exactly as it follows the prefix, minus any CR that lines_of removed.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd) {
  if (!init_sodium()) return fail("could not initialise libsodium");
  // A key id mismatch fails before any of the file is read.
  if (signature.key_id != key.key_id)
    return fail("the update package is signed with another key (key id " + key_id_text(signature.key_id) +
                ", expected " + key_id_text(key.key_id) + ")");

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::string("could not read the update package: ") + std::strerror(errno));
  // The size is taken once, and exactly that many bytes are read from offset 0.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with a 64-byte output.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing in 64 KiB blocks keeps memory use constant whatever the file size.
    std::vector<std::uint8_t> block(1u << 16);
    for (std::uint64_t at = 0; at < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
      if (auto read = read_fully(fd, at, block.data(), n); !read) return fail(read.error());
      crypto_generichash_update(&state, block.data(), n);
      at += n;
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // The unhashed form needs the whole file in memory, so it is capped at 256 MiB.
    if (size > kLegacyLimit) return fail("the update package is too large for an unhashed minisign signature");
    message.resize(static_cast<std::size_t>(size));
    if (auto read = read_fully(fd, 0, message.data(), message.size()); !read) return fail(read.error());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the update package's signature does not verify with the update public key");

  // The signed data is the 64 signature bytes followed directly by the trusted comment's bytes,
  // with no separator.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the trusted comment of the update signature does not verify with the update public key");
  return {};
}

// Fields are separated by tabs, and the first field starting with "file:" wins.
// "a:1\tfile:pkg.tgz" gives "pkg.tgz". No such field gives an empty string, as does an empty
// "file:" field.
std::string trusted_file_name(std::string_view trusted_comment) {
  constexpr std::string_view field = "file:";
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const auto part = trusted_comment.substr(0, tab);
    if (part.starts_with(field)) return std::string(part.substr(field.size()));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return {};
}

}  // namespace wsh::plugins
