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
    DRAWING_MODULE,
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

// The libraries a program's start loads, as ldd lists them.
std::string LoadedAtStart(const std::string& program) {
  const oracle::ToolResult listed = oracle::RunTool({"ldd", program});
  EXPECT_EQ(listed.exit_code, 0) << program << listed.err;
  return listed.out;
}

bool LoadsCairoOrX11(const std::string& libraries) {
  return libraries.find("libcairo") != std::string::npos ||
         libraries.find("libX11") != std::string::npos;
}

const std::string kStream = "DRAWN FROM THE TREE\r\n";

// The programs of an installed tree run from it and tell the build's version; none loads
// cairo or X11 to start, and printout draws with the drawing module installed beside it.
void ExpectProgramsRun(const std::string& prefix) {
  for (const std::string name : kPrograms) {
    const std::string program = prefix + "/bin/" + name;
    const oracle::ToolResult version = oracle::RunTool({program, "--version"});
    EXPECT_EQ(version.exit_code, 0) << name << version.err;
    EXPECT_EQ(version.out, name + " (floppykit) " FLOPPYKIT_VERSION "\n");
    EXPECT_FALSE(LoadsCairoOrX11(LoadedAtStart(program))) << name;
  }
  EXPECT_TRUE(LoadsCairoOrX11(LoadedAtStart(prefix + "/" DRAWING_MODULE)));

  oracle::ScratchFolder output;
  const std::string pdf = output.File("drawn.pdf");
  const oracle::ToolResult drawn = oracle::RunTool({prefix + "/bin/printout", "-o", pdf}, kStream);
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  EXPECT_NE(oracle::RunTool({"pdftotext", pdf, "-"}).out.find("DRAWN FROM THE TREE"),
            std::string::npos);
}

TEST(Install, LaysTheProgramsAndDocumentsOutUnderThePrefix) {
  oracle::ScratchFolder prefix;
  const oracle::ToolResult install =
      oracle::RunTool({CMAKE_COMMAND, "--install", BuildFolder(), "--prefix", prefix.path()});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_EQ(FilesUnder(prefix.path()), kInstalledFiles);
  ExpectProgramsRun(prefix.path());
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
  ExpectProgramsRun(root + "/usr");
}

TEST(Install, WithoutTheDrawingModuleTextStillPrintsAndDrawingSaysWhatIsMissing) {
  oracle::ScratchFolder prefix;
  ASSERT_EQ(oracle::RunTool({CMAKE_COMMAND, "--install", BuildFolder(), "--prefix", prefix.path()})
                .exit_code,
            0);
  std::filesystem::remove(prefix.File(DRAWING_MODULE));
  const std::string printout = prefix.File("bin/printout");
  const oracle::ToolResult text = oracle::RunTool({printout}, kStream);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "DRAWN FROM THE TREE\n");
  const oracle::ToolResult pdf =
      oracle::RunTool({printout, "-o", prefix.File("drawn.pdf")}, kStream);
  EXPECT_EQ(pdf.exit_code, 1);
  EXPECT_EQ(pdf.err, "printout: cannot draw the PDF: cannot find the drawing module " +
                         std::filesystem::path(DRAWING_MODULE).filename().string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(prefix.File("drawn.pdf")));
}

}  // namespace
