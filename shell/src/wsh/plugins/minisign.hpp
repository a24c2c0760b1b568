// Signatures in the minisign format: the public key that update packages are
// checked against and the signature that comes with each package.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wsh/types.hpp"

namespace wsh::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The key as the configuration gives it: the base64 of a public-key file
// ("untrusted comment: ..." and the key line).
Result<MinisignPublicKey> parse_public_key(std::string_view base64_of_file);

// A signature as the release manifest gives it: the base64 of a signature file.
Result<MinisignSignature> parse_signature(std::string_view base64_of_file);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks the signature of the file open at fd (read from its start) with
// key: the key id, the signature over the file or its hash, and the global
// signature over the trusted comment.
Result<> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

// The value of the "file:" field of a trusted comment ("timestamp:...\tfile:NAME\t..."), if any.
std::string trusted_file_name(std::string_view trusted_comment);

}  // namespace wsh::plugins
