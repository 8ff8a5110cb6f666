// The argument rules of the command line. Only whole argument texts are ever compared: nothing
// is split at "=", so `--limit=5` is not the `--limit` option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// The value of option `name` among the arguments after the command word (args[0] is the
// program, args[1] the command word; `first` is where the options begin): the argument after
// the first occurrence that has one. The value is taken whatever it holds, even empty or
// starting with "--". An option standing last counts as absent.
std::optional<std::string_view> option_value(std::span<const std::string> args,
                                             std::string_view name, std::size_t first = 2);

// The first argument from args[2] on that is shorter than two characters or does not start
// with "--". Option values are not skipped, so the positional is written first.
std::optional<std::string_view> positional_argument(std::span<const std::string> args);

// An optional "+" then one or more ASCII digits, within the unsigned 64-bit range; anything
// else (empty, "-1", "7x", an overflow) is no number.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace cli
