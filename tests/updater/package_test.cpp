// The update package: a tar archive with exactly the executable and the desktop module, read in
// place; anything else in it refuses it. The install writes both beside each other and changes
// nothing when it cannot.
#include "updater/package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "updater/updater.hpp"

using namespace updater;
using testing_support::make_package;
using testing_support::make_tar;
using testing_support::read_all;
using testing_support::run_tool;
using testing_support::TempDir;

namespace {

const std::string kExe = "#!/bin/sh\necho new\n";
// Tar pads contents to 512-byte blocks. 3000 bytes fill five blocks and 440 bytes of a sixth, so
// the 72 padding bytes must not end up in the module.
const std::string kModule(3000, 'm');  // more than one block

// Gives the refusal text, or "read" for an accepted archive, so that a wrong acceptance shows up
// as a plain text mismatch.
std::string read_error(const std::string& archive) {
  const auto files = read_package(archive);
  return files ? "read" : files.error();
}

TEST(Package, HoldsExactlyTheTwoFiles) {
  const std::string archive = make_package(kExe, kModule);
  const auto files = read_package(archive);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->executable, kExe);
  EXPECT_EQ(files->module, kModule);

  // Archived as "." (names "./velmora", and a "./" folder entry) reads the same.
  TempDir dir;
  dir.write("in/velmora", kExe);
  dir.write("in/velmora_desktop.so", kModule);
  // With "." tar stores the entries in the order the folder lists them, so the reader cannot count
  // on the executable coming first.
  run_tool("tar", {"-cf", (dir / "dot.tar").string(), "-C", (dir / "in").string(), "."});
  // The archive is kept in a named string because it is read in place; its bytes must stay alive
  // while `dotted` is used.
  const std::string dotted_archive = read_all(dir / "dot.tar");
  const auto dotted = read_package(dotted_archive);
  ASSERT_TRUE(dotted) << dotted.error();
  EXPECT_EQ(dotted->module, kModule);
}

TEST(Package, AnythingElseRefusesIt) {
  const std::string prefix = "the update package is not usable: ";
  TempDir dir;
  dir.write("in/velmora_desktop.so", kModule);
  ::symlink("velmora_desktop.so", (dir / "in/velmora").c_str());
  // Tar stores the symlink as a link entry and does not follow it, so the name is right but the
  // type is not.
  run_tool("tar", {"-cf", (dir / "link.tar").string(), "-C", (dir / "in").string(), "velmora",
                   "velmora_desktop.so"});

  std::string good = make_package(kExe, kModule);
  std::string bad_checksum = good;
  // Changes one byte of the first header's name while the stored checksum stays the same, so the
  // sum over the header no longer agrees.
  bad_checksum[0] = 'V';
  // --hard-dereference makes tar store the repeated file in full and not as a hard link, so the
  // duplicate check is reached instead of the file type check. The cut at 612 bytes falls inside
  // the first file's data. The cut at 1536 falls on a block boundary, where only the missing data
  // gives it away.
  const std::pair<std::string, std::string> cases[] = {
      {make_tar({{"velmora", kExe}}), "it lacks velmora_desktop.so"},
      {make_tar({{"velmora_desktop.so", kModule}}), "it lacks velmora"},
      {make_tar({{"velmora", kExe}, {"velmora_desktop.so", kModule}, {"README", "x"}}),
       "it holds an unexpected file: README"},
      {make_tar({{"bin/velmora", kExe}, {"velmora_desktop.so", kModule}}),
       "it holds an unexpected file: bin/velmora"},
      {make_tar({{"velmora", kExe}, {"velmora_desktop.so", kModule}},
                {"--hard-dereference", "velmora"}),
       "it holds velmora twice"},
      {read_all(dir / "link.tar"), "it holds something other than a plain file: velmora"},
      {good.substr(0, 512 + 100), "the archive ends in the middle"},
      {good.substr(0, 512 * 3), "the archive ends in the middle"},
      {"", "the archive ends in the middle"},
      {bad_checksum, "a header's checksum does not match"},
      {std::string(1024, 'x'), "a header's checksum does not match"},
  };
  for (const auto& [archive, want] : cases) EXPECT_EQ(read_error(archive), prefix + want) << want;
}

TEST(Package, InstallReplacesBothFilesOrNothing) {
  TempDir dir;
  dir.write("velmora", "old executable");
  dir.write("velmora_desktop.so", "old module");
  ::chmod((dir / "velmora").c_str(), 0700);

  // The last argument is the file name that the executable gets in the folder; the module keeps
  // its fixed name.
  ASSERT_TRUE(install_package(make_package(kExe, kModule), dir.path(), "velmora"));
  EXPECT_EQ(read_all(dir / "velmora"), kExe);
  EXPECT_EQ(read_all(dir / "velmora_desktop.so"), kModule);
  struct stat st {};
  ::stat((dir / "velmora").c_str(), &st);
  // The old executable had mode 0700, so 0755 is set by the install and not taken over from the
  // replaced file. The mask 07777 also covers the setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Counts what is left in the folder, because the checks by name above would miss a stray extra
  // file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";

  // An unusable package changes nothing.
  EXPECT_FALSE(install_package(make_tar({{"velmora", "half"}}), dir.path(), "velmora"));
  // The refused package did hold a new executable, "half", but no module. Finding kExe still here
  // shows that the package is checked in full before a file is replaced.
  EXPECT_EQ(read_all(dir / "velmora"), kExe);
}

TEST(Package, AFolderThatCannotBeWrittenFailsClearlyAndKeepsTheProgram) {
  TempDir dir;
  testing_support::open_to_everyone(dir.path());
  dir.write("velmora", "old executable");
  dir.write("velmora_desktop.so", "old module");
  const std::string package = make_package(kExe, kModule);
  // Root ignores permission bits, so in a test run as root the install would succeed; it is
  // therefore tried without privileges and its result handed back as text.
  const std::string answer = testing_support::as_unprivileged([&] {
    auto installed = install_package(package, dir.path(), "velmora");
    return installed ? std::string("installed") : installed.error();
  });
  // The message names the folder and the system's reason, so the user can see which place needs
  // write permission.
  EXPECT_EQ(answer, "cannot install the update in " + dir.path().string() +
                        ": Permission denied (os error 13)");
  // Both files are checked, since replacing just one would leave an executable and a module that
  // do not belong together.
  EXPECT_EQ(read_all(dir / "velmora"), "old executable");
  EXPECT_EQ(read_all(dir / "velmora_desktop.so"), "old module");
}

}  // namespace
