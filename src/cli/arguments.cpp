/*
 * Left-to-right scans and a strict number parse; the returned text views point into the caller's
 * strings, which must outlive them.
 */
#include "cli/arguments.hpp"

#include <charconv>

namespace cli {

std::optional<std::string_view> option_value(std::span<const std::string> args,
                                             std::string_view name, std::size_t first) {
  // Steps by one, so a value can also match as a name: in `--a --b 5`, "--b" still yields "5".
  for (std::size_t i = first; i + 1 < args.size(); ++i)
    if (args[i] == name) return std::string_view(args[i + 1]);
  return std::nullopt;
}

std::optional<std::string_view> positional_argument(std::span<const std::string> args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || !a.starts_with("--")) return std::string_view(a);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so this catches overflow: 18446744073709551616 is one too
  // large.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace cli
