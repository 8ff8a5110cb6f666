/*
 * Checks how a workspace turns path text into an absolute path and which paths it refuses. Roots
 * are opened with create; resolve_existing then takes paths that must be on disk, while
 * resolve_for_create_or_write lets the last component be missing. Two refusals recur: outside the
 * root, which all-files mode lifts, and excluded names, which it does not. Most tests build a
 * small tree in a temporary folder and compare the resolved path or the exact error text. The
 * current directory and HOME belong to the whole process, so tests that change them save the old
 * value first.
 */
#include "document_kernel/workspace.hpp"
#include "common/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace ws = document_kernel::workspace;
using testing_support::TempDir;

namespace {

const std::string kMissing = "No such file or directory (os error 2)";

// A workspace folder `root` inside a temporary folder, so "../" has somewhere to point.
struct Fixture {
  // Members are initialised in the order they are declared, so tmp must stay above root, whose
  // initialiser creates a folder in it.
  TempDir tmp;
  fs::path root = tmp.mkdir("root");
  ws::Workspace workspace(bool all_files = false) const {
    auto w = ws::Workspace::create(root.string(), all_files);
    // An ASSERT macro cannot be used in a function that returns a value, and going on would
    // dereference a failed result.
    if (!w) std::abort();
    return *w;
  }
};

// Success becomes "<ok>", so a call that should have failed shows up as a plain text mismatch
// instead of reading the error of a good result.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error(); }

TEST(Workspace, CreateFailures) {
  EXPECT_EQ(error_of(ws::Workspace::create("", false)), "Workspace directory not set");
  TempDir tmp;
  auto old = fs::current_path();
  // The next roots are relative, so they are looked up in this empty folder and not wherever the
  // test was started.
  fs::current_path(tmp.path());
  // No trimming, no "~" expansion: these name folders that do not exist here.
  EXPECT_EQ(error_of(ws::Workspace::create(" ", false)), kMissing);
  EXPECT_EQ(error_of(ws::Workspace::create("~", false)), kMissing);
  // With a folder really named "~" the same text opens, which shows that it is taken literally.
  tmp.mkdir("~");
  auto tilde = ws::Workspace::create("~", false);
  ASSERT_TRUE(tilde) << tilde.error();
  EXPECT_EQ(tilde->root(), tmp / "~");
  fs::current_path(old);
  tmp.write("file.md", "x");
  EXPECT_EQ(error_of(ws::Workspace::create((tmp / "file.md").string(), false)),
            "Workspace root is not a directory");
}

TEST(Workspace, RootThroughLinkIsCanonical) {
  TempDir tmp;
  tmp.mkdir("real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // Both the link and the trailing slash must vanish: "link/" and "real" name one root, and
  // resolved files lie below the real folder.
  auto w = ws::Workspace::create((tmp / "link").string() + "/", false);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->root(), tmp / "real");
  EXPECT_EQ(w->root_display(), (tmp / "real").string());
}

TEST(Workspace, ResolveExistingBlankIsRoot) {
  Fixture f;
  auto w = f.workspace();
  // No text, empty text and text of blanks all mean the root. The last holds an ideographic space,
  // so trimming is not limited to ASCII; create, in contrast, does not trim at all.
  for (auto text : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                    std::optional<std::string_view>{" \t\u3000"}}) {
    auto r = w.resolve_existing(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, f.root);
  }
}

TEST(Workspace, ResolveExistingTable) {
  Fixture f;
  f.tmp.write("root/notes/.git/config", "x");
  f.tmp.write("root/node_modules/pkg/readme.md", "x");
  f.tmp.write("root/src/build/out.md", "x");
  f.tmp.write("root/notes/a.md", "x");
  // The same name in other letter case, which must stay reachable because excluded names are
  // compared exactly.
  f.tmp.write("root/Node_Modules/x.md", "x");
  f.tmp.write("outside.md", "x");
  f.tmp.write("home/.ssh/id_ed25519", "key");
  fs::create_symlink(f.tmp / "outside.md", f.root / "link-out.md");
  fs::create_symlink(f.root / "notes/a.md", f.root / "link-in.md");
  const std::string home_key = (f.tmp / "home/.ssh/id_ed25519").string();

  // The expected texts also fix the order of the tests. "../missing.md" is reported as missing
  // because existence is settled before access, while "../outside.md" exists and is refused for
  // its place. home_key lies outside the root too, yet gives the excluded error in both modes, so
  // that test comes before the workspace one. Links are judged by their target: link-out.md is
  // refused in plain mode and resolves to outside.md in all-files mode.
  struct Case {
    std::string text;
    bool all_files;
    std::string expected;  // a path below the root, or an error text
  } cases[] = {
      {"../outside.md", false, "Access denied: outside workspace"},
      {"../missing.md", false, kMissing},
      {"notes/.git/config", false, "Access denied: excluded path"},
      {"node_modules/pkg/readme.md", false, "Access denied: excluded path"},
      {"src/build/out.md", false, "Access denied: excluded path"},
      {"link-out.md", false, "Access denied: outside workspace"},
      {"link-out.md", true, (f.tmp / "outside.md").string()},
      {"link-in.md", false, (f.root / "notes/a.md").string()},
      {"  notes/../notes/./a.md ", false, (f.root / "notes/a.md").string()},
      {(f.root / "notes/a.md").string(), false, (f.root / "notes/a.md").string()},
      {"Node_Modules/x.md", false, (f.root / "Node_Modules/x.md").string()},
      {home_key, false, "Access denied: excluded path"},
      {home_key, true, "Access denied: excluded path"},
      {"notes", false, (f.root / "notes").string()},
  };
  for (const auto& c : cases) {
    auto r = f.workspace(c.all_files).resolve_existing(c.text);
    EXPECT_EQ(r ? r->string() : r.error(), c.expected) << c.text << " all=" << c.all_files;
  }
}

// In all-files mode the names of the whole absolute path count, so a root below .config or build
// refuses even itself. Plain mode ignores the names leading to the root, and the same folders
// work.
TEST(Workspace, AllFilesModeUnderExcludedRootRefusesEverything) {
  TempDir tmp;
  tmp.write(".config/ws/a.md", "x");
  tmp.write("build/b.md", "x");
  for (const char* root : {".config/ws", "build"}) {
    auto all = ws::Workspace::create((tmp / root).string(), true);
    ASSERT_TRUE(all);
    EXPECT_EQ(error_of(all->resolve_existing(std::nullopt)), "Access denied: excluded path");
    auto plain = ws::Workspace::create((tmp / root).string(), false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->resolve_existing(std::nullopt)) << root;
    EXPECT_TRUE(plain->resolve_existing(std::string(root) == "build" ? "b.md" : "a.md"));
  }
}

TEST(Workspace, EnsureAllowedComparesWholeComponents) {
  TempDir tmp;
  tmp.mkdir("a/b");
  auto w = ws::Workspace::create((tmp / "a/b").string(), false);
  ASSERT_TRUE(w);
  // "a/bc" starts with the text "a/b" but is a sibling folder; a plain string prefix test would
  // let it in.
  EXPECT_EQ(error_of(w->ensure_allowed(tmp / "a/bc/x.md")), "Access denied: outside workspace");
  EXPECT_TRUE(w->ensure_allowed(tmp / "a/b"));
  // The file and its folder c were never created: ensure_allowed judges the path without needing
  // it on disk.
  EXPECT_TRUE(w->ensure_allowed(tmp / "a/b/c/x.md"));
  // Outside the root every name counts, and the excluded test comes first.
  EXPECT_EQ(error_of(w->ensure_allowed(tmp / "a/.hidden/x.md")), "Access denied: excluded path");
}

TEST(Workspace, ExcludedNames) {
  for (const char* name : {".env", ".git", ".", "..", "dist", "Pods", "venv", "build", ".venv",
                           ".next", "target", "id_rsa", "id_dsa", "id_ecdsa", "build_dir",
                           "id_ed25519", "DerivedData", ".svelte-kit", "node_modules"})
    EXPECT_TRUE(ws::should_exclude_name(name)) << name;
  // Near misses stay allowed: other letter case, a longer name that begins with an excluded one,
  // and a dot that is not the first character.
  for (const char* name :
       {"", "Node_Modules", "ID_RSA", "id_rsa.pub", "node_modules2", "Build", "x.env", "distance"})
    EXPECT_FALSE(ws::should_exclude_name(name)) << name;
  // "." and ".." are excluded as single names, but as path components they are skipped; otherwise
  // such a path would be refused for its dots alone.
  EXPECT_FALSE(ws::has_excluded_component("/a/./b/../c.md"));
  // A byte that is not valid UTF-8 must not end the search before it reaches .git.
  EXPECT_TRUE(ws::has_excluded_component("/a/\xff.x/.git/c.md"));
  EXPECT_TRUE(ws::has_excluded_component("a/node_modules"));
}

TEST(Workspace, CreateOrWriteTable) {
  Fixture f;
  f.tmp.write("root/notes/a.md", "x");
  f.tmp.write("root/.env", "SECRET=1");
  f.tmp.mkdir("root/a");
  const std::string excluded = "Access denied: excluded path";
  // Only the parent must exist, so notes/new.md resolves and new/sub/file.md does not.
  // "zz/../b.md" works although there is no zz, because the dots are removed before the parent is
  // looked up.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"notes/a.md", (f.root / "notes/a.md").string()},
      {"notes/new.md", (f.root / "notes/new.md").string()},
      {"new/sub/file.md", kMissing},
      {".env", excluded},
      {"id_rsa", excluded},
      {"notes/id_rsa", excluded},
      {"a/../b.md", (f.root / "b.md").string()},
      {"zz/../b.md", (f.root / "b.md").string()},
      {"../new.md", "Access denied: outside workspace"},
      {"node_modules/x.md", kMissing},  // the parent must exist before any access test
  };
  auto w = f.workspace();
  for (const auto& c : cases) {
    auto r = w.resolve_for_create_or_write(c.text);
    EXPECT_EQ(r ? r->string() : r.error(), c.expected) << c.text;
  }
  // The refused new/sub/file.md must not have created its parent folders on the way.
  EXPECT_FALSE(fs::exists(f.root / "new"));
}

TEST(Workspace, TildeExpansionFollowsHome) {
  Fixture f;
  f.tmp.mkdir("home");
  // All-files mode is needed because the home folder made here lies outside the root.
  auto w = f.workspace(true);
  // Copied into a string, since the pointer from getenv may no longer be valid after setenv.
  const std::string saved_home = std::getenv("HOME");
  setenv("HOME", (f.tmp / "home").c_str(), 1);
  EXPECT_EQ(w.resolve_for_create_or_write("~/x.md").value(), f.tmp / "home/x.md");
  EXPECT_EQ(w.resolve_existing("~").value(), f.tmp / "home");
  unsetenv("HOME");
  f.tmp.mkdir("root/~");
  // Unset HOME leaves "~" as a folder name below the root.
  EXPECT_EQ(w.resolve_for_create_or_write("~/x").value(), f.root / "~/x");
  // Outer blanks are trimmed, but "~user" is not expanded and is joined to the base like any other
  // name.
  EXPECT_EQ(ws::expand_relative(" ~user/x ", "/w"), fs::path("/w/~user/x"));
  setenv("HOME", saved_home.c_str(), 1);
}

// The final links here point to files that do not exist yet, so a write through one would create
// its target; the target is therefore what must pass the access test.
TEST(Workspace, DanglingFinalLinkIsCheckedAtItsTarget) {
  Fixture f;
  f.tmp.mkdir("root/notes");
  fs::create_symlink(f.tmp / "stolen.md", f.root / "out.md");
  // A relative target counts from the link's own folder, and chain.md reaches the same file
  // through two links.
  fs::create_symlink("notes/today.md", f.root / "in.md");
  fs::create_symlink("in.md", f.root / "chain.md");
  fs::create_symlink(f.root / ".git/hooks/x.md", f.root / "hook.md");
  // With the target's folder in place, the refusal of hook.md comes from the excluded name and not
  // from a missing parent.
  f.tmp.mkdir("root/.git/hooks");
  fs::create_symlink("loop.md", f.root / "loop.md");
  auto w = f.workspace();
  EXPECT_EQ(error_of(w.resolve_for_create_or_write("out.md")), "Access denied: outside workspace");
  EXPECT_EQ(w.resolve_for_create_or_write("in.md").value(), f.root / "notes/today.md");
  EXPECT_EQ(w.resolve_for_create_or_write("chain.md").value(), f.root / "notes/today.md");
  EXPECT_EQ(error_of(w.resolve_for_create_or_write("hook.md")), "Access denied: excluded path");
  EXPECT_EQ(error_of(w.resolve_for_create_or_write("loop.md")),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(f.tmp / "stolen.md"));
}

TEST(Workspace, RelativePath) {
  Fixture f;
  auto w = f.workspace();
  EXPECT_EQ(w.relative_path(f.root), ".");
  // Backslashes become slashes only for paths below the root; the path outside it, further down,
  // comes back unchanged.
  EXPECT_EQ(w.relative_path(f.root / "a\\b.md"), "a/b.md");
  EXPECT_EQ(w.relative_path(f.root / "sub/c.md"), "sub/c.md");
  EXPECT_EQ(w.relative_path(f.tmp / "other\\x.md"), (f.tmp / "other\\x.md").string());
  // The invalid byte becomes U+FFFD, the three bytes EF BF BD, so the result is valid UTF-8.
  EXPECT_EQ(w.relative_path(f.root / "bad\xff.md"), "bad\xEF\xBF\xBD.md");
}

TEST(Workspace, DocumentTestMatchesBrowserTest) {
  // No fixed answer is expected, only that both functions agree, on edge cases such as an
  // upper-case extension, a bare ".md" and a document extension that is not the last one.
  for (const char* p : {"README.MD", "notes.markdown", ".md", "a.txt.bak", "Makefile"})
    EXPECT_EQ(ws::is_document_file(p), common::is_browser_document_file(p)) << p;
}

}  // namespace
