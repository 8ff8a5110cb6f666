// The command-line grammar, run against the real binary: one table of argument lists with the
// exact standard output, standard error and exit status each must give.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/process.hpp"
#include "desktop/desktop_support.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "velmora_process.hpp"

namespace {

using cli_testing::Ran;
using cli_testing::run_velmora;
using testing_support::TempDir;

// Without a command word the window starts; the tests run it without a display.
constexpr const char* kNoWindow =
    "velmora: error while building the application: cannot open display: neither DISPLAY nor "
    "WAYLAND_DISPLAY is set\n";

// Sets the access and the modification time to the same whole second, so the fetch and context
// outputs can be compared byte for byte with 1700000000 in them. The ASSERT leaves only this
// helper: the caller goes on, and the test ends marked as failed.
void set_mtime(const std::filesystem::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Twelve documents that mention "alpha", one that mentions "beta", and a file beside the
// workspace.
class CommandLine : public ::testing::Test {
 protected:
  // Twelve notes are more than the default limit of 10, so a search for "alpha" tells a default
  // limit (10 results) from a limit past the number of matches (12). Adding or removing a note
  // that says "alpha" changes the counts expected in the grammar table.
  void SetUp() override {
    for (int i = 1; i <= 12; ++i) {
      // Pads the number to two digits: 9 gives note09.md and 10 gives note10.md.
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      dir_.write("ws/notes/note" + n + ".md", "# Note " + n + "\n\nThe alpha word, once.\n");
    }
    // The time is pinned after the write, since writing sets it to the present. The text is 28
    // bytes, which the fetch test expects as its size, so the two change together.
    set_mtime(dir_.write("ws/beta.md", "# Beta\n\nA single beta line.\n"), 1700000000);
    dir_.write("plain.txt", "not a folder\n");
    ws_ = (dir_ / "ws").string();
  }

  TempDir dir_;
  std::string ws_;
};

// How a row's standard output is checked.
struct Out {
  // The kind decides which one of the three fields below is read; the helper functions leave the
  // other two empty or zero.
  enum Kind { Exact, SameAs, Results } kind = Exact;
  std::string text;                    // Exact: the bytes
  std::vector<std::string> reference;  // SameAs: the output of this argument list
  std::size_t results = 0;             // Results: a search output with this many results
};
Out exact(std::string text) { return {Out::Exact, std::move(text), {}, 0}; }
Out same_as(std::vector<std::string> args) { return {Out::SameAs, {}, std::move(args), 0}; }
Out results(std::size_t n) { return {Out::Results, {}, {}, n}; }

// Answers the largest std::size_t when the output is not JSON or has no "results" member. A broken
// output then fails the comparison instead of passing for an empty result list.
std::size_t count_results(const std::string& out) {
  auto value = common::json::parse_value(out);
  if (!value || !value->contains("results")) return static_cast<std::size_t>(-1);
  return (*value)["results"].size();
}

// Runs the rows in order on one shared workspace, so no row may change a document that a later row
// counts. Standard error and status are compared for every row, and the kind in the row picks the
// check on standard output.
TEST_F(CommandLine, GrammarTable) {
  // Both variables must stay unset until the last row has run, which is why the two objects are
  // named locals of the test. On a machine with a display, the rows that expect kNoWindow would
  // otherwise depend on that display.
  desktop_testing::ScopedEnv display("DISPLAY", std::nullopt),
      wayland("WAYLAND_DISPLAY", std::nullopt);
  const std::string& ws = ws_;
  const std::string file = (dir_ / "plain.txt").string();
  // Nothing creates this path, so it stands for a workspace that does not exist, while plain.txt
  // stands for one that exists but is no folder.
  const std::string missing = (dir_ / "nowhere").string();
  struct Row {
    std::vector<std::string> args;
    Out out;
    std::string err;
    int status;
  };
  // The two huge limits sit on either side of what 64 bits hold: 18446744073709551615 is the
  // largest value, is read as a number and lets all 12 notes through, while one more overflows and
  // falls back to 10. Zero is a valid number and gives one result. When an option is given twice
  // the first wins, so limits 2 and 5 give two results.
  const std::vector<Row> rows = {
      // No command word: the desktop application's turn.
      {{}, exact(""), kNoWindow, 101},
      {{"--workspace", ws}, exact(""), kNoWindow, 101},
      {{ws}, exact(""), kNoWindow, 101},
      {{"Search", "alpha", "--workspace", ws}, exact(""), kNoWindow, 101},
      // Usage and missing workspace.
      {{"fetch"}, exact(""), "Usage: velmora fetch <path> --workspace <path>\n", 2},
      {{"context"}, exact(""), "Usage: velmora context <query> --workspace <path>\n", 2},
      {{"fetch", "--"}, exact(""), "Usage: velmora fetch <path> --workspace <path>\n", 2},
      {{"mcp"}, exact(""), "--workspace is required\n", 2},
      {{"search", "alpha"}, exact(""), "--workspace is required\n", 2},
      // The option standing last counts as absent.
      {{"search", "alpha", "--workspace"}, exact(""), "--workspace is required\n", 2},
      // `=` does not attach a value.
      {{"search", "alpha", "--workspace=" + ws}, exact(""), "--workspace is required\n", 2},
      // The positional after an option: the option's value becomes the positional.
      {{"fetch", "--workspace", ws, "beta.md"},
       exact(""),
       "Path is not a Markdown or text document\n",
       2},
      // Workspace failures.
      {{"search", "alpha", "--workspace", ""}, exact(""), "Workspace directory not set\n", 2},
      {{"search", "alpha", "--workspace", missing},
       exact(""),
       "No such file or directory (os error 2)\n",
       2},
      {{"context", "alpha", "--workspace", file},
       exact(""),
       "Workspace root is not a directory\n",
       2},
      {{"mcp", "--workspace", file}, exact(""), "Workspace root is not a directory\n", 2},
      // Limits: only a whole unsigned decimal counts, else the default 10; the kernel clamps.
      {{"search", "alpha", "--workspace", ws}, results(10), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit=5"}, results(10), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit", "+7"}, results(7), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit", "-1"}, results(10), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit", "7x"}, results(10), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit", ""}, results(10), "", 0},
      {{"search", "alpha", "--workspace", ws, "--limit", "18446744073709551616"},
       results(10),
       "",
       0},
      {{"search", "alpha", "--workspace", ws, "--limit", "18446744073709551615"},
       results(12),
       "",
       0},
      {{"search", "alpha", "--workspace", ws, "--limit", "0"}, results(1), "", 0},
      {{"search", "alpha", "--limit", "2", "--workspace", ws, "--limit", "5"}, results(2), "", 0},
      // The limit option standing last is absent too.
      {{"search", "alpha", "--workspace", ws, "--limit"}, results(10), "", 0},
      // Formats: markdown in any letter case renders, any other text gives the JSON.
      {{"context", "alpha", "--workspace", ws, "--format", "MarkDown"},
       same_as({"context", "alpha", "--workspace", ws, "--format", "markdown"}),
       "",
       0},
      {{"context", "alpha", "--workspace", ws, "--format", "text"},
       same_as({"context", "alpha", "--workspace", ws}),
       "",
       0},
      {{"context", "alpha", "--workspace", ws, "--budget", "abc"},
       same_as({"context", "alpha", "--workspace", ws, "--budget", "1200"}),
       "",
       0},
      {{"context", "alpha", "--workspace", ws, "--budget", "10"},
       same_as({"context", "alpha", "--workspace", ws, "--budget", "64"}),
       "",
       0},
      // A lone hyphen is a positional; nothing matches it.
      {{"search", "-", "--workspace", ws},
       exact("{\n  \"query\": \"-\",\n  \"results\": []\n}\n"),
       "",
       0},
  };
  for (const Row& row : rows) {
    std::string label;
    // Brackets keep an empty argument visible: a row ending in --limit and "" is labelled "...
    // [--limit] [] ", which differs from the row where --limit stands last.
    for (const auto& a : row.args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    const Ran ran = run_velmora(row.args);
    // The whole text is compared, so a row with an empty err also demands that a successful run
    // prints nothing on standard error.
    EXPECT_EQ(ran.err, row.err);
    EXPECT_EQ(ran.status, row.status);
    switch (row.out.kind) {
      case Out::Exact:
        EXPECT_EQ(ran.out, row.out.text);
        break;
      case Out::SameAs: {
        // The reference command runs afresh for the row. Its status and its non-empty output are
        // checked first, because two runs failing in the same way would also have equal outputs.
        const Ran reference = run_velmora(row.out.reference);
        EXPECT_EQ(reference.status, 0) << reference.err;
        EXPECT_FALSE(reference.out.empty());
        EXPECT_EQ(ran.out, reference.out);
        break;
      }
      case Out::Results:
        EXPECT_EQ(count_results(ran.out), row.out.results) << ran.out;
        break;
    }
  }
}

TEST_F(CommandLine, OutputsArePrettyJsonWithOneLineFeed) {
  // Fetch and context answer with the absolute path, search with the path relative to the
  // workspace, so only the first and third expected texts need this string.
  const std::string doc = (dir_ / "ws/beta.md").string();
  // The doubled backslashes in the expected text stand for JSON escapes, so each `\\n` is one line
  // feed of the document. The size counts the raw bytes, not the escaped ones: 6 for the heading,
  // 2 line feeds, 19 for the sentence and 1 last line feed make 28.
  const Ran fetched = run_velmora({"fetch", "beta.md", "--workspace", ws_});
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  // The record's field order.
  EXPECT_EQ(fetched.out,
            "{\n  \"path\": \"" + doc +
                "\",\n  \"relative_path\": \"beta.md\",\n  \"content\": \"# Beta\\n\\nA "
                "single beta line.\\n\",\n  \"modified\": 1700000000,\n  \"size\": 28\n}\n");

  // Every object sorted by member name.
  const Ran searched = run_velmora({"search", "beta", "--workspace", ws_});
  // One result is certain because only beta.md has the word. Its lines run from 1 to 3: the
  // heading, the blank line and the sentence; the final line feed opens no fourth line and is left
  // out of the preview.
  EXPECT_EQ(searched.status, 0) << searched.err;
  EXPECT_EQ(searched.out,
            "{\n"
            "  \"query\": \"beta\",\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"display_path\": \".\",\n"
            "      \"heading_path\": \"Beta\",\n"
            "      \"line_end\": 3,\n"
            "      \"line_start\": 1,\n"
            "      \"name\": \"beta.md\",\n"
            "      \"path\": \"beta.md\",\n"
            "      \"preview\": \"# Beta\\n\\nA single beta line.\",\n"
            "      \"score_reason\": \"lexical body match\"\n"
            "    }\n"
            "  ]\n"
            "}\n");

  // The budget asked for is above the upper bound, so the answer reports 16000 instead of 100000.
  // The grammar table covers the lower bound, where 10 acts as 64.
  const Ran packed = run_velmora({"context", "beta", "--workspace", ws_, "--budget", "100000"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  // The record's field order, each item's too, and markdown written as null.
  EXPECT_EQ(packed.out,
            "{\n"
            "  \"query\": \"beta\",\n"
            "  \"budget_tokens\": 16000,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"path\": \"" +
                doc +
                "\",\n"
                "      \"heading_path\": \"Beta\",\n"
                "      \"line_start\": 1,\n"
                "      \"line_end\": 3,\n"
                "      \"modified_time\": 1700000000,\n"
                "      \"score_reason\": \"lexical body match: # Beta\\n\\nA single beta line.\",\n"
                "      \"text\": \"# Beta\\n\\nA single beta line.\"\n"
                "    }\n"
                "  ],\n"
                "  \"markdown\": null\n"
                "}\n");

  // With this format the output is the markdown text itself, not JSON with a markdown member, so
  // only its start and its closing line feed are checked.
  const Ran markdown = run_velmora({"context", "beta", "--workspace", ws_, "--format", "MARKDOWN"});
  EXPECT_EQ(markdown.status, 0) << markdown.err;
  EXPECT_TRUE(markdown.out.starts_with("# Context Pack")) << markdown.out;
  EXPECT_TRUE(markdown.out.ends_with("\n")) << markdown.out;
}

// Expects an ordinary exit with status 2 and a message, not death by SIGPIPE, which is what a
// write to a pipe without a reader causes by default.
TEST_F(CommandLine, AClosedOutputIsABrokenPipeError) {
  common::process::Command command;
  command.program = testing_support::velmora_binary();
  command.args = {"search", "alpha", "--workspace", ws_};
  command.stdin_mode = common::process::Stdio::Null;
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Pipe;
  auto child = common::process::Child::spawn(command);
  ASSERT_TRUE(child) << child.error();
  // Must come right after the spawn: while a read end is open, a short output fits into the pipe's
  // buffer and the write succeeds. With the read end closed, the write fails with EPIPE, which is
  // error 32.
  child->stdout_pipe().reset();  // nobody reads the output
  std::string err;
  char buf[4096];
  // Reads until end of file (0) or an error (negative). Draining the pipe before waiting matters,
  // since a child blocked on a full pipe would not exit and wait would not return.
  for (ssize_t n; (n = ::read(child->stderr_pipe().get(), buf, sizeof buf)) > 0;)
    err.append(buf, n);
  auto status = child->wait();
  ASSERT_TRUE(status);
  // A child ended by a signal has no exit code, so this comparison fails for it as well.
  EXPECT_EQ(status->code(), 2);
  EXPECT_EQ(err, "Broken pipe (os error 32)\n");
}

}  // namespace
