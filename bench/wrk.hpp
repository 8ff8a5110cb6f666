// One wrk run against an authenticated route, read back as figures. Shared by the HTTP
// benchmarks so each reports the same numbers the same way.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "common/process.hpp"

namespace bench_wrk {

struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;  // non-2xx answers and socket errors
};

inline double to_ms(const std::string& number, const std::string& unit) {
  const double v = std::stod(number);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;  // ms
}

// Runs `wrk --latency` for `seconds` with `connections` connections on `threads` threads,
// sending the bearer token. Exits the benchmark when wrk cannot run.
inline Figures run_wrk(const std::string& url, const std::string& token, int connections,
                       int seconds, int threads) {
  common::process::Command cmd;
  cmd.program = "wrk";
  cmd.args = {"-t",
              std::to_string(threads),
              "-c",
              std::to_string(connections),
              "-d",
              std::to_string(seconds) + "s",
              "--latency",
              "--timeout",
              "10s",
              "-H",
              "Authorization: Bearer " + token,
              url};
  cmd.stdin_mode = common::process::Stdio::Null;
  cmd.stdout_mode = common::process::Stdio::Pipe;
  cmd.stderr_mode = common::process::Stdio::Pipe;
  auto ran = common::process::run(
      cmd, "", common::process::Clock::now() + std::chrono::seconds(seconds + 30));
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "wrk failed (install the wrk package): %s\n",
                 ran ? ran->stderr_bytes.c_str() : ran.error().c_str());
    std::exit(1);
  }
  const std::string& out = ran->stdout_bytes;
  Figures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    f.requests_per_second = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(\n\s+50%\s+([0-9.]+)(us|ms|s)\b)")))
    f.p50_ms = to_ms(m[1], m[2]);
  if (std::regex_search(out, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s)\b)")))
    f.p99_ms = to_ms(m[1], m[2]);
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))")))
    f.errors += std::stol(m[1]);
  if (std::regex_search(
          out, m,
          std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
    f.errors += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
  return f;
}

}  // namespace bench_wrk
