/*
 * Checks two path helpers against tables of inputs and expected results, without creating a file
 * for any row. Each failure prints the input of its row.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NormalizePath, Table) {
  // A surplus ".." is dropped, in relative paths too: "/a/b/../../.." stops at "/", and
  // "a/../../b" becomes "b", not "../b".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"/..", "/"},
      {"../x", "x"},
      {"a/..", ""},
      {"/a//b///", "/a/b"},
      {"./a/./b", "a/b"},
      {"/a/b/../../..", "/"},
      {"a/../../b", "b"},
      {"/", "/"},
      {"", ""},
      {"/x/../y/./z.md", "/y/z.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::normalize_path(c.in).native(), c.out) << c.in;
}

// Extensions are lower-cased in full: the Kelvin sign in "MAR\u212ADOWN" becomes "k".
TEST(IsBrowserDocumentFile, Table) {
  // The last component decides: ".md" is a bare name without an extension, while "..md" is the
  // stem "." plus ".md".
  struct Case {
    const char* path;
    bool document;
  } cases[] = {
      {"README.MD", true},
      {"notes.markdown", true},
      {"a/b/c.txt", true},
      {"x.Md", true},
      {"/w/sub/", false},
      {".md", false},
      {"a.txt.bak", false},
      {"Makefile", false},
      {"notes.markdown.bak", false},
      {"a.", false},
      {"..md", true},
      {"dir.md/", true},
      {"a/..", false},
      {"x.m\xff", false},
      {"", false},
      {"x.MARKDOWN", true},
      {"x.MAR\u212ADOWN", true},
      {"x.markdowns", false},
      {"x.m\u00E4", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::is_browser_document_file(c.path), c.document) << c.path;
}

}  // namespace
