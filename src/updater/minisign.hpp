// minisign signatures (Ed25519): public keys, signature files and their verification.
//
// A public-key file is an untrusted comment line and a key line: base64 of "Ed", an 8-byte key
// id and the 32-byte key. A signature file is four lines: an untrusted comment; base64 of the
// algorithm ("Ed" signs the file itself, "ED" its BLAKE2b-512 hash), the signer's key id and
// the 64-byte signature; "trusted comment: " and its text; base64 of the 64-byte global
// signature over the signature bytes followed by the trusted comment's text. A file verifies
// only when the key ids match, the signature holds for the file and the global signature holds
// for the trusted comment.
//
// libsodium is opened on first use (see common/shared_library.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updater::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file, or its key line alone.
common::Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file.
common::Result<Signature> parse_signature(std::string_view file_text);

// Failure texts:
//   "the signature was made with key <ID>, not with the configured key <ID>"
//   "the signature does not match the file"
//   "the trusted comment's signature is not valid"
// where <ID> is the key id as minisign shows it (16 hexadecimal digits).
common::Result<void> verify(const PublicKey& key, std::string_view file,
                            const Signature& signature);

// The trusted comment's part alone (key id and global signature), which needs no file: what the
// comment says can be relied on before the file is fetched.
common::Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The key id as minisign shows it: the 8 bytes read as a little-endian number, in upper-case
// hexadecimal.
std::string key_id_text(const KeyId& id);

}  // namespace updater::minisign
