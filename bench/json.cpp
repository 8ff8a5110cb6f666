// JSON string reading at the sizes a request body may have (up to the 2 MiB limit, read before
// anyone is authenticated): the time to read a long string, and to refuse the same string with
// one bad UTF-8 byte at its end. The baseline is one UTF-8 check over the same bytes.
#include <chrono>
#include <cstdio>
#include <string>

#include "common/json.hpp"
#include "common/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The best of a few runs, in milliseconds.
template <class F>
double best_ms(F&& run) {
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%10s %12s %12s %12s %10s\n", "bytes", "utf8 ms", "read ms", "refuse ms",
              "refuse/utf8");
  for (const std::size_t size :
       {std::size_t{150} << 10, std::size_t{600} << 10, (std::size_t{2} << 20) - 16}) {
    // One plain run, as the attack sends it: the reader checks a run at once.
    std::string text = "{\"path\":\"";
    text.resize(size, 'a');
    const std::string good = text + "\"}";
    const std::string bad = text + "\xFF\"}";
    volatile bool sink = false;
    const double utf8 = best_ms([&] { sink = common::is_valid_utf8(good); });
    const double read = best_ms([&] { sink = common::json::parse_value(good).has_value(); });
    const double refuse = best_ms([&] { sink = common::json::parse_value(bad).has_value(); });
    std::printf("%10zu %12.3f %12.3f %12.3f %10.1f\n", bad.size(), utf8, read, refuse,
                refuse / utf8);
  }
  return 0;
}
