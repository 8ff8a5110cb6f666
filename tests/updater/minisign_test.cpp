// Signatures made by the minisign tool verify, and every part of a signature file counts: the
// key id, the signature over the file (or its hash) and the global signature over the trusted
// comment.
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "support/minisign_keys.hpp"

using namespace updater::minisign;
using testing_support::MinisignKeys;

namespace {

// The signature file with line `index` (0-based) replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Splits at newlines, so text after the last newline would be lost; the result ends in a
  // newline.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(file.substr(start, end - start));
  // `at` throws for an index past the last line, so a wrong index in a test cannot go unnoticed.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The line without its newline, counted from 0. The file must have that many lines: a failed find
// gives npos, and npos + 1 wraps to 0, which would start again at the first line.
std::string line_of(const std::string& file, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST(Minisign, OnlyAnIntactSignatureByTheConfiguredKeyVerifies) {
  // Two separate key pairs: `keys` is the configured one, and `other` signs the file that must be
  // refused.
  const MinisignKeys keys, other;
  const std::string file = "the release\n";
  const auto key = parse_public_key(keys.pubkey_file());
  ASSERT_TRUE(key) << key.error();
  const auto other_key = parse_public_key(other.pubkey_file());
  ASSERT_TRUE(other_key) << other_key.error();

  // A signature file has four lines: untrusted comment (0), signature (1), trusted comment (2) and
  // global signature (3). The indexes used below refer to these.
  const std::string prehashed = keys.sign(file);
  const std::string legacy = keys.sign(file, /*legacy=*/true);
  // Confirms that the two files really use different algorithms; otherwise the prehashed and
  // legacy rows would test the same path twice.
  ASSERT_TRUE(parse_signature(prehashed)->prehashed);
  ASSERT_FALSE(parse_signature(legacy)->prehashed);
  // A global signature of the same key, but over another trusted comment.
  const std::string foreign_global = line_of(keys.sign(file, false, "another comment"), 3);

  struct Case {
    const char* what;
    std::string file;
    std::string signature;
    std::string want;  // empty: verifies
  };
  // Each refused row breaks one link and leaves the rest intact. The foreign global signature is
  // genuine and from the right key, but made over another comment, so it must not be accepted
  // here. The key row expects both ids in the message, which shows that the id is compared before
  // the signature is blamed on the file.
  const Case cases[] = {
      {"prehashed", file, prehashed, ""},
      {"legacy", file, legacy, ""},
      {"tampered file, prehashed", "the releasE\n", prehashed,
       "the signature does not match the file"},
      {"tampered file, legacy", file + " ", legacy, "the signature does not match the file"},
      {"another key", file, other.sign(file),
       "the signature was made with key " + key_id_text(other_key->key_id) +
           ", not with the configured key " + key_id_text(key->key_id)},
      {"altered trusted comment", file,
       with_line(prehashed, 2, "trusted comment: release signed for test"),
       "the trusted comment's signature is not valid"},
      {"bad global signature", file, with_line(prehashed, 3, foreign_global),
       "the trusted comment's signature is not valid"},
      // The untrusted comment is not signed.
      {"altered untrusted comment", file, with_line(legacy, 0, "untrusted comment: anything"), ""},
  };
  for (const auto& c : cases) {
    const auto signature = parse_signature(c.signature);
    // Every row must parse, so a refusal below comes from verify and not from a malformed file.
    ASSERT_TRUE(signature) << c.what << ": " << signature.error();
    const auto verified = verify(*key, c.file, *signature);
    EXPECT_EQ(verified ? "" : verified.error(), c.want) << c.what;
  }
}

TEST(Minisign, KeyIdsReadAsMinisignShowsThem) {
  const MinisignKeys keys;
  const std::string file = keys.pubkey_file();
  const auto key = parse_public_key(file);
  ASSERT_TRUE(key);
  // "untrusted comment: minisign public key <ID>": the tool drops leading zeros of the id.
  const std::string prefix = "untrusted comment: minisign public key ";
  const std::string shown = line_of(file, 0);
  ASSERT_TRUE(shown.starts_with(prefix)) << shown;
  // Both texts are compared as base 16 numbers, so leading zeros and letter case make no
  // difference: "0A" and "A" are both 10.
  EXPECT_EQ(std::stoull(shown.substr(prefix.size()), nullptr, 16),
            std::stoull(key_id_text(key->key_id), nullptr, 16))
      << shown;
  // Unlike the tool's comment, key_id_text keeps leading zeros: 8 id bytes give 16 digits.
  EXPECT_EQ(key_id_text(key->key_id).size(), 16u);
  // The key line alone reads the same.
  EXPECT_EQ(parse_public_key(line_of(file, 1))->key, key->key);
}

TEST(Minisign, MalformedFilesAreRefused) {
  const MinisignKeys keys;
  const std::string sig = keys.sign("x");
  const std::string key_line = line_of(keys.pubkey_file(), 1);
  // The decoded key is 42 bytes: a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 key.
  const auto key_bytes = *common::base64_decode(key_line);

  // Cutting to 41 bytes breaks only the length. Replacing the first two bytes with "EX" keeps the
  // length right, so that row reaches the algorithm check.
  const std::pair<std::string, std::string> keys_cases[] = {
      {"", "malformed minisign public key: no key line"},
      {"untrusted comment: only\n", "malformed minisign public key: no key line"},
      {"untrusted comment: x\nnot base64!\n",
       "malformed minisign public key: the key line is not a key"},
      {common::base64_encode(key_bytes.substr(0, 41)),
       "malformed minisign public key: the key line is not a key"},
      {common::base64_encode("EX" + key_bytes.substr(2)),
       "malformed minisign public key: not an Ed25519 key"},
  };
  for (const auto& [text, want] : keys_cases) {
    const auto parsed = parse_public_key(text);
    // An input that is wrongly accepted yields "parsed", which matches no expected message and so
    // fails the row.
    EXPECT_EQ(parsed ? "parsed" : parsed.error(), want) << text;
  }

  // The decoded signature line is 74 bytes: a 2-byte algorithm, an 8-byte key id and a 64-byte
  // signature.
  const auto sig_bytes = *common::base64_decode(line_of(sig, 1));
  // Each row starts from a valid file and damages one line, so the message must name that line.
  // "Ex" is neither "Ed" (legacy) nor "ED" (prehashed). 73 bytes is one short, and "AAAA" is valid
  // base64 but decodes to just 3 bytes.
  const std::pair<std::string, std::string> sig_cases[] = {
      {"",
       "malformed minisign signature: expected an untrusted comment, a signature, a trusted "
       "comment and a global signature"},
      {with_line(sig, 2, "untrusted comment: swapped"),
       "malformed minisign signature: expected an untrusted comment, a signature, a trusted "
       "comment and a global signature"},
      {with_line(sig, 1, common::base64_encode("Ex" + sig_bytes.substr(2))),
       "malformed minisign signature: unsupported signature algorithm"},
      {with_line(sig, 1, common::base64_encode(sig_bytes.substr(0, 73))),
       "malformed minisign signature: the signature line is not a signature"},
      {with_line(sig, 3, "AAAA"),
       "malformed minisign signature: the global signature line is not a signature"},
      {sig + "more\n", "malformed minisign signature: text after the global signature"},
  };
  for (const auto& [text, want] : sig_cases) {
    const auto parsed = parse_signature(text);
    EXPECT_EQ(parsed ? "parsed" : parsed.error(), want) << text;
  }
}

}  // namespace
