// The minisign reader and check, on texts from the network and on signatures made here.
// Whatever it reads: a signature or a public key it accepts, written again in minisign's form
// (with "\n" or "\r\n" line ends), reads back the same, and its key and signature lines are
// that form's lines; a signed version is a semantic version named by exactly one field of the
// comment. Signatures made here with a fixed key over the input's bytes (both algorithms, the
// trusted comment taken from the input) verify; a changed file, comment, algorithm or key id
// does not, with the reason.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "common/base64.hpp"
#include "common/semver.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

namespace minisign = updater::minisign;
using fuzz::shown;

std::string bytes_of(const auto& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

std::string signature_file(const minisign::Signature& s, std::string_view eol) {
  const std::string line =
      std::string(s.prehashed ? "ED" : "Ed") + bytes_of(s.key_id) + bytes_of(s.signature);
  return std::string("untrusted comment: signature from minisign secret key") + std::string(eol) +
         common::base64_encode(line) + std::string(eol) + "trusted comment: " + s.trusted_comment +
         std::string(eol) + common::base64_encode(bytes_of(s.global_signature)) + std::string(eol);
}

std::string key_file(const minisign::PublicKey& k, std::string_view eol) {
  return "untrusted comment: minisign public key " + minisign::key_id_text(k.key_id) +
         std::string(eol) + common::base64_encode("Ed" + bytes_of(k.key_id) + bytes_of(k.key)) +
         std::string(eol);
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The input's lines, each without its "\n" and one "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

void check_read(std::string_view input) {
  if (auto sig = minisign::parse_signature(input)) {
    for (std::string_view eol : {"\n", "\r\n"}) {
      // A comment's own last "\r" reads as part of a "\r\n" line end.
      if (eol == "\n" && sig->trusted_comment.ends_with('\r')) continue;
      const auto again = minisign::parse_signature(signature_file(*sig, eol));
      FUZZ_CHECK(again && same(*again, *sig),
                 "written again it reads otherwise\ninput " + shown(input));
    }
    const auto lines = lines_of(input);
    const std::string canonical = signature_file(*sig, "\n");
    const auto written = lines_of(canonical);
    FUZZ_CHECK(lines.size() >= 4 && lines[1] == written[1] && lines[2] == written[2] &&
                   lines[3] == written[3],
               "the lines are not minisign's form of what was read\ninput " + shown(input));
  } else {
    FUZZ_CHECK(sig.error().starts_with("malformed minisign signature: "), sig.error());
  }

  if (auto key = minisign::parse_public_key(input)) {
    const std::string id = minisign::key_id_text(key->key_id);
    FUZZ_CHECK(id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
               id);
    for (std::string_view eol : {"\n", "\r\n"}) {
      const auto again = minisign::parse_public_key(key_file(*key, eol));
      FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key,
                 "written again it reads otherwise\ninput " + shown(input));
    }
  } else {
    FUZZ_CHECK(key.error().starts_with("malformed minisign public key: "), key.error());
  }

  if (auto version = updater::signed_version(input)) {
    FUZZ_CHECK(common::parse_semver(*version), *version);
    std::size_t named = 0;
    for (std::size_t start = 0; start <= input.size();) {
      const std::size_t end = std::min(input.find('\t', start), input.size());
      const std::string_view field = input.substr(start, end - start);
      if (field.starts_with("version:")) {
        ++named;
        FUZZ_CHECK(field.substr(8) == *version, *version + "\ninput " + shown(input));
      }
      start = end + 1;
    }
    FUZZ_CHECK(named == 1, "input " + shown(input));
  }
}

struct Signer {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  minisign::PublicKey key;
  Signer() {
    FUZZ_CHECK(sodium_init() >= 0, "libsodium did not start");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }

  std::array<unsigned char, 64> sign(std::string_view message) const {
    std::array<unsigned char, 64> out{};
    crypto_sign_detached(out.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret.data());
    return out;
  }

  minisign::Signature sign_file(std::string_view file, bool prehashed, std::string comment) const {
    minisign::Signature s;
    s.prehashed = prehashed;
    s.key_id = key.key_id;
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                         0);
      s.signature = sign(bytes_of(digest));
    } else {
      s.signature = sign(file);
    }
    s.trusted_comment = std::move(comment);
    s.global_signature = sign(bytes_of(s.signature) + s.trusted_comment);
    return s;
  }
};

// The input's first byte picks the algorithm and the line ends; up to its first NUL it is the
// trusted comment (without line breaks, which a comment line cannot hold), the rest the file.
void check_signed(std::string_view input) {
  static const Signer signer;
  if (input.empty()) return;
  const bool prehashed = input[0] & 1;
  const std::string_view eol = input[0] & 2 ? "\r\n" : "\n";
  input.remove_prefix(1);
  const std::size_t nul = std::min(input.find('\0'), input.size());
  std::string comment(input.substr(0, nul));
  std::erase_if(comment, [](char c) { return c == '\n' || c == '\r'; });
  const std::string file(input.substr(std::min(nul + 1, input.size())));
  const std::string about = std::string(prehashed ? "prehashed" : "legacy") + ", comment " +
                            shown(comment) + ", file " + shown(file);

  const auto key = minisign::parse_public_key(key_file(signer.key, eol));
  FUZZ_CHECK(key && key->key == signer.key.key && key->key_id == signer.key.key_id, about);
  const auto sig =
      minisign::parse_signature(signature_file(signer.sign_file(file, prehashed, comment), eol));
  FUZZ_CHECK(sig, sig.error() + "\n" + about);
  const auto verified = minisign::verify(*key, file, *sig);
  FUZZ_CHECK(verified, verified.error() + "\n" + about);
  FUZZ_CHECK(minisign::verify_trusted_comment(*key, *sig), about);

  const auto refusal = [&](std::string_view changed_file, const minisign::Signature& changed) {
    const auto result = minisign::verify(*key, changed_file, changed);
    return result ? std::string("verified") : result.error();
  };
  std::string other_file = file;
  if (other_file.empty())
    other_file = "x";
  else
    other_file[file.size() / 2] ^= 1;
  FUZZ_CHECK(refusal(other_file, *sig) == "the signature does not match the file", about);
  minisign::Signature other_comment = *sig;
  other_comment.trusted_comment += "!";
  FUZZ_CHECK(refusal(file, other_comment) == "the trusted comment's signature is not valid", about);
  minisign::Signature other_algorithm = *sig;
  other_algorithm.prehashed = !prehashed;
  FUZZ_CHECK(refusal(file, other_algorithm) == "the signature does not match the file", about);
  minisign::Signature other_key = *sig;
  other_key.key_id[0] ^= 0x80;
  FUZZ_CHECK(refusal(file, other_key) ==
                 "the signature was made with key " + minisign::key_id_text(other_key.key_id) +
                     ", not with the configured key " + minisign::key_id_text(key->key_id),
             about);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {}, [](std::string_view input) {
    check_read(input);
    check_signed(input);
  });
  return 0;
}
