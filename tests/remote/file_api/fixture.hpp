// A small fixture workspace beside a sibling folder and an outside folder, with links in and out,
// and a window stand-in that records the events the file API emits.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop/platform.hpp"
#include "harness.hpp"
#include "support/temp_dir.hpp"

namespace fileapi_testing {

namespace fs = std::filesystem;

// base/w           the workspace: notes.md, docs/guide.md, docs/deep/x.md, bad.md (not UTF-8),
//                  link_in -> base/w/docs, link_out -> base/outside
// base/w2          a sibling whose name begins with the workspace's
// base/outside     anything else on the machine
class FileApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = base.mkdir("w");
    w2 = base.mkdir("w2");
    outside = base.mkdir("outside");
    base.write("w/notes.md", "# Notes\n\nHello.\n");
    base.write("w/docs/guide.md", "# Guide\n\nRead me.\n");
    base.write("w/docs/deep/x.md", "x\n");
    base.write("w/bad.md", std::string("caf\xe9\n"));
    base.write("w2/secret.md", "secret\n");
    base.write("outside/o.md", "outside\n");
    fs::create_directory_symlink(ws / "docs", ws / "link_in");
    fs::create_directory_symlink(outside, ws / "link_out");
  }

  std::string p(const fs::path& path) const { return path.string(); }

  testing_support::TempDir base;
  fs::path ws, w2, outside;
  Server server;
};

// Records events instead of reaching a window; can be told to fail.
class RecordingApp : public desktop::Platform {
 public:
  struct Event {
    std::string name;
    common::json::Value payload;
  };

  void select_file_dialog(desktop::DialogDone done) override { done(std::nullopt); }
  void select_folder_dialog(desktop::DialogDone done) override { done(std::nullopt); }
  common::Result<void> emit(std::string_view event, const common::json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    if (fail) return common::fail("window gone");
    return {};
  }
  common::Result<void> spawn(const desktop::SpawnRequest&) override { return {}; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::atomic<bool> fail{false};  // set by the test while the server thread may read it

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Installs a recording app handle for one test.
class InstalledApp {
 public:
  InstalledApp() { desktop::set_app_handle(&app); }
  ~InstalledApp() { desktop::set_app_handle(nullptr); }
  RecordingApp app;
};

}  // namespace fileapi_testing
