// The disk changer headless: what the panel draws over the program's screen, what each key
// and click leaves in the drive, and the program's screen given back cell for cell.
#include "platform/host/disk_changer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using pc::BiosKey;
using pc::InputEvent;
using pc::MouseEvent;

void Tool(const std::vector<std::string>& argv) {
  const oracle::ToolResult result = oracle::RunTool(argv);
  ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.err;
}

InputEvent Key(std::uint8_t character, std::uint8_t scan_code = 0) {
  return InputEvent::Key(BiosKey{character, scan_code});
}
InputEvent Extended(std::uint8_t scan_code) { return Key(0, scan_code); }
InputEvent Click(MouseEvent::Kind kind, int column, int row) {
  return InputEvent::Mouse(MouseEvent{kind, column, row});
}

// A box of three 720K disks made by mtools: disk001.img labelled LETTERS with two files,
// disk002.img blank, disk003.img with one file of 5000 bytes; the highest is in the drive.
struct BoxOfDisks : ::testing::Test {
  oracle::ScratchFolder folder;
  std::string box = folder.File("A");

  BoxOfDisks() {
    std::filesystem::create_directories(box);
    oracle::WriteWholeFile(folder.File("letter"), "Dear Sir,\r\n");
    oracle::WriteWholeFile(folder.File("report"), std::string(5000, 'r'));
    Tool({"mformat", "-C", "-f", "720", "-v", "LETTERS", "-i", Image(1), "::"});
    Tool({"mcopy", "-i", Image(1), folder.File("letter"), "::ONE.TXT"});
    Tool({"mmd", "-i", Image(1), "::OLD"});
    Tool({"mcopy", "-i", Image(1), folder.File("letter"), "::OLD/TWO.TXT"});
    Tool({"mformat", "-C", "-f", "720", "-i", Image(2), "::"});
    Tool({"mformat", "-C", "-f", "720", "-i", Image(3), "::"});
    Tool({"mcopy", "-i", Image(3), folder.File("report"), "::REPORT.DOC"});
  }

  std::string Image(int number) const { return box + "/disk00" + std::to_string(number) + ".img"; }
};

std::string Row(const pc::VideoMemory& screen, int row, int first = 1, int last = 80) {
  return screen.RowText(row, first, last);
}

TEST_F(BoxOfDisks, ThePanelListsEveryDiskWithItsFactsAndMarksTheOneInTheDrive) {
  dos::ImageBoxDrive drive(box, dos::DiskSize::k720K);
  pc::VideoMemory screen;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      screen.At(column, row) = pc::Cell{'#', pc::MakeAttribute(2, 0)};
  const pc::VideoMemory program = screen;
  pc::DiskChanger panel(drive, 'A');
  panel.Draw(screen);
  EXPECT_EQ(panel.selected(), 2u) << "the bar starts on the disk in the drive";

  EXPECT_EQ(Row(screen, 3, 3, 78), "\xC9" + std::string(27, '\xCD') +
                                       " Disks of drive A: " + std::string(28, '\xCD') + "\xBB");
  EXPECT_EQ(Row(screen, 4, 4, 77),
            " In No.  Disk         Label         Size  Files    Used  Last change      ");
  EXPECT_EQ(Row(screen, 5, 4, 60), "      1  disk001.img  LETTERS       720K      2      3K  ");
  EXPECT_EQ(Row(screen, 6, 4, 60), "      2  disk002.img                720K      0      0K  ");
  EXPECT_EQ(Row(screen, 7, 4, 60), " A:   3  disk003.img                720K      1      5K  ");
  // The last change is the image file's, as the host tells it.
  const std::string changed = oracle::RunTool({"date", "-r", Image(3), "+%Y-%m-%d %H:%M"}).out;
  EXPECT_EQ(Row(screen, 7, 60, 77), " " + changed.substr(0, 16) + " ") << changed;
  for (const int column : {4, 10, 77})
    EXPECT_EQ(screen.At(column, 7).attribute, pc::MakeAttribute(0, 3)) << "the bar at " << column;
  EXPECT_EQ(screen.At(10, 5).attribute, pc::MakeAttribute(7, 1));
  EXPECT_EQ(Row(screen, 8, 3, 78), "\xC7" + std::string(74, '\xC4') + "\xB6");
  EXPECT_NE(Row(screen, 9).find("Enter Insert"), std::string::npos);
  EXPECT_NE(Row(screen, 9).find("E Eject"), std::string::npos);
  EXPECT_NE(Row(screen, 9).find("N New blank disk"), std::string::npos);
  EXPECT_NE(Row(screen, 9).find("Esc Close"), std::string::npos);
  EXPECT_EQ(Row(screen, 10, 3, 78), "\xC8" + std::string(74, '\xCD') + "\xBC");
  // Around the panel the program's screen shows through.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const bool inside = column >= 3 && column <= 78 && row >= 3 && row <= 10;
      if (!inside) {
        ASSERT_EQ(screen.At(column, row), program.At(column, row)) << column << "," << row;
      }
    }
}

TEST_F(BoxOfDisks, EachKeyAndClickLeavesTheDriveAsItSays) {
  const InputEvent up = Extended(pc::scan::kUp), enter = Key(13, pc::scan::kEnter);
  static const struct {
    const char* what;
    std::vector<InputEvent> events;
    int in_drive;  // 0: the drive is empty
  } cases[] = {
      {"Esc", {up, Key(27, pc::scan::kEscape)}, 3},
      {"the panel's own key again", {up, Extended(pc::scan::kShiftF11)}, 3},
      {"a right click", {up, Click(MouseEvent::Kind::RightPress, 40, 6)}, 3},
      {"a click beside the panel", {up, Click(MouseEvent::Kind::LeftPress, 1, 6)}, 3},
      {"Up Up Enter", {up, up, enter}, 1},
      {"Up past the first disk", {up, up, up, up, enter}, 1},
      {"Home Down Enter", {Extended(pc::scan::kHome), Extended(pc::scan::kDown), enter}, 2},
      {"End Enter", {up, Extended(pc::scan::kEnd), enter}, 3},
      {"a click on a disk", {Click(MouseEvent::Kind::LeftPress, 20, 5)}, 1},
      {"e", {Key('e')}, 0},
      {"a click on Eject", {Click(MouseEvent::Kind::LeftPress, 23, 9)}, 0},
      {"N", {up, Key('N')}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(box + "/in-drive.txt");
    std::filesystem::remove(Image(4));
    dos::ImageBoxDrive drive(box, dos::DiskSize::k720K);
    pc::DiskChanger panel(drive, 'A');
    std::size_t taken = 0;
    bool closed = false;
    while (!closed && taken < c.events.size()) closed = panel.Take(c.events[taken++]);
    EXPECT_TRUE(closed);
    EXPECT_EQ(taken, c.events.size());
    EXPECT_EQ(panel.failure(), "");
    EXPECT_EQ(drive.CurrentImage(), c.in_drive == 0 ? "" : Image(c.in_drive));
    // The choice holds for the next program that uses the box.
    EXPECT_EQ(dos::ImageBoxDrive(box, dos::DiskSize::k720K).CurrentImage(), drive.CurrentImage());
  }
  EXPECT_EQ(oracle::RunTool({"fsck.fat", "-n", Image(4)}).exit_code, 0);
}

// The runs that changed the disk in the drive are listed under the disks; U asks, and asks
// again when another program changed the disk since; Esc leaves the disk as it is.
TEST_F(BoxOfDisks, UPutsTheDiskBackAfterAskingTwiceWhenItWasChangedSince) {
  dos::undo::Keeper keeper(folder.File("undo"), {}, "KWIPE");
  keeper.Install();
  {
    dos::FatVolume volume(Image(3));
    dos::TreeStop stop;
    ASSERT_EQ(volume.RemoveTree(
                  {}, [](const dos::VolumePath&, std::size_t) {}, stop),
              dos::Error::kNone);
  }
  ASSERT_EQ(keeper.LetGoAll().size(), 1u);
  Tool({"mcopy", "-i", Image(3), folder.File("letter"), "::LATER.TXT"});
  const auto names = [&] { return oracle::RunTool({"mdir", "-i", Image(3), "-b", "::"}).out; };
  ASSERT_EQ(names(), "::/LATER.TXT\n");

  dos::ImageBoxDrive drive(box, dos::DiskSize::k720K);
  pc::DiskChanger panel(drive, 'A');
  pc::VideoMemory screen;
  panel.Draw(screen);
  EXPECT_EQ(Row(screen, 8, 4, 49), " Runs that changed disk003.img, newest first: ");
  EXPECT_EQ(Row(screen, 9, 4, 24), "    emptied by KWIPE ");
  EXPECT_EQ(Row(screen, 9, 30, 48), ", 1 file 0 folders ");
  EXPECT_EQ(Row(screen, 11, 67, 76), "U Put back");

  const InputEvent enter = Key(13, pc::scan::kEnter), esc = Key(27, pc::scan::kEscape);
  const auto keys_row = [&] {
    pc::VideoMemory shown;
    panel.Draw(shown);
    return Row(shown, 11, 5, 77);
  };
  EXPECT_FALSE(panel.Take(Key('u')));
  EXPECT_TRUE(keys_row().starts_with("Put the disk back as it was before KWIPE ")) << keys_row();
  EXPECT_FALSE(panel.Take(enter));
  EXPECT_EQ(keys_row(),
            "Changed since by something else: put back all the same? Enter yes, Esc no");
  EXPECT_FALSE(panel.Take(esc));
  EXPECT_EQ(names(), "::/LATER.TXT\n") << "Esc puts nothing back";
  EXPECT_TRUE(keys_row().starts_with("Enter Insert")) << keys_row();

  EXPECT_FALSE(panel.Take(Key('U')));
  EXPECT_FALSE(panel.Take(enter));
  EXPECT_TRUE(panel.Take(enter));
  EXPECT_EQ(panel.failure(), "");
  EXPECT_TRUE(panel.done().starts_with("A: disk003.img put back as it was before KWIPE "))
      << panel.done();
  EXPECT_EQ(names(), "::/REPORT.DOC\n");
  EXPECT_EQ(oracle::RunTool({"fsck.fat", "-n", Image(3)}).exit_code, 0);
}

TEST_F(BoxOfDisks, AnEjectedDriveIsEmptyForDosAndTheStatusLineUntilADiskGoesIn) {
  dos::ImageBoxDrive drive(box, dos::DiskSize::k720K);
  std::string why_not;
  ASSERT_TRUE(drive.Eject(why_not)) << why_not;
  EXPECT_EQ(drive.Describe(), "empty");
  std::unique_ptr<dos::Volume> volume;
  EXPECT_EQ(drive.Open(volume), dos::Error::kNotReady);
  // A state file naming no disk of the box (gone, or somewhere else) leaves the highest in.
  for (const char* named : {"disk009.img", "../A/disk001.img", "/etc/passwd"}) {
    oracle::WriteWholeFile(box + "/in-drive.txt", std::string(named) + "\n");
    EXPECT_EQ(drive.CurrentImage(), Image(3)) << named;
  }
  ASSERT_TRUE(drive.Eject(why_not));
  const std::vector<dos::DiskSlot> disks = drive.Disks();
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_TRUE(std::none_of(disks.begin(), disks.end(),
                           [](const dos::DiskSlot& disk) { return disk.in_drive; }));
  ASSERT_TRUE(drive.Insert(disks[1], why_not)) << why_not;
  EXPECT_EQ(drive.Describe(), "disk002.img 720K 0% used");
  ASSERT_EQ(drive.Open(volume), dos::Error::kNone);
}

// A box of more disks than the panel shows at once: the list scrolls with the bar, and a click
// takes the disk on the row clicked, wherever the list is.
TEST(ABoxOfManyDisks, TheListScrollsWithTheBarAndAClickTakesTheDiskShownOnItsRow) {
  oracle::ScratchFolder folder;
  for (int number = 1; number <= 20; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "/disk%03d.img", number);
    std::string error;
    ASSERT_TRUE(dos::FormatBlankImage(folder.path() + name, dos::DiskSize::k360K, error)) << error;
  }
  dos::ImageBoxDrive drive(folder.path(), dos::DiskSize::k360K);
  pc::DiskChanger panel(drive, 'B');
  // The first row shown and the row of the bar (5 is the first row of the list, 18 the last).
  auto shown = [&panel] {
    pc::VideoMemory screen;
    panel.Draw(screen);
    std::string rows = Row(screen, 5, 4, 20) + "|";
    for (int row = 5; row <= 18; ++row)
      if (screen.At(10, row).attribute == pc::MakeAttribute(0, 3)) rows += Row(screen, row, 4, 20);
    return rows;
  };
  EXPECT_EQ(shown(), "      7  disk007.| B:  20  disk020.");
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kPageUp)));
  EXPECT_EQ(shown(), "      6  disk006.|      6  disk006.");
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kUp)));
  EXPECT_EQ(shown(), "      5  disk005.|      5  disk005.");
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kPageDown)));
  EXPECT_EQ(shown(), "      6  disk006.|     19  disk019.");
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kHome)));
  EXPECT_EQ(shown(), "      1  disk001.|      1  disk001.");
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kEnd)));
  EXPECT_FALSE(panel.Take(Extended(pc::scan::kUp)));
  EXPECT_EQ(shown(), "      7  disk007.|     19  disk019.");
  EXPECT_TRUE(panel.Take(Click(MouseEvent::Kind::LeftPress, 30, 6)));
  EXPECT_EQ(drive.CurrentImage(), folder.path() + "/disk008.img");
}

// The panel opened by its key while a program waits for one: the program never sees the
// panel's keys, its video memory stays as it was, and the screen shown after is the program's.
struct PanelOverAProgram : BoxOfDisks, programs_test::ChildMachine {
  PanelOverAProgram() {
    system.SetDrive('A', std::make_unique<dos::ImageBoxDrive>(box, dos::DiskSize::k720K));
    machine.open_disk_changer = [this](char letter) {
      pc::RunDiskChanger(machine, system, letter);
    };
  }
};

TEST_F(PanelOverAProgram, ItsKeysNeverReachTheProgramAndTheProgramsScreenComesBackCellForCell) {
  front_end.PressExtended(pc::scan::kShiftF11);
  front_end.PressExtended(pc::scan::kUp);
  front_end.PressExtended(pc::scan::kUp);
  front_end.Type("\r");
  front_end.Type("k");
  pc::VideoMemory before;
  std::uint8_t key = 0;
  pc::RunProgram(machine, [&] {
    SetForeground(14);
    SetBackground(4);
    for (int row = 1; row <= 24; ++row) {
      MoveCursor(1, row);
      WriteText("The program's own row " + std::to_string(row));
    }
    before = pc::ThisMachine().video;
    key = GetKey();
  });
  EXPECT_EQ(key, 'k');
  EXPECT_TRUE(machine.video == before);
  EXPECT_TRUE(front_end.shown() == before);
  EXPECT_EQ(static_cast<dos::ImageBoxDrive*>(system.DriveFor('A'))->CurrentImage(), Image(1));
  EXPECT_EQ(front_end.status_line().rfind("A: disk001.img 720K 0% used", 0), 0u)
      << front_end.status_line();
}

TEST_F(PanelOverAProgram, ABreakInThePanelClosesItAndBreaksTheProgram) {
  front_end.PressExtended(0x1E);  // Alt+A
  front_end.PressBreak();
  const pc::RunResult result = pc::RunProgram(machine, [] { GetKey(); });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(static_cast<dos::ImageBoxDrive*>(system.DriveFor('A'))->CurrentImage(), Image(3));
}

// An image drive holds its one image: the panel lists it, takes it out (an empty drive for the
// program and the status line) and puts it back; a new blank disk it cannot make, and does not
// offer: N and a click where its key would stand do nothing.
struct PanelOverAnImageDrive : ::testing::Test, programs_test::ChildMachine {
  std::string image = AddImageDrive('B', dos::DiskSize::k360K);
  PanelOverAnImageDrive() {
    machine.open_disk_changer = [this](char letter) {
      pc::RunDiskChanger(machine, system, letter);
    };
  }
};

TEST_F(PanelOverAnImageDrive, TakesTheImageOutAndPutsItBackButMakesNoNewDisk) {
  pc::VideoMemory screen;
  pc::DiskChanger(*system.DriveFor('B'), 'B').Draw(screen);
  EXPECT_EQ(Row(screen, 5, 4, 60), " B:   1  B.img                      360K      0      0K  ");
  EXPECT_EQ(Row(screen, 6, 3, 78), "\xC7" + std::string(74, '\xC4') + "\xB6");
  EXPECT_EQ(Row(screen, 7, 4, 77).find("New blank disk"), std::string::npos) << Row(screen, 7);
  EXPECT_NE(Row(screen, 7).find("Esc Close"), std::string::npos) << Row(screen, 7);

  for (const char* keys : {"E", "\r", "N\x1b"}) {
    front_end.PressExtended(pc::scan::kShiftF12);
    if (std::string(keys) == "N\x1b") front_end.Mouse({pc::MouseEvent::Kind::LeftPress, 3 + 31, 7});
    front_end.Type(keys);
    front_end.Type("k");
  }
  struct Seen {
    std::int32_t total;
    std::string status;
  };
  std::vector<Seen> seen;
  pc::RunProgram(machine, [&] {
    for (int key = 0; key < 3; ++key) {
      GetKey();
      seen.push_back({TotalBytes(2), front_end.status_line()});
    }
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].total, -1);
  EXPECT_EQ(seen[0].status.rfind("B: empty", 0), 0u) << seen[0].status;
  EXPECT_EQ(seen[1].total, 362496);
  EXPECT_EQ(seen[1].status.rfind("B: B.img 360K 0% used", 0), 0u) << seen[1].status;
  EXPECT_EQ(seen[2].total, 362496);
  EXPECT_EQ(seen[2].status.rfind("B: B.img 360K 0% used", 0), 0u) << seen[2].status;
}

}  // namespace
