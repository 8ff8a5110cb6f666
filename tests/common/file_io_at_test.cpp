/*
 * Runs descriptor-relative file calls against real entries in a temporary folder: links, a fifo, a
 * folder and invalid UTF-8. The read and create tests first open the folder without following
 * links, then pass its descriptor and a bare name to each call, so the opened folder must stay
 * alive until the last one. Failures are compared by their exact system error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::read_all;
using testing_support::TempDir;

namespace {

const std::string kLoop = "Too many levels of symbolic links (os error 40)";

// Taking `auto` lets results with different value types share it; an unexpected success becomes
// `<ok>` and shows up in the mismatch.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error(); }

TEST(FileIoAt, OpenDirectoryRefusesALinkAnywhereOnTheWay) {
  TempDir tmp;
  tmp.mkdir("real/inner");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_TRUE(common::open_directory_nofollow(tmp / "real/inner"));
  EXPECT_TRUE(common::open_directory_nofollow("/"));
  EXPECT_EQ(error_of(common::open_directory_nofollow(tmp / "link")), kLoop);
  // Here the link is a middle component, which O_NOFOLLOW on the full path would not catch, as it
  // covers the last component only.
  EXPECT_EQ(error_of(common::open_directory_nofollow(tmp / "link/inner")), kLoop);
  EXPECT_EQ(error_of(common::open_directory_nofollow(tmp / "missing")),
            "No such file or directory (os error 2)");
}

TEST(FileIoAt, ReadTextRefusesLinksFifosAndFolders) {
  TempDir tmp;
  tmp.write("a.md", "text");
  tmp.write("bad.md", std::string("\xff", 1));
  tmp.mkdir("folder");
  fs::create_symlink(tmp / "a.md", tmp / "link.md");
  ::mkfifo((tmp / "pipe").c_str(), 0600);
  auto dir = common::open_directory_nofollow(tmp.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(*common::read_text_file_at(dir->get(), "a.md"), "text");
  EXPECT_EQ(error_of(common::read_text_file_at(dir->get(), "link.md")), kLoop);
  EXPECT_EQ(error_of(common::read_text_file_at(dir->get(), "pipe")),
            "Invalid argument (os error 22)");
  EXPECT_EQ(error_of(common::read_text_file_at(dir->get(), "folder")),
            "Is a directory (os error 21)");
  EXPECT_EQ(error_of(common::read_text_file_at(dir->get(), "bad.md")),
            "stream did not contain valid UTF-8");
}

TEST(FileIoAt, CreateAndRenameNeverReplace) {
  TempDir tmp;
  tmp.write("taken", "old");
  // An open that followed this link would create `nowhere`; the exclusive create has to count the
  // link itself as a taken name.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  auto dir = common::open_directory_nofollow(tmp.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(common::create_file_exclusive_at(dir->get(), "new", "fresh"), true);
  EXPECT_EQ(read_all(tmp / "new"), "fresh");
  EXPECT_EQ(common::create_file_exclusive_at(dir->get(), "taken", "x"), false);
  EXPECT_EQ(common::create_file_exclusive_at(dir->get(), "dangling", "x"), false);
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_EQ(read_all(tmp / "taken"), "old");

  EXPECT_EQ(common::rename_noreplace_at(dir->get(), "new", dir->get(), "taken"), false);
  // The refused rename must have left `new` in place, or this one has nothing to move.
  EXPECT_EQ(common::rename_noreplace_at(dir->get(), "new", dir->get(), "moved"), true);
  EXPECT_EQ(read_all(tmp / "moved"), "fresh");
  EXPECT_EQ(read_all(tmp / "taken"), "old");
  // Left are `taken`, `dangling` and `moved`.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}

}  // namespace
