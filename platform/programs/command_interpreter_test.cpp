#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/programs/child_machine_test_support.h"

namespace {

using programs_test::ChildMachine;

struct Interpreter : ::testing::Test {
  ChildMachine pc;
  std::string outside;  // a host file beside drive C:'s folder
  void SetUp() override {
    outside = pc.scratch.File("outside.txt");
    oracle::WriteWholeFile(outside, "outside");
    ASSERT_EQ(pc.Write('C', {"KEEP.TXT"}, "keep"), dos::Error::kNone);
  }
  // The host names in drive C:'s folder.
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pc.Folder('C')))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Interpreter, NothingTypedInATailReachesOutsideTheDrivesOrRunsAHostCommand) {
  const std::string made = pc.scratch.File("made");
  static const struct {
    const char* tail;
    const char* screen;
  } cases[] = {
      {"/C DIR A:\\X > C:\\..\\..\\etc\\passwd", "Path not found"},
      {"/C DIR > ..\\..\\outside.txt", nullptr},
      {"/C DIR C:\\ | touch MADE", "Bad command or file name"},
      {"/C DIR C:\\ && touch MADE", "Too many parameters - &&"},
      {"/C DIR $(touch MADE)", "Too many parameters - MADE)"},
      {"/C DIR `touch MADE`", "Too many parameters - MADE`"},
      {"/C touch MADE", "Bad command or file name"},
      {"/C COPY KEEP.TXT MADE;touch", "Too many parameters - touch"},
      {"/C DIR > /tmp/x", "Path not found"},
      {"/C DIR > PRN", "Path not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pc.Clear();
    pc.Command(c.tail);
    if (c.screen != nullptr) {
      EXPECT_EQ(pc.Screen(), (std::vector<std::string>{c.screen}));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(oracle::ReadWholeFile(outside), "outside");
    EXPECT_EQ(pc.Read('C', {"KEEP.TXT"}), "keep");
  }
  // "..\..\outside.txt" stays at C:'s root: C:\OUTSIDE.TXT, inside the drive.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"KEEP.TXT", "OUTSIDE.TXT"}));
}

TEST_F(Interpreter, ARedirectionThatCannotBeMadeStopsTheCommand) {
  pc.system.SetDrive('A', dos::MakeEmptyDrive());
  static const struct {
    const char* tail;
    const char* screen;
  } cases[] = {
      {"/C COPY KEEP.TXT NEW.TXT > Q:\\OUT", "Invalid drive specification"},
      {"/C COPY KEEP.TXT NEW.TXT > A:\\OUT", "Drive not ready"},
      {"/C COPY KEEP.TXT NEW.TXT > NODIR\\OUT", "Path not found"},
      {"/C COPY KEEP.TXT NEW.TXT > KEEP.TXT\\OUT", "Path not found"},
      {"/C COPY KEEP.TXT NEW.TXT < NOFILE", "File not found"},
      {"/C COPY KEEP.TXT NEW.TXT >", "Syntax error"},
      {"/C COPY KEEP.TXT NEW.TXT > ", "Syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pc.Clear();
    EXPECT_EQ(pc.Command(c.tail), 1);
    EXPECT_EQ(pc.Screen(), (std::vector<std::string>{c.screen}));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"KEEP.TXT"}));
  }
}

TEST_F(Interpreter, OutputIsEmptiedOrAppendedAndDevicesAreNoFiles) {
  ASSERT_EQ(pc.Write('C', {"LOG.TXT"}, "old\r\n"), dos::Error::kNone);
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT A.TXT >> LOG.TXT"), 0);
  EXPECT_EQ(pc.Read('C', {"LOG.TXT"}), "old\r\n        1 File(s) copied\r\n");
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT B.TXT > LOG.TXT"), 0);
  EXPECT_EQ(pc.Read('C', {"LOG.TXT"}), "        1 File(s) copied\r\n");
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT C.TXT >> NEW.LOG"), 0);
  EXPECT_EQ(pc.Read('C', {"NEW.LOG"}), "        1 File(s) copied\r\n");
  // A failing command still empties its output file first.
  EXPECT_EQ(pc.Command("/C COPY NONE.TXT D.TXT > LOG.TXT"), 1);
  EXPECT_EQ(pc.Read('C', {"LOG.TXT"}), "        0 File(s) copied\r\n");
  EXPECT_TRUE(pc.Screen() == std::vector<std::string>{"File not found"});

  pc.Clear();
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT E.TXT > nul"), 0);
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT F.TXT > C:\\NUL.TXT"), 0);
  EXPECT_TRUE(pc.Screen().empty());
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT G.TXT > CON"), 0);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"        1 File(s) copied"}));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "E.TXT", "F.TXT",
                                                     "G.TXT", "KEEP.TXT", "LOG.TXT", "NEW.LOG"}));
}

// DOS empties a redirection target before the command runs. A target left as it stood
// until the command looks is emptied before the command reads it, lists its directory, or
// writes on its drive (whose free space the old bytes would take).
TEST_F(Interpreter, ACommandThatLooksAtItsRedirectionTargetFindsItEmptied) {
  pc.AddImageDrive('A', dos::DiskSize::k360K);
  ASSERT_EQ(pc.Write('C', {"LIST.TXT"}, "old listing"), dos::Error::kNone);
  EXPECT_EQ(pc.Command("/C COPY LIST.TXT A:\\ > LIST.TXT"), 0);
  EXPECT_EQ(pc.Read('A', {"LIST.TXT"}), "");
  EXPECT_EQ(pc.Read('C', {"LIST.TXT"}), "        1 File(s) copied\r\n");

  EXPECT_EQ(pc.Command("/C DIR LIST.TXT > LIST.TXT"), 0);
  const std::string listing = pc.Read('C', {"LIST.TXT"});
  EXPECT_NE(listing.find("LIST     TXT        0 "), std::string::npos) << listing;

  ASSERT_EQ(pc.Write('A', {"LOG"}, std::string(200000, 'o')), dos::Error::kNone);
  ASSERT_EQ(pc.Write('C', {"BIG.DAT"}, std::string(200000, 'b')), dos::Error::kNone);
  EXPECT_EQ(pc.Command("/C COPY C:\\BIG.DAT A:\\ > A:\\LOG"), 0);
  EXPECT_EQ(pc.Read('A', {"BIG.DAT"}), std::string(200000, 'b'));
  EXPECT_EQ(pc.Read('A', {"LOG"}), "        1 File(s) copied\r\n");
}

// DOS writes a redirection target where it stands. A file that is a link, or has another
// name outside the drive, is replaced by a file of the drive instead: what it leads to
// never changes.
TEST_F(Interpreter, ARedirectionTargetIsWrittenInPlaceButNeverThroughALink) {
  const std::string null = pc.Folder('C') + "/NULL";
  static const struct {
    const char* kind;
    bool in_place;
  } cases[] = {{"plain", true}, {"symbolic link", false}, {"hard link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::filesystem::remove(null);
    const std::string kind = c.kind;
    if (kind == "plain") oracle::WriteWholeFile(null, "old output");
    if (kind == "symbolic link") std::filesystem::create_symlink(outside, null);
    if (kind == "hard link") std::filesystem::create_hard_link(outside, null);
    struct stat before {};
    ASSERT_EQ(::lstat(null.c_str(), &before), 0);
    EXPECT_EQ(pc.Command("/C COPY KEEP.TXT A.TXT > NULL"), 0);
    EXPECT_EQ(oracle::ReadWholeFile(null), "        1 File(s) copied\r\n");
    EXPECT_EQ(oracle::ReadWholeFile(outside), "outside");
    struct stat after {};
    ASSERT_EQ(::lstat(null.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"A.TXT", "KEEP.TXT", "NULL"}));
  }
  // A target that may not be written stops the command before it runs.
  ::chmod(null.c_str(), 0444);
  EXPECT_EQ(pc.Command("/C COPY KEEP.TXT B.TXT > NULL"), 1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"File creation error"}));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"A.TXT", "KEEP.TXT", "NULL"}));
}

TEST_F(Interpreter, WithoutASlashCThereIsNothingToRunAndUnknownCommandsAreRefused) {
  EXPECT_EQ(pc.Command(""), 0);
  EXPECT_EQ(pc.Command("DIR > X"), 0);
  EXPECT_TRUE(pc.Screen().empty());
  EXPECT_EQ(pc.Command(" /c   "), 0);
  EXPECT_EQ(pc.Command("/C DEL KEEP.TXT"), 1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"Bad command or file name"}));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"KEEP.TXT"}));
  // Lower case, DOS's own leading blank, and a switch run into the command all work.
  pc.Clear();
  EXPECT_EQ(pc.Command(" /c copy keep.txt x.txt"), 0);
  EXPECT_EQ(pc.Command("/CDIR/W"), 1);
  EXPECT_EQ(pc.Screen(),
            (std::vector<std::string>{"        1 File(s) copied", "Invalid switch - /W"}));
}

// VERIFY tells DOS's flag, starting from the drives' defaults (image files and folders are
// not verified); ON and OFF set it for every drive, also for the runs that come after.
TEST_F(Interpreter, VerifyTellsAndSetsTheFlagOfEveryDrive) {
  pc.AddImageDrive('A', dos::DiskSize::k720K);
  static const struct {
    const char* tail;
    const char* screen;
    bool verifies;
  } cases[] = {
      {"/C VERIFY", "VERIFY is off", false},
      {"/C verify on", nullptr, true},
      {"/C VERIFY", "VERIFY is on", true},
      {"/C VERIFY OFF", nullptr, false},
      {"/C VERIFY", "VERIFY is off", false},
      {"/C VERIFY YES", "Must specify ON or OFF", false},
      {"/C VERIFY ON OFF", "Must specify ON or OFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pc.Clear();
    pc.Command(c.tail);
    EXPECT_EQ(pc.Screen(), c.screen == nullptr ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.screen});
    EXPECT_EQ(pc.system.DriveFor('A')->Verifies(), c.verifies);
    EXPECT_FALSE(pc.system.DriveFor('C')->Verifies());
  }
  pc.Command("/C VERIFY ON > FLAG.TXT");
  pc.Command("/C VERIFY > FLAG.TXT");
  EXPECT_EQ(pc.Read('C', {"FLAG.TXT"}), "VERIFY is on\r\n");
}

}  // namespace
