// Signatures made at test time with the minisign tool: a fresh key pair per object, signing in
// the prehashed ("ED") or the legacy ("Ed") form, and update packages made with tar.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/process.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

inline std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  using namespace common::process;
  auto ran = run(Command{program, args, {}, Stdio::Null, Stdio::Pipe, Stdio::Pipe}, "");
  if (!ran || !ran->status.success())
    ADD_FAILURE() << program << " failed: " << (ran ? ran->stderr_bytes : ran.error());
  return ran ? ran->stdout_bytes : "";
}

class MinisignKeys {
 public:
  MinisignKeys() { run_tool("minisign", {"-G", "-W", "-p", pub().string(), "-s", key().string()}); }

  // The public-key file as the configuration holds it: base64 of the whole file.
  std::string pubkey_setting() const { return common::base64_encode(read_all(pub())); }
  std::string pubkey_file() const { return read_all(pub()); }

  // A release package's signature file as the release tooling makes it: the version in its
  // trusted comment.
  std::string sign_release(const std::string& package, const std::string& version) const {
    const auto file = dir_.write("velmora.tar", package);
    run_tool("bash",
             {source_dir() + "/scripts/sign_update.sh", key().string(), file.string(), version});
    return read_all(dir_ / "velmora.tar.minisig");
  }

  // The signature file for `content`.
  std::string sign(const std::string& content, bool legacy = false,
                   const std::string& trusted_comment = "release signed for tests") const {
    const auto file = dir_.write("signed", content);
    const auto sig = dir_ / "signed.minisig";
    std::vector<std::string> args = {"-S",         "-s", key().string(), "-m", file.string(), "-x",
                                     sig.string(), "-t", trusted_comment};
    if (legacy) args.insert(args.begin() + 1, "-l");
    run_tool("minisign", args);
    return read_all(sig);
  }

 private:
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path key() const { return dir_ / "key.sec"; }
  TempDir dir_;
};

// A trusted comment in the release tooling's form, for signatures made here directly.
inline std::string release_comment(const std::string& version) {
  return "timestamp:1717171717\tfile:velmora.tar\tversion:" + version;
}

// A tar archive (GNU format, as tar writes it by default) of the named files, in order.
inline std::string make_tar(const std::vector<std::pair<std::string, std::string>>& files,
                            const std::vector<std::string>& extra_args = {}) {
  TempDir dir;
  std::vector<std::string> args = {"-cf", (dir / "out.tar").string(), "-C", (dir / "in").string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  for (const auto& [name, content] : files) {
    dir.write("in/" + name, content);
    args.push_back(name);
  }
  run_tool("tar", args);
  return read_all(dir / "out.tar");
}

// The usual package: the executable and the desktop module.
inline std::string make_package(const std::string& executable, const std::string& module) {
  return make_tar({{"velmora", executable}, {"velmora_desktop.so", module}});
}

}  // namespace testing_support
