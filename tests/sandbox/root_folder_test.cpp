// Acting beneath a root folder: entries are reached by their checked path from the root's
// descriptor, and no symbolic link is ever followed, with openat2 and with the step-by-step walk
// a kernel without it gets.
#include "sandbox/root_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/file_io.hpp"
#include "sandbox/sandbox.hpp"
#include "support/link_swap.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using sandbox::RootFolder;
using testing_support::TempDir;

namespace {

const std::string kLoop = "Too many levels of symbolic links (os error 40)";
const std::string kMissing = "No such file or directory (os error 2)";
const std::string kInvalid = "Invalid argument (os error 22)";

std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error(); }

// Every case runs with openat2 and with the walk a kernel without it takes.
class RootFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sandbox::use_openat2_for_testing(GetParam());
    root = tmp.mkdir("w");
    tmp.write("w/a/b.md", "b");
    tmp.write("w2/x.md", "sibling");
    tmp.write("outside/o.md", "outside");
    fs::create_directory_symlink(root / "a", root / "link_in");
    fs::create_directory_symlink(tmp / "outside", root / "link_out");
    fs::create_symlink(root / "a/b.md", root / "a/link.md");
  }
  void TearDown() override { sandbox::use_openat2_for_testing(true); }

  RootFolder open_root() {
    auto opened = RootFolder::open(root);
    if (!opened) ADD_FAILURE() << opened.error();
    return std::move(*opened);
  }

  TempDir tmp;
  fs::path root;
};

TEST_P(RootFolderTest, OpensOnlyLinkFreePathsBelowTheRoot) {
  const RootFolder w = open_root();
  auto file = w.open(root / "a/b.md", O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*common::read_text_from(*file), "b");
  EXPECT_TRUE(w.open(root, O_RDONLY | O_DIRECTORY));

  struct Case {
    fs::path path;
    int flags;
    std::string error;
  };
  const Case cases[] = {
      {tmp / "outside/o.md", O_RDONLY, sandbox::kOutsideText},
      {tmp / "w2/x.md", O_RDONLY, sandbox::kOutsideText},  // shares the root's first letters
      {tmp.path(), O_PATH, sandbox::kOutsideText},
      {root / "link_in/b.md", O_RDONLY, kLoop},  // even a link that stays inside
      {root / "link_out/o.md", O_RDONLY, kLoop},
      {root / "link_out", O_RDONLY | O_DIRECTORY, kLoop},
      {root / "a/link.md", O_RDONLY, kLoop},  // the last name too
      {root / "a/link.md", O_PATH, kLoop},    // also where O_PATH would open the link itself
      {root / "a/link.md", O_PATH | O_NOFOLLOW, kLoop},
      {root / "a/missing.md", O_RDONLY, kMissing},
      {root / "a/../a/b.md", O_RDONLY, kInvalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(w.open(c.path, c.flags)), c.error) << c.path << " flags " << c.flags;
}

TEST_P(RootFolderTest, FolderOfAnEntryIsOpenedBeneathTheRoot) {
  const RootFolder w = open_root();
  auto entry = w.open_folder_of(root / "a/link.md");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->name, "link.md");
  struct stat st {};
  ASSERT_EQ(::fstatat(entry->folder.get(), "link.md", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the entry itself, to act on without following it

  EXPECT_EQ(error_of(w.open_folder_of(root)), "Is a directory (os error 21)");
  EXPECT_EQ(error_of(w.open_folder_of(root / "link_out/o.md")), kLoop);
  EXPECT_EQ(error_of(w.open_folder_of(root / "a/..")), kInvalid);
  EXPECT_EQ(error_of(w.open_folder_of(tmp / "outside/o.md")), sandbox::kOutsideText);
}

// A walk that followed a link inside the root reaches the file through the link's target.
TEST_P(RootFolderTest, WalkedPathsOpenOnlyThroughLinksThatStayInsideAndAllowed) {
  tmp.write("w/.git/x.md", "hidden");
  fs::create_directory_symlink(root / ".git", root / "to_git");
  const RootFolder w = open_root();
  auto file = w.open_walked(root / "link_in/b.md", O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*common::read_text_from(*file), "b");
  EXPECT_EQ(error_of(w.open_walked(root / "link_out/o.md", O_RDONLY)), sandbox::kOutsideText);
  EXPECT_EQ(error_of(w.open_walked(root / "to_git/x.md", O_RDONLY)), sandbox::kExcludedText);
  EXPECT_EQ(error_of(w.open_walked(root / "a/missing.md", O_RDONLY)), kMissing);
}

TEST_P(RootFolderTest, TheWholeMachineIsBeneathSlash) {
  auto slash = RootFolder::open("/");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_TRUE(slash->open(tmp / "outside/o.md", O_RDONLY));
  EXPECT_EQ(error_of(slash->open(root / "link_out/o.md", O_RDONLY)), kLoop);
}

// A folder swapped for a link to an outside folder without pause while the path is checked
// (canonical, below the root) and then opened as the callers do: the open reaches the checked
// file or fails, never the outside one.
TEST_P(RootFolderTest, CheckThenOpenNeverLeavesTheRootWhileAFolderIsSwapped) {
  testing_support::LinkSwap swap;
  auto w = RootFolder::open(swap.workspace());
  ASSERT_TRUE(w) << w.error();
  const testing_support::SwapSurface read_doc{
      "check, then open", [&]() -> std::string {
        auto checked = sandbox::canonicalize_existing(swap.doc());
        if (!checked || !sandbox::path_below(*checked, swap.workspace())) return "failed refused";
        auto file = w->open(*checked, O_RDONLY | O_NONBLOCK);
        if (!file) return "failed " + file.error();
        auto text = common::read_text_from(*file);
        return text ? "ok " + *text : "failed " + text.error();
      }};
  const auto tally = swap.run(read_doc, std::chrono::milliseconds(1000), 20000);
  EXPECT_GT(tally.served, 0);
  EXPECT_EQ(tally.outside_reads, 0) << "of " << tally.requests;
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, RootFolderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

TEST(ResolveTarget, WhereAnActThatFollowsTheFinalLinkLands) {
  TempDir tmp;
  tmp.write("real/a.md", "a");
  fs::create_directory_symlink(tmp / "real", tmp / "via");
  fs::create_symlink(tmp / "real/missing.md", tmp / "real/dangling.md");
  struct Case {
    fs::path path;
    std::string expected;  // a path, or an error text
  };
  const Case cases[] = {
      {tmp / "via/a.md", (tmp / "real/a.md").string()},
      {tmp / "via/new.md", (tmp / "real/new.md").string()},
      {tmp / "real/dangling.md", (tmp / "real/missing.md").string()},
      {tmp / "real/no/new.md", kMissing},
      {tmp / "real/no/..", kInvalid},
  };
  for (const Case& c : cases) {
    auto target = sandbox::resolve_target(c.path);
    EXPECT_EQ(target ? target->string() : target.error(), c.expected) << c.path;
  }
}

}  // namespace
