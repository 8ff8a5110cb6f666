/*
 * Reads a tar archive held in memory and returns views of the two files it must contain, without
 * copying them. The loop takes one 512-byte header at a time, validates it, assigns its content to
 * a slot by name and steps over the padded content to the next header. It stops at the first
 * all-zero block, and the slots are then checked for a missing file. The archive's bytes must
 * outlive the result.
 */
#include "updater/package.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace updater {
namespace {

using common::fail;

constexpr std::size_t kBlock = 512;

// A NUL-terminated (or full-width) text field of a header.
std::string_view field(std::string_view header, std::size_t offset, std::size_t size) {
  std::string_view f = header.substr(offset, size);
  if (const auto nul = f.find('\0'); nul != std::string_view::npos) f = f.substr(0, nul);
  return f;
}

// An octal number field, padded with spaces or NULs.
std::optional<std::uint64_t> octal(std::string_view header, std::size_t offset, std::size_t size) {
  // Leading padding is skipped and padding after a digit ends the number: "0000644" and a NUL give
  // 420. A field without digits is an error, not zero.
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : header.substr(offset, size)) {
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    // The bound is tested before multiplying by 8, so the value cannot wrap.
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return value;
}

// The sum runs over all 512 header bytes as unsigned values, with the checksum's own 8 bytes
// counted as spaces because they were not yet known when it was computed. Those bytes therefore
// contribute 8 * 32 = 256.
bool checksum_matches(std::string_view header) {
  const auto stored = octal(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

bool all_zero(std::string_view block) {
  return block.find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace

common::Result<PackageFiles> read_package(std::string_view archive) {
  const auto bad = [](const std::string& why) {
    return fail("the update package is not usable: " + why);
  };
  std::optional<std::string_view> executable, module;
  std::size_t at = 0;
  for (;;) {
    if (at + kBlock > archive.size()) return bad("the archive ends in the middle");
    const std::string_view header = archive.substr(at, kBlock);
    // Must come before the checksum test: a zero block has no checksum digits and would be refused
    // as a damaged header.
    if (all_zero(header)) break;
    if (!checksum_matches(header)) return bad("a header's checksum does not match");
    // Five bytes are compared because the ustar and GNU formats differ only in what follows them.
    if (field(header, 257, 5) != "ustar") return bad("not a tar archive");
    const auto size = octal(header, 124, 12);
    if (!size) return bad("a header's size is not a number");
    std::string name(field(header, 0, 100));
    if (const auto prefix = field(header, 345, 155); !prefix.empty())
      name = std::string(prefix) + "/" + name;
    if (name.starts_with("./")) name.erase(0, 2);
    const char type = header[156];
    at += kBlock;
    // Content fills whole blocks: 513 bytes occupy 1024, and an empty file occupies none.
    const std::size_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (*size > archive.size() - at || padded > archive.size() - at)
      return bad("the archive ends in the middle");

    // The entry for the top folder, "./", has become an empty name by now and is skipped; other
    // folders are refused below.
    if (type == '5' && (name.empty() || name == "." || name == "./")) {
      at += padded;
      continue;
    }
    if (type != '0' && type != '\0')
      return bad("it holds something other than a plain file: " + name);
    // The name must match exactly, so a file inside a subfolder finds no slot.
    std::optional<std::string_view>* slot = name == kPackageExecutable ? &executable
                                            : name == kPackageModule   ? &module
                                                                       : nullptr;
    if (!slot) return bad("it holds an unexpected file: " + name);
    if (*slot) return bad("it holds " + name + " twice");
    *slot = archive.substr(at, *size);
    at += padded;
  }
  if (!executable) return bad(std::string("it lacks ") + std::string(kPackageExecutable));
  if (!module) return bad(std::string("it lacks ") + std::string(kPackageModule));
  return PackageFiles{*executable, *module};
}

}  // namespace updater
