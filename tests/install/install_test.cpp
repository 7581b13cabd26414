// floppykit as a Linux system gets it: `cmake --install` lays the programs, pages and
// documents out under a prefix, and the Debian package `cpack -G DEB` makes from the build
// holds the same tree under /usr, with its library dependencies, and runs once unpacked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/dos/machine_file.h"
#include "tests/oracle/oracle_tools.h"

namespace {

std::string BuildFolder() { return std::getenv("FLOPPYKIT_BUILD_DIR"); }

const char* const kPrograms[] = {"spanix", "kwipe", "tallier", "printout"};

// Every file installed, relative to the prefix; nothing else may be there.
const std::set<std::string> kInstalledFiles = {
    "bin/spanix",
    "bin/kwipe",
    "bin/tallier",
    "bin/printout",
    "share/doc/floppykit/README.md",
    "share/doc/floppykit/machine.ini",
    "share/man/man1/spanix.1",
    "share/man/man1/kwipe.1",
    "share/man/man1/tallier.1",
    "share/man/man1/printout.1",
    "share/man/man5/floppykit-machine.5",
};

std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.insert(std::filesystem::relative(entry.path(), root).string());
  return files;
}

// The programs of an installed tree run from it and tell the build's version.
void ExpectProgramsRun(const std::string& bin) {
  for (const std::string name : kPrograms) {
    const oracle::ToolResult version = oracle::RunTool({bin + "/" + name, "--version"});
    EXPECT_EQ(version.exit_code, 0) << name << version.err;
    EXPECT_EQ(version.out, name + " (floppykit) " FLOPPYKIT_VERSION "\n");
  }
}

TEST(Install, LaysTheProgramsAndDocumentsOutUnderThePrefix) {
  oracle::ScratchFolder prefix;
  const oracle::ToolResult install =
      oracle::RunTool({CMAKE_COMMAND, "--install", BuildFolder(), "--prefix", prefix.path()});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_EQ(FilesUnder(prefix.path()), kInstalledFiles);
  ExpectProgramsRun(prefix.File("bin"));
  EXPECT_EQ(oracle::ReadWholeFile(prefix.File("share/doc/floppykit/README.md")),
            oracle::ReadWholeFile(SOURCE_FOLDER "/README.md"));

  // The example machine file is one the programs take, as it stands.
  oracle::ScratchFolder home;
  const char* const saved_home = std::getenv("HOME");
  const std::string before = saved_home != nullptr ? saved_home : "";
  setenv("HOME", home.path().c_str(), 1);
  const std::string example = prefix.File("share/doc/floppykit/machine.ini");
  std::string error;
  EXPECT_TRUE(dos::CheckMachineText(oracle::ReadWholeFile(example), example, error)) << error;
  if (saved_home != nullptr)
    setenv("HOME", before.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(Install, TheDebianPackageHoldsTheSameTreeWithItsDependenciesAndRuns) {
  oracle::ScratchFolder scratch;
  const oracle::ToolResult pack =
      oracle::RunTool({CPACK_COMMAND, "--config", BuildFolder() + "/CPackConfig.cmake", "-G", "DEB",
                       "-B", scratch.path()});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  const std::string package = scratch.File("floppykit_" FLOPPYKIT_VERSION "_" + [] {
    std::string architecture = oracle::RunTool({"dpkg", "--print-architecture"}).out;
    return architecture.substr(0, architecture.find('\n'));
  }() + ".deb");
  ASSERT_TRUE(std::filesystem::exists(package)) << pack.out;

  const auto field = [&package](const std::string& name) {
    std::string value = oracle::RunTool({"dpkg-deb", "--field", package, name}).out;
    while (value.ends_with('\n')) value.pop_back();
    return value;
  };
  EXPECT_EQ(field("Package"), "floppykit");
  EXPECT_EQ(field("Version"), FLOPPYKIT_VERSION);
  // dpkg-shlibdeps gives each library its package with the least version the programs need.
  const std::string depends = field("Depends");
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libncursesw6 (>= ",
                              "libcairo2 (>= ", "libfontconfig1 (>= ", "fonts-dejavu-core"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  const std::string description = field("Description");
  EXPECT_TRUE(description.starts_with(PROJECT_DESCRIPTION "\n ")) << description;
  EXPECT_NE(description.find("SPANIX copies the files"), std::string::npos) << description;

  const std::string root = scratch.File("root");
  ASSERT_EQ(oracle::RunTool({"dpkg-deb", "-x", package, root}).exit_code, 0);
  std::set<std::string> expected;
  for (const std::string& file : kInstalledFiles) expected.insert("usr/" + file);
  EXPECT_EQ(FilesUnder(root), expected);
  ExpectProgramsRun(root + "/usr/bin");
}

}  // namespace
