// floppykit as a Linux system gets it: `cmake --install` lays the programs, pages and
// documents out under a prefix, and the Debian package `cpack -G DEB` makes from the build
// holds the same tree under /usr, with its library dependencies and maintainer, runs once
// unpacked, and passes lintian.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
    "share/doc/floppykit/copyright",
    "share/doc/floppykit/changelog.gz",
    "share/man/man1/spanix.1.gz",
    "share/man/man1/kwipe.1.gz",
    "share/man/man1/tallier.1.gz",
    "share/man/man1/printout.1.gz",
    "share/man/man5/floppykit-machine.5.gz",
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

  // The example machine file is one the programs take, as it stands, once drive C:'s folder
  // is made as its comment says.
  oracle::ScratchFolder home;
  std::filesystem::create_directory(home.File("dos"));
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

// Makes the package into `folder` with cpack under the environment settings given ("NAME=value"
// sets, "-u NAME" removes, as env(1) takes them) and the cpack settings given ("-D" values);
// gives its path, empty when cpack failed.
std::string MakePackage(const oracle::ScratchFolder& folder,
                        const std::vector<std::string>& environment,
                        const std::vector<std::string>& settings = {}) {
  std::vector<std::string> argv = {"env"};
  for (const std::string& setting : environment) {
    if (setting.starts_with("-u ")) {
      argv.insert(argv.end(), {"-u", setting.substr(3)});
    } else {
      argv.push_back(setting);
    }
  }
  argv.insert(argv.end(), {CPACK_COMMAND, "--config", BuildFolder() + "/CPackConfig.cmake", "-G",
                           "DEB", "-B", folder.path()});
  for (const std::string& setting : settings) argv.insert(argv.end(), {"-D", setting});
  const oracle::ToolResult pack = oracle::RunTool(argv);
  EXPECT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  const std::string package = folder.File("floppykit_" FLOPPYKIT_VERSION "_" + [] {
    std::string architecture = oracle::RunTool({"dpkg", "--print-architecture"}).out;
    return architecture.substr(0, architecture.find('\n'));
  }() + ".deb");
  EXPECT_TRUE(std::filesystem::exists(package)) << pack.out;
  return pack.exit_code == 0 && std::filesystem::exists(package) ? package : "";
}

// A field of the package's control file.
std::string ControlField(const std::string& package, const std::string& name) {
  std::string value = oracle::RunTool({"dpkg-deb", "--field", package, name}).out;
  while (value.ends_with('\n')) value.pop_back();
  return value;
}

const std::vector<std::string> kNoPackager = {"-u DEBFULLNAME", "-u DEBEMAIL"};

TEST(Install, TheDebianPackageHoldsTheSameTreeWithItsDependenciesAndRuns) {
  oracle::ScratchFolder scratch;
  const std::string package = MakePackage(scratch, kNoPackager);
  ASSERT_FALSE(package.empty());

  const auto field = [&package](const std::string& name) { return ControlField(package, name); };
  EXPECT_EQ(field("Package"), "floppykit");
  EXPECT_EQ(field("Maintainer"), PACKAGE_MAINTAINER);
  EXPECT_EQ(field("Version"), FLOPPYKIT_VERSION);
  // dpkg-shlibdeps gives each library its package with the least version the programs need.
  const std::string depends = field("Depends");
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libtinfo6 (>= ", "libcairo2 (>= ",
                              "libfontconfig1 (>= ", "fonts-dejavu-core"})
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
  // Stripped, and still carrying the ID that matches them to their debugging symbols.
  std::vector<std::string> binaries = {DRAWING_MODULE};
  for (const std::string name : kPrograms) binaries.push_back("bin/" + name);
  for (const std::string& binary : binaries) {
    const std::string described = oracle::RunTool({"file", root + "/usr/" + binary}).out;
    EXPECT_TRUE(described.find("BuildID[") != std::string::npos &&
                described.find(", stripped") != std::string::npos)
        << described;
  }

  // Debian's policy as lintian knows it: no error and no warning.
  if (oracle::RunTool({"lintian", "--version"}).exit_code != 0)
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps package installs it), so "
                    "the package was not checked against Debian's policy";
  const oracle::ToolResult linted =
      oracle::RunTool({"lintian", "--fail-on", "error,warning", package});
  EXPECT_EQ(linted.exit_code, 0) << linted.out << linted.err;
}

// The maintainer is whoever packages, where Debian's own tools would name them.
TEST(Install, TheDebianPackagesMaintainerIsThePackagerNamedInTheEnvironment) {
  static const struct {
    std::vector<std::string> environment;
    const char* maintainer;
  } cases[] = {
      {{"DEBFULLNAME=Ada Lovelace", "DEBEMAIL=ada@example.org"}, "Ada Lovelace <ada@example.org>"},
      {{"-u DEBFULLNAME", "DEBEMAIL=Grace Hopper <grace@example.org>"},
       "Grace Hopper <grace@example.org>"},
      {{"-u DEBFULLNAME", "DEBEMAIL=grace@example.org"}, PACKAGE_MAINTAINER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.back());
    oracle::ScratchFolder scratch;
    // Only the control file is looked at: the binaries need not be stripped or looked into.
    const std::string package =
        MakePackage(scratch, c.environment,
                    {"CPACK_STRIP_FILES=OFF", "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF",
                     "CPACK_DEBIAN_COMPRESSION_TYPE=none"});
    if (package.empty()) continue;
    EXPECT_EQ(ControlField(package, "Maintainer"), c.maintainer);
  }
}

// The folders a binary's run path names, as readelf lists them; an empty entry is kept.
std::vector<std::string> RunPath(const std::string& binary) {
  const oracle::ToolResult dynamic = oracle::RunTool({"readelf", "-d", binary});
  EXPECT_EQ(dynamic.exit_code, 0) << binary << dynamic.err;
  const std::size_t start = dynamic.out.find("path: [");
  if (start == std::string::npos) return {};
  const std::size_t first = start + std::string("path: [").size();
  const std::string listed = dynamic.out.substr(first, dynamic.out.find(']', first) - first);
  std::vector<std::string> folders;
  for (std::size_t at = 0;;) {
    const std::size_t colon = listed.find(':', at);
    folders.push_back(listed.substr(at, colon - at));
    if (colon == std::string::npos) return folders;
    at = colon + 1;
  }
}

// The programs of the build tree look for their libraries where the installed ones do: an
// empty or relative folder in the run path would have a program load them from whatever
// folder it was started in.
TEST(Install, TheProgramsLookForLibrariesOnlyInTheirOwnFolders) {
  for (const std::string name : kPrograms)
    for (const std::string& folder : RunPath(BuildFolder() + "/" + name + "/" + name))
      EXPECT_TRUE(folder.starts_with('/') || folder.starts_with("$ORIGIN/"))
          << name << ": \"" << folder << "\"";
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
