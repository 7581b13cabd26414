/*
 * Runs KILLDIR and ATTRIB as child programs on a headless PC and checks what they leave behind.
 * The results are seen from several sides: the exit code and screen rows inside the machine, and
 * the disk image as mtools and fsck read it from the host. ToolMadeDisk gives its tests a fresh
 * disk filled by outside tools, so the programs meet directory entries that the project's own code
 * did not write. The remaining tests build their own machines for folder drives, a very deep tree
 * and bad parameters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/fat_test_support.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/nested_directories.h"

namespace {

using dos::fat_test::FsckClean;
using dos::fat_test::Mtools;
using programs_test::ChildMachine;
using programs_test::HostLines;

// A 720K disk made and filled by mtools: a label, files with every attribute, nested
// directories, and long-name entries.
struct ToolMadeDisk : ::testing::Test {
  ChildMachine pc;
  std::string image;
  void SetUp() override {
    image = pc.scratch.File("A.img");
    // With -C mkfs.fat creates the image file itself, its size counted in blocks of 1024 bytes. A
    // failed ASSERT here keeps the test body from running on a missing disk.
    ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, "720"}).exit_code, 0);
    pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
    const std::string host = pc.scratch.File("content");
    oracle::WriteWholeFile(host, std::string(3000, 'c'));
    Mtools("mlabel", image, {"::KEEPME"});
    // Parents come before their children, as mmd makes a directory only inside one that exists.
    for (const char* directory : {"::SUB", "::SUB/DEEP", "::SUB/DEEP/DEEPER", "::HIDDIR"})
      Mtools("mmd", image, {directory});
    for (const char* file : {"::PLAIN.TXT", "::RO.TXT", "::HID.TXT", "::SYS.TXT", "::ALL.TXT",
                             "::SUB/RO.TXT", "::SUB/DEEP/DEEPER/X.DAT", "::HIDDIR/Y.DAT",
                             "::A long file name.txt", "::SUB/Another long name.document"})
      Mtools("mcopy", image, {host, file});
    // The attributes are set last, once the directories have been filled. Between them the entries
    // cover read-only alone, read-only with hidden or system, the three together, a read-only
    // directory and a hidden one.
    Mtools("mattrib", image, {"+r", "::RO.TXT"});
    Mtools("mattrib", image, {"+r", "::SUB/RO.TXT"});
    Mtools("mattrib", image, {"+h", "+r", "::HID.TXT"});
    Mtools("mattrib", image, {"+s", "+r", "::SYS.TXT"});
    Mtools("mattrib", image, {"+r", "+h", "+s", "::ALL.TXT"});
    Mtools("mattrib", image, {"+r", "::SUB/DEEP"});
    Mtools("mattrib", image, {"+h", "::HIDDIR"});
    // The disk must be clean before a program touches it, so that a later fsck complaint can be
    // put down to that program.
    ASSERT_TRUE(FsckClean(image));
  }
  // mattrib's flags of a file: "A  R", "A HR", ...
  std::string Flags(const std::string& file) {
    // Skips mattrib's two leading columns and keeps the six flag columns. In the result the
    // archive flag is at index 0, system at 3, hidden at 4 and read-only at 5, so a hidden
    // read-only file gives "A   HR". Output shorter than two characters makes substr throw.
    const std::string line = Mtools("mattrib", image, {file});
    return line.substr(2, 6);
  }
};

TEST_F(ToolMadeDisk, KilldirRemovesEverythingButTheLabelAndFsckFindsTheDiskClean) {
  EXPECT_EQ(pc.Run("C:\\sys\\killdir.exe", "A:"), 0);
  // The -a switch makes mdir list hidden entries too, so empty output means that those are gone as
  // well.
  EXPECT_EQ(Mtools("mdir", image, {"-a", "-b", "::"}), "");
  // Searching backwards from position 0 can match only at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(Mtools("mlabel", image, {"-s", "::"}).rfind(" Volume label is KEEPME", 0), 0u);
  EXPECT_TRUE(FsckClean(image));
  // Sorted because this test asks only which paths were shown; the next one checks their order.
  // The expected list must therefore stay in byte order. Long-named files appear under their short
  // aliases.
  std::vector<std::string> shown = pc.Screen();
  std::sort(shown.begin(), shown.end());
  const std::vector<std::string> removed = {"A:\\ALL.TXT",
                                            "A:\\ALONGF~1.TXT",
                                            "A:\\HID.TXT",
                                            "A:\\HIDDIR",
                                            "A:\\HIDDIR\\Y.DAT",
                                            "A:\\PLAIN.TXT",
                                            "A:\\RO.TXT",
                                            "A:\\SUB",
                                            "A:\\SUB\\ANOTHE~1.DOC",
                                            "A:\\SUB\\DEEP",
                                            "A:\\SUB\\DEEP\\DEEPER",
                                            "A:\\SUB\\DEEP\\DEEPER\\X.DAT",
                                            "A:\\SUB\\RO.TXT",
                                            "A:\\SYS.TXT"};
  EXPECT_EQ(shown, removed);
}

TEST_F(ToolMadeDisk, KilldirWritesAsItGoesDeepestFirst) {
  EXPECT_EQ(pc.Run("C:\\SYS\\KILLDIR.EXE", "a:\\"), 0);
  const std::vector<std::string> shown = pc.Screen();
  // A name that was not shown gets the index shown.size(), which is less than no other index, so a
  // missing path on the left of EXPECT_LT fails the check.
  const auto at = [&](const std::string& name) {
    return std::find(shown.begin(), shown.end(), name) - shown.begin();
  };
  EXPECT_LT(at("A:\\SUB\\DEEP\\DEEPER\\X.DAT"), at("A:\\SUB\\DEEP\\DEEPER"));
  EXPECT_LT(at("A:\\SUB\\DEEP\\DEEPER"), at("A:\\SUB\\DEEP"));
  EXPECT_LT(at("A:\\SUB\\DEEP"), at("A:\\SUB"));
}

TEST_F(ToolMadeDisk, AttribChangesTheMatchingPlainFilesOnly) {
  // KWIPE's tail: the drive's current directory, no /S.
  EXPECT_EQ(pc.Run("C:\\SYS\\ATTRIB.EXE", "A:*.* -R"), 0);
  // ATTRIB writes a listing only when no bit is to be set or cleared, so a successful change
  // leaves the screen blank.
  EXPECT_TRUE(pc.Screen().empty());
  EXPECT_EQ(Flags("::RO.TXT"), "A     ");
  EXPECT_EQ(Flags("::PLAIN.TXT"), "A     ");
  // Hidden and system files match *.* but keep their read-only bit, and so does the file in SUB,
  // since /S was not given.
  EXPECT_EQ(Flags("::HID.TXT"), "A   HR");
  EXPECT_EQ(Flags("::SYS.TXT"), "A  S R");
  EXPECT_EQ(Flags("::ALL.TXT"), "A  SHR");
  EXPECT_EQ(Flags("::SUB/RO.TXT"), "A    R");
  EXPECT_EQ(HostLines(Mtools("mattrib", image, {"::SUB"}))[0].substr(2, 6), "      ");

  // The switches before or after the name, and /S for the directories below.
  EXPECT_EQ(pc.Run("C:\\SYS\\ATTRIB.EXE", "+r -a A:\\SUB\\*.TXT"), 0);
  // The file went from "A    R" to this: +r left the bit that was already set, and -a took the
  // archive bit away.
  EXPECT_EQ(Flags("::SUB/RO.TXT"), "     R");
  // The root holds no .DAT file, so success here depends on matches counted in the directories
  // below. The read-only directory DEEP is still walked through.
  EXPECT_EQ(pc.Run("C:\\SYS\\ATTRIB.EXE", "A:\\*.DAT /S +R"), 0);
  EXPECT_EQ(Flags("::SUB/DEEP/DEEPER/X.DAT"), "A    R");
  EXPECT_EQ(Flags("::HIDDIR/Y.DAT"), "A     ");  // a hidden directory is not searched
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(ToolMadeDisk, AttribWithoutChangesListsTheFiles) {
  // The specification below has no backslash after the drive, so it is resolved against the
  // current directory set here. The files appear in the order the volume lists them, and the
  // directory DEEP is left out.
  ASSERT_EQ(pc.system.ChangeDirectory("A:\\SUB"), dos::Error::kNone);
  EXPECT_EQ(pc.Run("C:\\SYS\\ATTRIB.EXE", "A:*.*"), 0);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"A    R     A:\\SUB\\RO.TXT",
                                                   "A          A:\\SUB\\ANOTHE~1.DOC"}));
}

// On a folder drive and on an image alike, every path is shown whole once it is gone, each
// directory after what it held, whatever the depth the walk comes back up from.
TEST(KilldirPaths, EveryRemovedPathIsShownWholeOnEveryKindOfDrive) {
  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "folder");
    ChildMachine pc;
    if (image) {
      pc.AddImageDrive('B', dos::DiskSize::k720K);
    } else {
      pc.AddFolderDrive('B');
    }
    // The walk must come back up from THREE to ONE before it can enter SIDE, which shows whether
    // the path is cut back properly. OTHER stays empty, to cover a directory with nothing to
    // remove first.
    for (const dos::VolumePath& directory : std::vector<dos::VolumePath>{
             {"ONE"}, {"ONE", "TWO"}, {"ONE", "TWO", "THREE"}, {"ONE", "SIDE"}, {"OTHER"}})
      ASSERT_EQ(pc.MakeDirectory('B', directory), dos::Error::kNone);
    for (const dos::VolumePath& file :
         std::vector<dos::VolumePath>{{"ONE", "TWO", "THREE", "DEEP.TXT"},
                                      {"ONE", "AFTER.TXT"},
                                      {"ONE", "SIDE", "S.TXT"},
                                      {"TOP.TXT"}})
      ASSERT_EQ(pc.Write('B', file, "x"), dos::Error::kNone);
    EXPECT_EQ(pc.Run("C:\\sys\\killdir.exe", "B:"), 0);
    // Not const, because the rows are sorted in place further down; the order checks have to come
    // before that.
    std::vector<std::string> shown = pc.Screen();
    const auto at = [&](const std::string& name) {
      return std::find(shown.begin(), shown.end(), name) - shown.begin();
    };
    EXPECT_LT(at("B:\\ONE\\TWO\\THREE\\DEEP.TXT"), at("B:\\ONE\\TWO\\THREE"));
    EXPECT_LT(at("B:\\ONE\\TWO\\THREE"), at("B:\\ONE\\TWO"));
    EXPECT_LT(at("B:\\ONE\\SIDE\\S.TXT"), at("B:\\ONE\\SIDE"));
    EXPECT_LT(at("B:\\ONE\\TWO"), at("B:\\ONE"));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown,
              (std::vector<std::string>{"B:\\ONE", "B:\\ONE\\AFTER.TXT", "B:\\ONE\\SIDE",
                                        "B:\\ONE\\SIDE\\S.TXT", "B:\\ONE\\TWO",
                                        "B:\\ONE\\TWO\\THREE", "B:\\ONE\\TWO\\THREE\\DEEP.TXT",
                                        "B:\\OTHER", "B:\\TOP.TXT"}));
    EXPECT_FALSE(pc.Exists('B', {"ONE"}));
    EXPECT_FALSE(pc.Exists('B', {"TOP.TXT"}));
  }
}

// However deep the tree, KILLDIR walks it without recursing and without walking each path
// again from the root: 2000 nested directories on a 1.44M disk, the deepest gone first.
TEST(KilldirDeepTree, TwoThousandNestedDirectoriesGoAndFsckFindsTheDiskClean) {
  ChildMachine pc;
  const std::string image = pc.scratch.File("A.img");
  ASSERT_TRUE(oracle::MakeNestedDirectories(image, 12, 1440, 2000));
  ASSERT_TRUE(FsckClean(image));
  pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
  EXPECT_EQ(pc.Run("C:\\sys\\killdir.exe", "A:"), 0);
  EXPECT_EQ(Mtools("mdir", image, {"-a", "-b", "::"}), "");
  EXPECT_TRUE(FsckClean(image));
  const std::vector<std::string> shown = pc.Screen();
  // Guards the call to back(), which is undefined on an empty vector. Only the last row is
  // compared, since the paths of 2000 directories cannot fit on the screen; it names the outermost
  // directory, which can go only after everything inside it.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "A:\\D");
}

TEST(ChildProgramFailures, AttribAndKilldirSayWhatIsWrongAndLeaveTheDiskAlone) {
  ChildMachine pc;
  // Drive B: exists but holds no disk, while Q: is never set up, so the two give different
  // messages.
  pc.system.SetDrive('B', dos::MakeEmptyDrive());
  const std::string image = pc.AddImageDrive('A', dos::DiskSize::k720K);
  ASSERT_EQ(pc.Write('A', {"KEEP.TXT"}, "keep"), dos::Error::kNone);
  // ATTRIB's parameter errors are found before a volume is opened. A pattern that matches nothing,
  // such as *.XYZ, is reported only after the walk has counted zero files.
  static const struct {
    const char* program;
    const char* tail;
    const char* message;
  } cases[] = {
      {"C:\\SYS\\KILLDIR.EXE", "B:", "Drive B: is not ready"},
      {"C:\\SYS\\KILLDIR.EXE", "Q:", "Invalid drive specification"},
      {"C:\\SYS\\KILLDIR.EXE", "", "Syntax: KILLDIR d:"},
      {"C:\\SYS\\KILLDIR.EXE", "A:\\KEEP.TXT", "Syntax: KILLDIR d:"},
      {"C:\\SYS\\KILLDIR.EXE", "A: B:", "Syntax: KILLDIR d:"},
      {"C:\\SYS\\ATTRIB.EXE", "B:*.* -R", "Drive not ready"},
      {"C:\\SYS\\ATTRIB.EXE", "A:*.XYZ -R", "File not found"},
      {"C:\\SYS\\ATTRIB.EXE", "A:\\NODIR\\*.* -R", "Path not found"},
      {"C:\\SYS\\ATTRIB.EXE", "-R", "Required parameter missing"},
      {"C:\\SYS\\ATTRIB.EXE", "A:*.* +H", "Invalid parameter - +H"},
      {"C:\\SYS\\ATTRIB.EXE", "A:*.* /X", "Invalid parameter - /X"},
      {"C:\\SYS\\ATTRIB.EXE", "A:*.* B:*.*", "Too many parameters - B:*.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.tail);
    // Without a blank screen the rows of the previous case would still be there, and the
    // comparison with a single message would fail.
    pc.Clear();
    EXPECT_EQ(pc.Run(c.program, c.tail), 1);
    EXPECT_EQ(pc.Screen(), (std::vector<std::string>{c.message}));
    // Read gives an empty string for a file it cannot read, so this catches a deleted file as well
    // as a changed one.
    EXPECT_EQ(pc.Read('A', {"KEEP.TXT"}), "keep");
  }
  EXPECT_TRUE(FsckClean(image));
}

}  // namespace
