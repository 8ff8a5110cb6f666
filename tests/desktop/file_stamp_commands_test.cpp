// The open document's commands as the page uses them: read with a stamp, save only over what
// was read, check for changes made by others, and tell a file the user may not write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/file_stamp.hpp"
#include "common/json.hpp"
#include "desktop_support.hpp"
#include "files/file_operations.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop_testing::Bridge;
using testing_support::read_all;
using testing_support::TempDir;

std::string quoted(const fs::path& p) {
  return common::json::compact(common::json::Value(p.string()));
}

common::json::Value parsed(const desktop::CommandReply& reply) {
  EXPECT_TRUE(reply) << reply.error();
  return common::json::parse_value(*reply).value();
}

// Open, save twice, then a save from a page that missed the second one: refused, nothing
// written. A save without a stamp stays the plain save that answers null.
TEST(StampedCommands, SavesFollowTheStampOfTheLastReadOrWrite) {
  TempDir dir;
  const fs::path file = dir.write("a.md", "alpha");
  Bridge bridge;
  const auto opened =
      parsed(*bridge.call("read_file_with_stamp", R"({"path":)" + quoted(file) + "}"));
  EXPECT_EQ(opened["content"], "alpha");
  EXPECT_EQ(opened["read_only"], false);
  const std::string first = opened["stamp"].get<std::string>();

  auto save = [&](const std::string& text, const std::string& stamp) {
    return *bridge.call("write_file_content", R"({"path":)" + quoted(file) + R"(,"content":")" +
                                                  text + R"(","expectedStamp":")" + stamp +
                                                  R"("})");
  };
  const auto second = parsed(save("beta", first)).get<std::string>();
  const auto third = parsed(save("gamma", second)).get<std::string>();
  EXPECT_NE(second, third);
  EXPECT_EQ(save("stale", second).error(), common::kChangedOnDiskText);
  EXPECT_EQ(read_all(file), "gamma");
  EXPECT_EQ(save("x", "garbage").error(), "invalid file stamp");

  EXPECT_EQ(
      **bridge.call("write_file_content", R"({"path":)" + quoted(file) + R"(,"content":"plain"})"),
      "null");
  EXPECT_EQ(read_all(file), "plain");
}

TEST(StampedCommands, CheckTellsChangesFromTouchesAndMissingFiles) {
  struct Case {
    const char* what;
    bool exists_before;
    std::function<void(const fs::path&)> change;
    files::StampState state;
  };
  const Case cases[] = {
      {"untouched", true, [](const fs::path&) {}, files::StampState::Unchanged},
      {"touched", true,
       [](const fs::path& p) {
         const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       files::StampState::Unchanged},
      {"rewritten", true, [](const fs::path& p) { std::ofstream(p) << "theirs"; },
       files::StampState::Changed},
      {"removed", true, [](const fs::path& p) { fs::remove(p); }, files::StampState::Missing},
      {"still missing", false, [](const fs::path&) {}, files::StampState::Unchanged},
      {"made again", false, [](const fs::path& p) { std::ofstream(p) << "back"; },
       files::StampState::Changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "a.md";
    std::string stamp = "absent";
    if (c.exists_before) {
      dir.write("a.md", "alpha");
      stamp = files::read_file_with_stamp(file.string())->stamp;
    }
    c.change(file);
    auto check = files::check_file_stamp(file.string(), stamp);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->state, c.state);
    EXPECT_FALSE(check->read_only);
    // The stamp answered is what the file holds now: checking with it finds nothing new, and a
    // save made with it goes through.
    EXPECT_EQ(files::check_file_stamp(file.string(), check->stamp)->state,
              files::StampState::Unchanged);
    EXPECT_TRUE(files::write_file_content(file.string(), "mine", check->stamp));
  }
  EXPECT_EQ(files::check_file_stamp("/", "absent").error(), "Is a directory (os error 21)");
}

// The toolbar shows a file the user may not write as read-only, and every save of it is refused
// with the failed write's text, while the folder would allow the rename.
TEST(StampedCommands, AFileTheUserMayNotWriteIsShownReadOnlyAndNeverSaved) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path locked = dir.write("locked.md", "locked");
  const fs::path open = dir.write("open.md", "open");
  for (const fs::path& file : {locked, open}) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const std::string seen = desktop_testing::as_unprivileged([&] {
    std::string out;
    for (const fs::path& file : {locked, open}) {
      auto read = files::read_file_with_stamp(file.string());
      if (!read) return read.error();
      auto check = files::check_file_stamp(file.string(), read->stamp);
      if (!check) return check.error();
      auto checked = files::write_file_content(file.string(), "mine", read->stamp);
      auto plain = files::write_file_content(file.string(), "plain");
      out += std::string(read->read_only ? "read-only" : "writable") + "," +
             (check->read_only ? "read-only" : "writable") + "," +
             (checked ? "saved" : checked.error()) + "," + (plain ? "saved" : plain.error()) + ";";
    }
    return out;
  });
  const std::string denied = "Permission denied (os error 13)";
  EXPECT_EQ(seen,
            "read-only,read-only," + denied + "," + denied + ";writable,writable,saved,saved;");
  EXPECT_EQ(read_all(locked), "locked");
  EXPECT_EQ(read_all(open), "plain");
}

}  // namespace
