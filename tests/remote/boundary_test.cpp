/*
 * Checks how the remote server decides whether a path belongs to the served workspace.
 * validate_path is tried with explicit arguments first, then check_path and remote_kernel, which
 * take the workspace and the mode from the stored server state. Each test that touches the disk
 * builds its own Layout, because the answers depend on real links being resolved. The stored state
 * is shared by the whole process, so tests that use it clear it before they start and again at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "remote/boundary.hpp"
#include "remote/state.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace remote;
namespace fs = std::filesystem;

// /t/w (the workspace, with a.md and sub/), /t/w2 (a sibling), /t/out.md (outside).
struct Layout {
  // Must stay the first member: w and w2 are initialised from it, and members are initialised in
  // declaration order.
  testing_support::TempDir tmp;
  fs::path w = tmp.path() / "w";
  fs::path w2 = tmp.path() / "w2";
  Layout() {
    fs::create_directories(w / "sub");
    fs::create_directories(w2);
    std::ofstream(w / "a.md") << "a";
    std::ofstream(w2 / "x") << "x";
    std::ofstream(tmp.path() / "out.md") << "o";
    fs::create_symlink(tmp.path() / "out.md", w / "link-out.md");
    fs::create_symlink(w / "a.md", tmp.path() / "link-in.md");
    // The target does not exist but its folder does, so writing through this link would create a
    // file outside. The link to missing/x.md differs in that even the target's folder is absent.
    fs::create_symlink(tmp.path() / "new-outside.md", w / "dangling-out.md");
    fs::create_symlink(w / "sub" / "new.md", w / "dangling-in.md");
    fs::create_symlink(tmp.path() / "missing" / "x.md", w / "dangling-nowhere.md");
    // The two links name each other, so resolving either one never reaches a file.
    fs::create_symlink("loop-b", w / "loop-a");
    fs::create_symlink("loop-a", w / "loop-b");
  }
  std::string s(const fs::path& p) const { return p.string(); }
};

TEST(Boundary, ValidatePathInsideTheWorkspace) {
  Layout l;
  const std::string ws = l.s(l.w);
  // A file that does not exist yet is judged by its parent folder, so new.md passes and
  // missing/new.md does not. The path /t/w2/x begins with the text /t/w, so a plain string prefix
  // test would wrongly let it in.
  const std::vector<std::pair<std::string, bool>> cases = {
      {l.s(l.w), true},
      {l.s(l.w / "a.md"), true},
      {l.s(l.w / "new.md"), true},               // parent inside
      {l.s(l.w / "missing" / "new.md"), false},  // parent missing
      {l.s(l.w2 / "x"), false},                  // sibling sharing the prefix
      {l.s(l.w2), false},
      {l.s(l.w) + "/../out.md", false},
      {l.s(l.w / "link-out.md"), false},         // link resolved to outside
      {l.s(l.tmp.path() / "link-in.md"), true},  // link from outside into the workspace
      {l.s(l.w / "dangling-out.md"), false},     // write through it would land outside
      {l.s(l.w / "dangling-in.md"), true},
      {l.s(l.w / "dangling-nowhere.md"), false},
      {l.s(l.w / "loop-a"), false},
      {"a.md", false},
      {"", false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(validate_path(path, ws, false), inside) << path;
  // Without all-files mode, an empty or missing workspace admits nothing, not even a file that
  // exists.
  EXPECT_FALSE(validate_path(l.s(l.w / "a.md"), "", false));
  EXPECT_FALSE(validate_path(l.s(l.w / "a.md"), l.s(l.tmp.path() / "gone"), false));
  // A workspace given with a trailing slash or through "..": canonicalised first.
  EXPECT_TRUE(validate_path(l.s(l.w / "a.md"), ws + "/", false));
  EXPECT_TRUE(validate_path(l.s(l.w / "a.md"), l.s(l.w / "sub" / ".."), false));
}

TEST(Boundary, AllFilesModeNeedsOnlyAResolvablePath) {
  Layout l;
  EXPECT_TRUE(validate_path(l.s(l.tmp.path() / "out.md"), "", true));
  EXPECT_TRUE(validate_path(l.s(l.w2 / "new.md"), "", true));
  // The same link is refused in workspace mode; here it passes because its target's folder exists.
  // The next link fails in both modes because nothing about its target can be resolved.
  EXPECT_TRUE(validate_path(l.s(l.w / "dangling-out.md"), l.s(l.w), true));
  EXPECT_FALSE(validate_path(l.s(l.w / "dangling-nowhere.md"), "", true));
  EXPECT_FALSE(validate_path(l.s(l.tmp.path() / "missing" / "x"), "", true));
  EXPECT_FALSE(validate_path("relative.md", "", true));
}

TEST(Boundary, CheckPathReadsTheStoredState) {
  Layout l;
  stop_remote_server();
  // No state at all gives 500, while a state with an empty workspace gives 400.
  EXPECT_EQ(check_path(l.s(l.w / "a.md")).error(), (Refusal{500, "Server workspace not set"}));

  ServerState state;
  state.token = "t";
  install_server_state(std::move(state));
  EXPECT_EQ(check_path(l.s(l.w / "a.md")).error(), (Refusal{400, "Workspace directory not set"}));

  update_remote_workspace(l.s(l.w), false);
  // On success the result is the workspace, not the path that was checked, which is why all-files
  // mode without a workspace yields an empty string further down.
  EXPECT_EQ(check_path(l.s(l.w / "a.md")).value(), l.s(l.w));
  EXPECT_EQ(check_path("notes/a.md").error(), (Refusal{403, "Access denied: outside workspace"}));
  EXPECT_EQ(check_path(l.s(l.w2 / "x")).error(),
            (Refusal{403, "Access denied: outside workspace"}));

  update_remote_workspace("", true);
  EXPECT_EQ(check_path(l.s(l.w2 / "x")).value(), "");
  EXPECT_EQ(check_path("notes/a.md").error(), (Refusal{403, "Access denied: outside workspace"}));

  // A workspace that is a file: its own path passes.
  update_remote_workspace(l.s(l.w / "a.md"), false);
  EXPECT_TRUE(check_path(l.s(l.w / "a.md")).has_value());
  stop_remote_server();
}

TEST(Boundary, DefaultRootAndParentLinks) {
  Layout l;
  // A given workspace wins in both modes; the home folder is used only when the workspace is empty
  // and all files are allowed.
  EXPECT_EQ(default_remote_root("/w", false), "/w");
  EXPECT_EQ(default_remote_root("/w", true), "/w");
  EXPECT_EQ(default_remote_root("", false), "");
  EXPECT_EQ(default_remote_root("", true), std::getenv("HOME"));
  {
    // Copied into a string because the pointer from getenv may not survive changes to the
    // environment. The value is put back at the end of the block, since the kernel test below
    // reads HOME too.
    const std::string home = std::getenv("HOME");
    unsetenv("HOME");
    EXPECT_EQ(default_remote_root("", true), "/");
    // A lone 0xff byte is not valid UTF-8, and such a home falls back to "/" just like an unset
    // one.
    setenv("HOME", "\xff", 1);
    EXPECT_EQ(default_remote_root("", true), "/");
    setenv("HOME", home.c_str(), 1);
  }

  // apply_remote_boundary accepts this local type, so code outside the test needs no knowledge of
  // it.
  struct Tree {
    std::string current_path;
    bool has_parent = true;
    std::optional<std::string> parent_path;
  };
  const std::string root = l.s(l.w);
  // The trailing slash on the root must not hide that the listing is already at the top; otherwise
  // the link to the parent would lead out of the workspace.
  auto at_root = apply_remote_boundary(Tree{root, true, l.s(l.tmp.path())}, root + "/", false);
  EXPECT_FALSE(at_root.has_parent);
  EXPECT_FALSE(at_root.parent_path);
  auto below = apply_remote_boundary(Tree{l.s(l.w / "sub"), true, root}, root, false);
  EXPECT_TRUE(below.has_parent);
  EXPECT_EQ(below.parent_path, root);
  // w2 is beside the root, not below it, so its parent link goes as well.
  auto sibling = apply_remote_boundary(Tree{l.s(l.w2), true, l.s(l.tmp.path())}, root, false);
  EXPECT_FALSE(sibling.has_parent);
  auto all_files = apply_remote_boundary(Tree{root, true, l.s(l.tmp.path())}, root, true);
  EXPECT_TRUE(all_files.has_parent);
  // With a root that cannot be resolved the link is dropped, although the folder itself exists.
  auto no_root =
      apply_remote_boundary(Tree{l.s(l.w / "sub"), true, root}, l.s(l.tmp.path() / "gone"), false);
  EXPECT_FALSE(no_root.has_parent);
}

}  // namespace

#include "remote/remote_kernel.hpp"

namespace {

TEST(Boundary, RemoteKernelServesTheStoredRoot) {
  Layout l;
  stop_remote_server();
  EXPECT_EQ(remote::remote_kernel().error(), (remote::Refusal{500, "Server workspace not set"}));
  remote::ServerState state;
  state.token = "t";
  remote::install_server_state(std::move(state));
  EXPECT_EQ(remote::remote_kernel().error(), (remote::Refusal{400, "Workspace directory not set"}));
  // check_path accepts a file as workspace, as tested above, but a kernel needs a directory.
  remote::update_remote_workspace(l.s(l.w / "a.md"), false);
  EXPECT_EQ(remote::remote_kernel().error(),
            (remote::Refusal{400, "Workspace root is not a directory"}));
  remote::update_remote_workspace(l.s(l.tmp.path() / "gone"), false);
  EXPECT_EQ(remote::remote_kernel().error(),
            (remote::Refusal{400, "No such file or directory (os error 2)"}));
  remote::update_remote_workspace(l.s(l.w) + "/sub/..", false);
  auto kernel = remote::remote_kernel();
  ASSERT_TRUE(kernel);
  // The stored text ended in /sub/.., so the kernel holds the resolved root rather than the text
  // it was given.
  EXPECT_EQ(kernel->workspace().root(), l.w);
  EXPECT_FALSE(kernel->workspace().allow_all_files());
  remote::update_remote_workspace("", true);
  kernel = remote::remote_kernel();
  ASSERT_TRUE(kernel);
  // With all files allowed and no workspace, the root is the home folder in canonical form.
  EXPECT_EQ(kernel->workspace().root(), std::filesystem::canonical(std::getenv("HOME")));
  EXPECT_TRUE(kernel->workspace().allow_all_files());
  remote::stop_remote_server();
}

}  // namespace
