// Whole-file writes: a save replaces only a regular file (or makes a new one), and the file it
// replaces keeps its owner and group.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_all;
using testing_support::TempDir;

constexpr uid_t kNobody = 65534;  // the user as_unprivileged runs as

std::string error_of(const common::Result<void>& r) { return r ? "<ok>" : r.error(); }

// A listening-socket node at `path`; the descriptor is closed, the node stays.
bool make_socket_node(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

mode_t kind_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A save over a pipe, socket or device would leave a regular file in the node's place (as
// root, /dev/null itself): each is refused and stays what it was.
TEST(FileIoWrite, NeverReplacesAPipeSocketOrDevice) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(make_socket_node(dir / "sock"));
  fs::create_symlink(dir / "pipe", dir / "to-pipe");
  std::vector<std::string> names = {"pipe", "sock"};
  // A null device of our own (only root may make one).
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    names.push_back("null");
  auto folder = common::open_directory_nofollow(dir.path());
  ASSERT_TRUE(folder);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const mode_t kind = kind_of(dir / name);
    EXPECT_EQ(error_of(common::write_file_atomic(dir / name, "x")),
              "Invalid argument (os error 22)");
    EXPECT_EQ(error_of(common::write_file_atomic_at(folder->get(), name, "x")),
              "Invalid argument (os error 22)");
    EXPECT_EQ(kind_of(dir / name), kind);
  }
  // Through a link: the link's target is what would be replaced.
  EXPECT_EQ(error_of(common::write_file_atomic(dir / "to-pipe", "x")),
            "Invalid argument (os error 22)");
  EXPECT_EQ(kind_of(dir / "pipe"), S_IFIFO);
  // Nothing else was left behind (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, names.size() + 1);
}

// The new file replacing a document is made by the writing process: without care a root-run
// server hands every document it saves to root.
TEST(FileIoWrite, ReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const fs::path by_path = dir.write("a.md", "old");
  const fs::path by_folder = dir.write("b.md", "old");
  for (const fs::path& file : {by_path, by_folder}) {
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);  // a set-id bit survives the change of owner
  }
  auto folder = common::open_directory_nofollow(dir.path());
  ASSERT_TRUE(folder);
  ASSERT_TRUE(common::write_file_atomic(by_path, "new"));
  ASSERT_TRUE(common::write_file_atomic_at(folder->get(), "b.md", "new"));
  for (const fs::path& file : {by_path, by_folder}) {
    SCOPED_TRACE(file.string());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(read_all(file), "new");
  }
}

// A process that may not give the file away still saves it; the new file is its own.
TEST(FileIoWrite, OwnerThatCannotBeKeptDoesNotFailTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path file = dir.write("shared.md", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(testing_support::as_unprivileged([&] {
              auto r = common::write_file_atomic(file, "new");
              return r ? std::string("saved") : r.error();
            }),
            "saved");
  EXPECT_EQ(read_all(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// Replacing a file by rename needs only the folder's permission: a file the user may not write
// is refused as a write to it would be, by every whole-file save, and stays as it was.
TEST(FileIoWrite, RefusesAFileTheUserMayNotWrite) {
  TempDir dir;
  // The folder lets anyone make the temporary file: only the file's own mode can refuse.
  ::chmod(dir.path().c_str(), 0777);
  const fs::path file = dir.write("locked.md", "locked");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const std::string results = testing_support::as_unprivileged([&] {
    auto read = common::read_text_file_stamped(file);
    if (!read) return read.error();
    auto folder = common::open_directory_nofollow(dir.path());
    if (!folder) return folder.error();
    auto plain = common::write_file_atomic(file, "x");
    auto at = common::write_file_atomic_at(folder->get(), "locked.md", "x");
    auto checked = common::write_file_atomic(file, "x", read->stamp);
    return (plain ? "saved" : plain.error()) + "|" + (at ? "saved" : at.error()) + "|" +
           (checked ? "saved" : checked.error());
  });
  const std::string denied = "Permission denied (os error 13)";
  EXPECT_EQ(results, denied + "|" + denied + "|" + denied);
  EXPECT_EQ(read_all(file), "locked");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace

namespace {

void age(const fs::path& path, std::chrono::minutes ago) {
  const auto when = std::chrono::system_clock::now() - ago;
  const timespec t{std::chrono::system_clock::to_time_t(when), 0};
  const timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(FileIoWrite, TemporaryFileNames) {
  const std::pair<const char*, bool> cases[] = {
      {".a.md.velmora-0123456789.tmp", true},   {".notes v2.md.velmora-abcdefghij.tmp", true},
      {".velmora-0123456789.tmp", false},       // no target name
      {"a.md.velmora-0123456789.tmp", false},   // no leading dot
      {".a.md.velmora-012345678.tmp", false},   // nine random characters
      {".a.md.velmora-ABCDEFGHIJ.tmp", false},  // not our alphabet
      {".a.md.velmora-0123456789.tmp~", false}, {".a.md.velmora-0123456789", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(common::is_temp_file_name(name), expected) << name;
}

// What killed saves left beside their targets long ago goes with the next save into the folder;
// a save under way, other names, links and folders stay.
TEST(FileIoWrite, SaveRemovesStaleTemporaryFilesOfKilledSaves) {
  TempDir tmp;
  const auto stale = tmp.write(".a.md.velmora-0123456789.tmp", "half a save");
  const auto under_way = tmp.write(".b.md.velmora-abcdefghij.tmp", "a save under way");
  const auto not_ours = tmp.write(".a.md.velmora-ABCDEFGHIJ.tmp", "x");
  const auto outside = tmp.write("outside/target.md", "kept");
  const auto link = tmp / ".c.md.velmora-klmnopqrst.tmp";
  fs::create_symlink(outside, link);
  const auto folder = tmp.mkdir(".d.md.velmora-uvwxyz0123.tmp");
  for (const auto& path : {stale, not_ours, outside, link, folder})
    age(path, std::chrono::minutes(20));
  age(under_way, std::chrono::minutes(1));

  ASSERT_TRUE(common::write_file_atomic(tmp / "a.md", "saved"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  for (const auto& path : {under_way, not_ours, outside, link, folder})
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(read_all(outside), "kept");
  EXPECT_EQ(read_all(tmp / "a.md"), "saved");
}

}  // namespace
