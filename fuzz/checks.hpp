// What every fuzz target shares: failing the run with a readable finding, and the time bound
// that turns a path slower than linear into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fuzz {

// Prints "finding: <what>" and the detail on standard error, then aborts: libFuzzer keeps the
// input as a crash file and the run fails.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// A short, escaped form of a text for a finding's detail.
std::string shown(std::string_view text, std::size_t limit = 300);

#define FUZZ_CHECK(condition, detail)                                                \
  do {                                                                               \
    if (!(condition))                                                                \
      ::fuzz::fail(__FILE__ ":" FUZZ_LINE_TEXT(__LINE__) ": " #condition, (detail)); \
  } while (0)
#define FUZZ_LINE_TEXT(line) FUZZ_LINE_TEXT_(line)
#define FUZZ_LINE_TEXT_(line) #line

// Inputs of `from_bytes` or more must finish within floor_ms + ms_per_kb per KiB of thread CPU
// time. CPU time, a generous constant (several times the slowest linear input seen under the
// sanitizers) and a second try before failing keep a loaded machine from failing the run; a
// quadratic path misses the bound by far: an 8 KiB JSON string read quadratically takes
// seconds here, read linearly a few milliseconds.
struct TimeBound {
  double floor_ms = 250;
  double ms_per_kb = 20;
  std::size_t from_bytes = 8 * 1024;
  // Inputs the fuzzer writes stay short, so one in `stretch_one_in` (chosen by its hash) is
  // also run stretched: a piece of it of up to 16 bytes repeated in place until the copy has
  // grown by `stretch_bytes`. Repeating a piece is what turns a hidden quadratic path into
  // seconds (a long string before a bad byte, thousands of lines, blocks or pairs).
  std::size_t stretch_bytes = 8 * 1024;
  unsigned stretch_one_in = 64;
};

// Runs `work` on the input, and on its stretched copy when the input is chosen, each within
// the bound.
void run_within_linear_time(std::string_view input, const TimeBound& bound,
                            const std::function<void(std::string_view)>& work);

// The input's bytes as a text view.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
