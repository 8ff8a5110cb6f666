#include "checks.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/fnv.hpp"
#include "common/text.hpp"

namespace fuzz {
namespace {

// Which copy of the input is running, for the finding's text.
std::string_view current_origin;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double bound_ms(const TimeBound& bound, std::size_t size) {
  return bound.floor_ms + bound.ms_per_kb * static_cast<double>(size) / 1024.0;
}

double timed_ms(std::string_view input, const std::function<void(std::string_view)>& work) {
  const double start = thread_cpu_ms();
  work(input);
  return thread_cpu_ms() - start;
}

void run_bounded(std::string_view input, const TimeBound& bound,
                 const std::function<void(std::string_view)>& work, std::string_view origin) {
  current_origin = origin;
  struct Reset {
    ~Reset() { current_origin = {}; }
  } reset;
  const double took = timed_ms(input, work);
  if (input.size() < bound.from_bytes) return;
  const double limit = bound_ms(bound, input.size());
  if (took <= limit) return;
  // A pause of the whole machine counts once; a slow path is slow twice. Far past the bound,
  // once is enough.
  const bool far_past = took >= 4 * limit;
  double again = 0;
  if (!far_past) {
    again = timed_ms(input, work);
    if (again <= limit) return;
  }
  char line[200];
  if (far_past)
    std::snprintf(line, sizeof line, "%zu bytes took %.0f ms of CPU, bound %.0f ms", input.size(),
                  took, limit);
  else
    std::snprintf(line, sizeof line, "%zu bytes took %.0f ms then %.0f ms of CPU, bound %.0f ms",
                  input.size(), took, again, limit);
  fail("time bound exceeded", line);
}

// A piece of up to 16 bytes of the input, repeated in place until the copy has grown by
// `grow_by`. Half the pieces are one byte, the commonest slow repeat (a long string, a run of
// blanks, deep nesting), which also fits inside the input's short fields.
std::string stretched(std::string_view input, std::uint64_t hash, std::size_t grow_by,
                      std::string* origin) {
  const std::size_t start = hash % input.size();
  const std::size_t longest = std::min<std::size_t>(16, input.size() - start);
  const std::size_t length = (hash >> 32) % 2 == 0 ? 1 : 1 + (hash >> 33) % longest;
  const std::string_view piece = input.substr(start, length);
  std::string out;
  out.reserve(input.size() + grow_by + length);
  out.append(input.substr(0, start));
  while (out.size() < start + grow_by) out.append(piece);
  out.append(input.substr(start));
  *origin = "the input with " + shown(piece) + " (at byte " + std::to_string(start) +
            ") repeated " + std::to_string((out.size() - input.size()) / length) + " times";
  return out;
}

}  // namespace

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nfinding: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  if (!current_origin.empty())
    std::fprintf(stderr, "on %.*s\n", static_cast<int>(current_origin.size()),
                 current_origin.data());
  std::fflush(stderr);
  std::abort();
}

std::string shown(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return common::debug_quoted(common::lossy_utf8(text));
  return common::debug_quoted(common::lossy_utf8(text.substr(0, limit))) + "... (" +
         std::to_string(text.size()) + " bytes)";
}

void run_within_linear_time(std::string_view input, const TimeBound& bound,
                            const std::function<void(std::string_view)>& work) {
  run_bounded(input, bound, work, {});
  if (input.empty()) return;
  const std::uint64_t hash = common::fnv1a64(input);
  if ((hash >> 16) % bound.stretch_one_in != 0) return;
  std::string origin;
  const std::string copy = stretched(input, hash, bound.stretch_bytes, &origin);
  run_bounded(copy, bound, work, origin);
}

}  // namespace fuzz
