// A data folder that may not be written (a read-only home, a locked-down account): searches and
// packs answer from the index as it was last scanned and say, on standard error, that it could
// not be refreshed. Run as nobody when the tests run as root, which no file mode stops.
#include <sys/stat.h>

#include <utility>  // before the Asio headers (Boost 1.74)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/runtime.hpp"
#include "remote/routes.hpp"
#include "remote/state.hpp"
#include "search_index/index_keeper.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "velmora_process.hpp"

namespace {

namespace fs = std::filesystem;
using cli_testing::run_velmora;

// Every folder below `dir` and every file in them read-only (`writable` false), or writable
// again, `dir` itself included.
void set_writable(const fs::path& dir, bool writable) {
  ::chmod(dir.c_str(), writable ? 0755 : 0555);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const bool folder = entry.is_directory();
    ::chmod(entry.path().c_str(), folder ? (writable ? 0755 : 0555) : (writable ? 0644 : 0444));
  }
}

// GET `target` through the remote route table in this process, with a token of every scope
// for the served `workspace`: the answer's Warning header, a line feed and its body.
std::string warning_and_body(const std::string& workspace, const std::string& target) {
  remote::ServerState state;
  state.token = "t";
  state.workspace = workspace;
  state.scopes = {remote::RemoteScope::Read};
  remote::install_server_state(std::move(state));
  common::Runtime runtime(1, 1);
  const remote::Router router = remote::remote_router(runtime);
  const auto q = target.find('?');
  const auto match = router.match("GET", target.substr(0, q));
  remote::RequestInput input;
  input.headers.add("authorization", "Bearer t");
  input.query = target.substr(q + 1);
  auto answer = boost::asio::co_spawn(runtime.executor(), match.endpoint->run(std::move(input)),
                                      boost::asio::use_future);
  const remote::Response response = answer.get();
  std::string warning;
  for (const auto& header : response.headers)
    if (header.name == "Warning") warning = header.value;
  return warning + "\n" + response.body;
}

std::string summary(const cli_testing::Ran& ran) {
  return "status " + std::to_string(ran.status) + "\nerr " + ran.err + "out " + ran.out;
}

// A workspace scanned once into an index whose data folder is then made read-only; a document
// written after the scan shows whether an answer was refreshed.
class ReadOnlyIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::open_to_everyone(dir.path());
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_EQ(run_velmora({"search", "alpha", "--workspace", ws}).status, 0);
    dir.write("ws/later.md", "# Later\n\nThe alpha word again.\n");
    set_writable(data, false);
  }
  void TearDown() override {
    set_writable(data, true);
    ::setenv("XDG_DATA_HOME", own_data.c_str(), 1);
  }

  testing_support::TempDir dir;
  const std::string ws = dir.write("ws/notes.md", "# Notes\n\nThe alpha word.\n").parent_path();
  const fs::path data = dir.mkdir("data");
  const std::string own_data = std::getenv("XDG_DATA_HOME");
};

TEST_F(ReadOnlyIndex, SearchesAnswerFromTheLastScanAndSayItCannotBeRefreshed) {
  const std::string ran = testing_support::as_unprivileged([&] {
    return summary(run_velmora({"search", "alpha", "--workspace", ws})) + "\n" +
           summary(run_velmora({"context", "alpha", "--workspace", ws, "--format", "markdown"}));
  });
  const std::string notice = std::string(search_index::kReadOnlyIndexText) + "\n";
  const std::string search = ran.substr(0, ran.find("\nstatus "));
  const std::string pack = ran.substr(search.size());
  EXPECT_TRUE(search.starts_with("status 0\nerr " + notice + "out ")) << ran;
  EXPECT_NE(search.find("notes.md"), std::string::npos) << ran;
  EXPECT_EQ(search.find("later.md"), std::string::npos) << ran;
  EXPECT_TRUE(pack.starts_with("\nstatus 0\nerr " + notice + "out # Context Pack")) << ran;
  EXPECT_NE(pack.find("notes.md"), std::string::npos) << ran;
}

TEST_F(ReadOnlyIndex, RemoteSearchSaysSoInAWarningHeader) {
  const std::string answer = testing_support::as_unprivileged(
      [&] { return warning_and_body(ws, "/api/v1/search?q=alpha"); });
  EXPECT_EQ(answer.substr(0, answer.find('\n')),
            std::string("299 velmora \"") + search_index::kReadOnlyIndexText + "\"");
  EXPECT_NE(answer.find("notes.md"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("later.md"), std::string::npos) << answer;
}

}  // namespace
