/*
 * Checks the rules by which paths are split, expanded, ordered and shown, mainly as tables of
 * input and expected text. The work is on the text of the path, so names such as "/w/docs" need
 * not exist on disk. Expansion also depends on two things shared by the whole process, the HOME
 * variable and the working directory, so the tests that change them do so for a limited stretch
 * and then put them back.
 */
#include "files/path_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_support.hpp"
#include "support/temp_dir.hpp"

using namespace desktop;
using namespace files;

namespace {

// The sort accepts a vector of this local type, so these two members are all it needs from an
// element.
struct Named {
  std::string name;
  bool is_dir;
};

TEST(LexicalParent, Table) {
  struct Case {
    const char* path;
    // No value means that there is no parent, as for "/" or empty input. An empty string is a real
    // answer: the parent of the bare name "b.md".
    std::optional<std::string> parent;
  };
  // Repeated and trailing slashes and inner "." parts are dropped before the last part is removed,
  // so "/a//b//" and "/a/./b" both give "/a". ".." counts as an ordinary part and is not resolved:
  // "/a/.." gives "/a". A leading "." is kept, so "./a" gives ".".
  const Case cases[] = {
      {"/a/b.md", "/a"},   {"/a", "/"},        {"a/b/", "a"},    {"b.md", ""},
      {"/", std::nullopt}, {"", std::nullopt}, {"/a/./b", "/a"}, {"a/b/.", "a"},
      {"/a//b//", "/a"},   {"/a/..", "/a"},    {"./a", "."},     {"//", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_parent(c.path), c.parent) << c.path;
}

// A trailing slash does not hide the name, but "..", "." and the root name no entry of their own
// and give no value.
TEST(FinalName, PlainNamesOnly) {
  EXPECT_EQ(final_name("/w/docs/"), "docs");
  EXPECT_EQ(final_name("/w/.."), std::nullopt);
  EXPECT_EQ(final_name("/"), std::nullopt);
  EXPECT_EQ(final_name("."), std::nullopt);
}

TEST(DirectoryFirstOrder, FoldersFirstThenLowerCasedBytesStable) {
  // README.md and Readme.md share the key "readme.md" and stay in input order. Comparing the bytes
  // as written would put "Zeta" before "beta"; the lower-cased keys put it after.
  std::vector<Named> items = {{"alpha.md", false}, {"Zeta", true},       {"B.md", false},
                              {"a.md", false},     {"README.md", false}, {"Readme.md", false},
                              {"beta", true},      {"Ärger.md", false},  {"z.md", false}};
  sort_directory_first(items);
  std::vector<std::string> names;
  for (auto& i : items) names.push_back(i.name);
  // "ä" lower-cases to a byte sequence above every ASCII letter; equal keys keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "Zeta", "a.md", "alpha.md", "B.md",
                                             "README.md", "Readme.md", "z.md", "Ärger.md"}));
}

TEST(ExpandUserPath, WithHomeSet) {
  desktop_testing::ScopedEnv home("HOME", "/Users/u");
  struct Case {
    const char* input;
    std::optional<std::string_view> base;
    const char* want;
  };
  // In "~//etc" the part after "~/" is the absolute "/etc", which replaces the home folder. "~u/x"
  // is no home reference and is joined to the base as a plain name. Surrounding white space is
  // trimmed, the wide space U+3000 included.
  const Case cases[] = {
      {"  ~  ", std::nullopt, "/Users/u"},
      {"~/", std::nullopt, "/Users/u"},
      {"~/notes/../a.md", std::nullopt, "/Users/u/a.md"},
      {"~//etc", std::nullopt, "/etc"},
      {"~u/x", "/w", "/w/~u/x"},
      {"", "/w/", "/w"},
      {"../x", "/w/a", "/w/x"},
      {"/a/./b/../c", "/elsewhere", "/a/c"},
      {"x", "", "x"},  // an empty base counts as given and leaves the path relative
      {"\u3000docs\t", "/w", "/w/docs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_user_path(c.input, c.base).native(), c.want) << "'" << c.input << "'";
}

TEST(ExpandUserPath, WithHomeUnsetOrRelative) {
  {
    // Without HOME the tilde is an ordinary name below the base. The inner block ends this setting
    // before the next one begins.
    desktop_testing::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(expand_user_path("~/x", "/w").native(), "/w/~/x");
    EXPECT_EQ(expand_user_path("~", "/w").native(), "/w/~");
  }
  // A relative HOME is joined to the base in turn: "~/a" becomes "rel/home/a" and then
  // "/w/rel/home/a".
  desktop_testing::ScopedEnv home("HOME", "rel/home");
  EXPECT_EQ(expand_user_path("~/a", "/w").native(), "/w/rel/home/a");
}

TEST(ExpandUserPath, RelativeWithoutBaseUsesWorkingDirectoryElseRoot) {
  testing_support::TempDir dir;
  // The working directory belongs to the whole process, so it is remembered here and restored on
  // the last line. Otherwise later tests would start in a folder that has been removed.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(expand_user_path("a/../b", std::nullopt), dir.path() / "b");
  // A working directory that was removed cannot be read: the root stands in for it.
  std::filesystem::create_directory(dir / "gone");
  std::filesystem::current_path(dir / "gone");
  std::filesystem::remove(dir / "gone");
  EXPECT_EQ(expand_user_path("b", std::nullopt).native(), "/b");
  std::filesystem::current_path(before);
}

TEST(DisplayPathFor, Table) {
  using P = std::optional<std::filesystem::path>;
  EXPECT_EQ(display_path_for("/w/docs/a.md", P("/w")), "./docs/a.md");
  EXPECT_EQ(display_path_for("/w", P("/w/")), ".");
  EXPECT_EQ(display_path_for("/w/a.md", P("/w/")), "./a.md");
  // The root must match whole path parts. "/workshop" begins with the letters of "/w" but lies
  // outside it, so the full path is shown.
  EXPECT_EQ(display_path_for("/workshop/a.md", P("/w")), "/workshop/a.md");
  EXPECT_EQ(display_path_for("/w/a.md", std::nullopt), "/w/a.md");
  EXPECT_EQ(display_path_for("/other/x.md", P("/w")), "/other/x.md");
}

TEST(ShouldSkipBrowserName, Table) {
  // Names are compared whole and with their case: "build" is skipped, while "Build" and "dists"
  // are not.
  for (const char* name : {".env", ".git", ".venv", "dist", "Pods", "venv", "build", "target",
                           "build_dir", "DerivedData", "node_modules"})
    EXPECT_TRUE(should_skip_browser_name(name)) << name;
  for (const char* name : {"", "Build", "Node_modules", "dists", "id_rsa", "notes.md"})
    EXPECT_FALSE(should_skip_browser_name(name)) << name;
}

}  // namespace
