// Runs the built `velmora` binary with arguments and standard input, collecting its streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/build_paths.hpp"

namespace cli_testing {

struct Ran {
  std::string out;
  std::string err;
  int status = -1;  // exit status, -1 when killed
};

// The expectations below record failures without ending the test, so callers still get a Ran. A
// status of -1 therefore also stands for a run that could not be made, with both streams empty.
inline Ran run_velmora(std::vector<std::string> args, std::string_view input = {}) {
  common::process::Command command;
  command.program = testing_support::velmora_binary();
  command.args = std::move(args);
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Pipe;
  auto output = common::process::run(command, input,
                                     common::process::Clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(output.has_value()) << (output ? "" : output.error());
  // ASSERT_TRUE cannot be used in a function that returns a value, so this return keeps the lines
  // below from reading an absent result.
  if (!output) return {};
  EXPECT_FALSE(output->timed_out);
  return {output->stdout_bytes, output->stderr_bytes, output->status.code().value_or(-1)};
}

}  // namespace cli_testing
