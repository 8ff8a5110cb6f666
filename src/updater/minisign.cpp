/*
 * Parses minisign key and signature texts into fixed-size values, then checks those values with
 * libsodium functions looked up at run time. Parsing does no cryptography, so a parsed Signature
 * proves nothing until one of the two verify functions has accepted it. The full check covers the
 * file first and then ends in the trusted-comment check, which callers can also run alone. Both
 * get the library through one shared, lazily built function table.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/base64.hpp"
#include "common/shared_library.hpp"

namespace updater::minisign {
namespace {

using common::fail;

// decltype takes the function types from sodium.h without calling the functions, so the pointers
// match the header while the symbols are bound at run time.
struct Sodium {
  decltype(&sodium_init) init;
  decltype(&crypto_sign_verify_detached) verify_detached;
  decltype(&crypto_generichash) generichash;
};

// The static local is built once, even when several threads arrive together. A failure is kept as
// well: later calls return the same error and do not try to load the library again.
const common::Result<Sodium>& sodium() {
  static const common::Result<Sodium> library = []() -> common::Result<Sodium> {
    auto handle = common::open_system_library("libsodium.so.23", "libsodium");
    if (!handle) return fail(handle.error());
    Sodium s{};
    if (!common::bind_symbol(*handle, s.init, "sodium_init") ||
        !common::bind_symbol(*handle, s.verify_detached, "crypto_sign_verify_detached") ||
        !common::bind_symbol(*handle, s.generichash, "crypto_generichash"))
      return fail("could not load libsodium: missing symbols");
    // sodium_init answers 1 when the library was already initialised, so only a negative value is
    // a failure.
    if (s.init() < 0) return fail("could not load libsodium: initialisation failed");
    return s;
  }();
  return library;
}

// Splits at newlines and drops one carriage return before each. A final newline adds no empty
// line: "a\nb\n" gives two lines, while "a\n\n" gives "a" and an empty one. The views point into
// the given text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The second prefix includes its space because the text after it is signed: cutting one character
// more or less would make the global signature fail.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Goes from the last byte to the first, high half before low: an id stored as 01 02 ... 08 reads
  // "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0xF]);
  }
  return out;
}

common::Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::size_t at = 0;
  // The comment line is optional here, so a bare key line is accepted; lines after the key line
  // are not looked at.
  if (!lines.empty() && lines[0].starts_with(kUntrusted)) at = 1;
  if (at >= lines.size()) return fail("malformed minisign public key: no key line");
  // The decoded line is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. Checking the
  // exact size first keeps the copies below within bounds.
  const auto bytes = common::base64_decode(lines[at]);
  if (!bytes || bytes->size() != 42)
    return fail("malformed minisign public key: the key line is not a key");
  if (bytes->compare(0, 2, "Ed") != 0)
    return fail("malformed minisign public key: not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

common::Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(
        "malformed minisign signature: expected an untrusted comment, a signature, a "
        "trusted comment and a global signature");
  const auto bytes = common::base64_decode(lines[1]);
  // 2 + 8 + 64 bytes: algorithm, key id and signature.
  if (!bytes || bytes->size() != 74)
    return fail("malformed minisign signature: the signature line is not a signature");
  Signature sig;
  // The two algorithm marks differ only in the case of the second letter, so the comparison must
  // stay case-sensitive.
  if (bytes->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (bytes->compare(0, 2, "Ed") != 0)
    return fail("malformed minisign signature: unsupported signature algorithm");
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = common::base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return fail("malformed minisign signature: the global signature line is not a signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  // Blank lines at the end are tolerated; other text after the fourth line is refused.
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty())
      return fail("malformed minisign signature: text after the global signature");
  return sig;
}

namespace {

// The id is only a label that selects a key, so a match proves nothing by itself. Comparing it
// first lets a wrong key be reported as such instead of as a bad signature.
common::Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id)
    return fail("the signature was made with key " + key_id_text(signature.key_id) +
                ", not with the configured key " + key_id_text(key.key_id));
  return {};
}

}  // namespace

common::Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  const auto& lib = sodium();
  if (!lib) return fail(lib.error());
  if (auto same = check_key_id(key, signature); !same) return same;
  // The signed message is the 64 raw signature bytes followed directly by the comment text. This
  // ties the comment to one signature, so it cannot be moved to another.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (lib->verify_detached(signature.global_signature.data(),
                           reinterpret_cast<const unsigned char*>(global_message.data()),
                           global_message.size(), key.key.data()) != 0)
    return fail("the trusted comment's signature is not valid");
  return {};
}

common::Result<void> verify(const PublicKey& key, std::string_view file,
                            const Signature& signature) {
  const auto& lib = sodium();
  if (!lib) return fail(lib.error());
  if (auto same = check_key_id(key, signature); !same) return same;

  const auto* message = reinterpret_cast<const unsigned char*>(file.data());
  unsigned long long length = file.size();
  // Declared outside the branch because message may point into it until the signature is checked.
  std::array<unsigned char, 64> digest{};
  if (signature.prehashed) {
    lib->generichash(digest.data(), digest.size(), message, length, nullptr, 0);
    message = digest.data();
    length = digest.size();
  }
  // The length is 64 for a prehashed signature and the file's full size otherwise.
  if (lib->verify_detached(signature.signature.data(), message, length, key.key.data()) != 0)
    return fail("the signature does not match the file");
  return verify_trusted_comment(key, signature);
}

}  // namespace updater::minisign
