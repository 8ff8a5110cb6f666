// Without a command word `velmora` opens the window from its module; with one it never loads
// GTK or WebKit. A window that cannot be built ends with status 101 and one line saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "desktop/desktop_support.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "velmora_process.hpp"

namespace fs = std::filesystem;
using desktop_testing::ScopedEnv;

namespace {

cli_testing::Ran run_program(const std::string& program, std::vector<std::string> args) {
  common::process::Command command;
  command.program = program;
  command.args = std::move(args);
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Pipe;
  auto output =
      common::process::run(command, {}, common::process::Clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(output.has_value());
  if (!output) return {};
  return {output->stdout_bytes, output->stderr_bytes, output->status.code().value_or(-1)};
}

TEST(DesktopStart, WithoutADisplayEndsWith101AndSaysSo) {
  ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"notes.md"}}) {
    const auto ran = cli_testing::run_velmora(args);
    EXPECT_EQ(ran.status, 101);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "velmora: error while building the application: cannot open display: neither DISPLAY "
              "nor WAYLAND_DISPLAY is set\n");
  }
}

TEST(DesktopStart, AMissingModuleEndsWith101AndSaysSo) {
  testing_support::TempDir dir;
  const fs::path alone = dir.path() / "velmora";
  fs::copy_file(testing_support::velmora_binary(), alone);
  const auto ran = run_program(alone.string(), {});
  EXPECT_EQ(ran.status, 101);
  EXPECT_TRUE(ran.err.starts_with("velmora: cannot load the desktop window module: " +
                                  (dir.path() / "velmora_desktop.so").string()))
      << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1);
  // Commands need no module at all.
  const auto search = run_program(alone.string(), {"search"});
  EXPECT_EQ(search.status, 2);
  EXPECT_EQ(search.err, "Usage: velmora search <query> --workspace <path>\n");
}

TEST(DesktopStart, CommandsNeverLoadTheWindowLibraries) {
  ScopedEnv debug("LD_DEBUG", "files");
  testing_support::TempDir workspace;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "x", "--workspace", workspace.path().string()},
        {"fetch", "a.md", "--workspace", workspace.path().string()}}) {
    const auto ran = cli_testing::run_velmora(args);
    EXPECT_EQ(ran.err.find("velmora_desktop"), std::string::npos) << args[0];
    EXPECT_EQ(ran.err.find("libgtk"), std::string::npos) << args[0];
    EXPECT_EQ(ran.err.find("libwebkit"), std::string::npos) << args[0];
    // SQLite, ICU and (outside sanitized builds) the C++ library are linked in whole; the C
    // library is still loaded.
    EXPECT_NE(ran.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no list";
  }
}

}  // namespace
