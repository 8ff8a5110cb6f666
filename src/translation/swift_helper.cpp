#include "translation/swift_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "common/io_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "translation/trace.hpp"

namespace translation {
namespace {

using namespace std::chrono_literals;
namespace process = common::process;

constexpr auto kHelperLimit = 2000ms;
constexpr std::size_t kMaxHelperOutput = std::size_t{16} << 20;

std::string pid_text() { return std::to_string(::getpid()); }

// Creates the source file afresh. The folder is ours alone (0700), but the file is still made
// with O_EXCL|O_NOFOLLOW so nothing planted under its name is written through.
common::Result<void> write_source(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  common::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return common::fail(common::last_io_error_text());
  if (auto written = process::write_all(fd.get(), kSwiftHelperSource); !written) return written;
  if (::close(fd.release()) != 0) return common::fail(common::last_io_error_text());
  return {};
}

// Still the folder mkdtemp made for us: a folder (not a link), ours, closed to everyone else.
// Once removed, its name could be taken by someone else, whose files must never be run.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

common::Result<std::string> traced_failure(std::string text) {
  trace(text);
  return common::fail(std::move(text));
}

}  // namespace

std::filesystem::path temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

SwiftHelper::SwiftHelper(std::filesystem::path temporary_root)
    : temporary_root_(std::move(temporary_root)) {}

std::optional<std::filesystem::path> SwiftHelper::folder() {
  std::lock_guard lock(path_mutex_);
  return folder_;
}

std::optional<std::filesystem::path> SwiftHelper::stored_helper() {
  std::optional<std::filesystem::path> stored;
  {
    std::lock_guard lock(path_mutex_);
    stored = helper_path_;
  }
  // A cleaner of the temporary folder may have removed it since: then it is built again.
  struct stat st {};
  if (stored && (!is_private_folder(stored->parent_path()) || ::stat(stored->c_str(), &st) != 0))
    return std::nullopt;
  return stored;
}

common::Result<std::filesystem::path> SwiftHelper::get_or_compile() {
  if (auto stored = stored_helper()) return *stored;
  std::lock_guard compiling(compile_mutex_);
  // Another first use may have compiled it meanwhile.
  if (auto stored = stored_helper()) return *stored;
  {
    std::lock_guard lock(path_mutex_);
    helper_path_.reset();
  }
  return compile_locked();
}

common::Result<std::filesystem::path> SwiftHelper::private_folder_locked() {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(path_mutex_);
    folder = folder_;
  }
  if (folder && is_private_folder(*folder)) return *folder;
  // A fixed name in a shared folder could be planted by another user; mkdtemp makes a fresh
  // folder only we can enter.
  std::string pattern = (temporary_root_ / "velmora_mac_translation_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return common::fail(common::last_io_error_text());
  std::lock_guard lock(path_mutex_);
  folder_ = pattern;
  return *folder_;
}

common::Result<std::filesystem::path> SwiftHelper::compile_locked() {
  auto folder = private_folder_locked();
  if (!folder) return common::fail(folder.error());
  const std::filesystem::path helper = *folder / ("velmora_mac_translation_helper_" + pid_text());
  auto store = [&] {
    std::lock_guard lock(path_mutex_);
    if (!helper_path_) helper_path_ = helper;
    return *helper_path_;
  };

  struct stat st {};
  if (::stat(helper.c_str(), &st) == 0) return store();

  const std::filesystem::path source =
      *folder / ("velmora_mac_translation_source_" + pid_text() + ".swift");
  if (auto written = write_source(source); !written) return common::fail(written.error());

  trace("Compiling Swift helper via swiftc...");
  process::Command compiler;
  compiler.program = "swiftc";
  compiler.args = {"-O", "-o", helper.string(), source.string()};
  auto child = process::Child::spawn(compiler);
  if (!child) return common::fail("Failed to run swiftc compiler: " + child.error());
  auto status = child->wait();
  ::unlink(source.c_str());
  if (!status) return common::fail("Failed to run swiftc compiler: " + status.error());
  if (!status->success()) {
    return common::fail("swiftc compilation failed with status " + status->text());
  }
  trace("Swift helper compiled successfully at " + common::debug_quoted(common::path_text(helper)));
  return store();
}

common::Result<std::string> SwiftHelper::translate(std::string_view block,
                                                   std::string_view target) {
  trace("translate_via_sequoia start");
  const bool into_english = target == "en";
  const std::string source_language = into_english ? "ja" : "en";
  const std::string target_language = into_english ? "en" : "ja";

  auto helper = get_or_compile();
  if (!helper) return common::fail(helper.error());

  trace("Spawning compiled swift helper process...");
  process::Command command;
  command.program = helper->string();  // holds a '/', so PATH is never searched
  command.args = {source_language, target_language};
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Pipe;
  command.own_process_group = true;  // a kill at the limit takes anything it started along
  process::RunLimits limits;
  // Writing and reading go together, so a helper that does not read cannot hang us; the
  // 2000 ms for the answer start once the input is closed.
  limits.deadline = process::Clock::now() + kHelperLimit;
  limits.after_input = kHelperLimit;
  limits.max_output = kMaxHelperOutput;
  limits.on_started = [] { trace("Writing to swift stdin..."); };
  limits.on_input_closed = [](bool delivered) {
    if (!delivered) return;
    trace("Stdin closed");
    trace("Waiting for swift process exit with 2000ms timeout...");
  };
  auto run = process::run(std::move(command), block, limits);
  if (!run) return traced_failure("Failed to execute compiled swift helper: " + run.error());
  if (run->input_error) {
    return traced_failure("Failed to send text to Swift helper: " + *run->input_error);
  }
  if (!run->input_written) {
    return traced_failure(
        "Failed to send text to Swift helper: timed out writing to child process");
  }
  if (run->timed_out) {
    return traced_failure("Swift helper timed out after 2000ms. Process killed on drop.");
  }

  const std::string output(common::trim_white_space(common::lossy_utf8(run->stdout_bytes)));
  const std::string errors(common::trim_white_space(common::lossy_utf8(run->stderr_bytes)));
  const std::string status = run->status.text();
  trace("Swift exit status: " + status);
  trace("Swift stdout len: " + std::to_string(output.size()) +
        ", stderr len: " + std::to_string(errors.size()));

  if (!run->status.success()) {
    if (errors.find("Unable to Translate") != std::string::npos) {
      trace("Apple Translation failed: Unable to Translate");
      return common::fail(std::string(kLanguagePackMessage));
    }
    const std::string text = errors.empty() ? "Swift helper failed with status " + status : errors;
    trace("Swift exit error: " + text);
    return common::fail(text);
  }
  if (output.empty()) return traced_failure("Empty output from Swift helper. Stderr: " + errors);
  trace("translate_via_sequoia success: " + output);
  return output;
}

SwiftHelper& process_swift_helper() {
  static auto* helper = new SwiftHelper(temporary_folder());
  return *helper;
}

common::Result<std::filesystem::path> get_or_compile_swift_helper() {
  return process_swift_helper().get_or_compile();
}

common::Result<std::string> translate_via_sequoia(std::string_view block, std::string_view target) {
  return process_swift_helper().translate(block, target);
}

}  // namespace translation
