// SPANIX, KWIPE and Tallier in a pseudo-terminal with drive A: on the floppy rig, whose disks
// fail as old floppies do: a bad sector, a disk that keeps its old bytes, a disk pulled out in
// the middle of a copy, a root directory that cannot be read. Afterwards every file is on some
// disk byte for byte (mtools), each label lists exactly what its disk holds, and fsck.fat
// finds the disks that did not fail clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/floppy_rig/floppy_rig.h"
#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using floppy_rig::FloppyRig;
using harness::Key;
using harness::Terminal;

const std::string kRequest =
    "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]";
const std::string kAllCopied = "All specified files have been copied to Drive A: - hit [Enter]";
// Messages that wait for Enter and need nothing else.
const std::vector<std::string> kAcknowledged = {"failed copying", "cannot be read", "is NOT empty",
                                                "is not ready", "Could not copy"};

// The names on each label of the printer file, by disk number: the label's header ends in
// "Disk No. N", its names stand in the rows after the rule under it.
std::map<int, std::set<std::string>> LabelNames(const std::string& printed) {
  std::map<int, std::set<std::string>> labels;
  const std::regex header("Disk No\\. ([0-9]+)\r\n[\xCD]+\r\n");
  const std::regex name("[A-Z0-9_]{1,8}\\.[A-Z0-9]{1,3}");
  auto headers = std::sregex_iterator(printed.begin(), printed.end(), header);
  for (auto at = headers; at != std::sregex_iterator(); ++at) {
    const auto begin = at->suffix().first;
    auto next = std::next(at);
    const auto end = next == std::sregex_iterator() ? printed.end() : (*next)[0].first;
    std::set<std::string>& names = labels[std::stoi((*at)[1])];
    for (auto found = std::sregex_iterator(begin, end, name); found != std::sregex_iterator();
         ++found)
      names.insert(found->str());
  }
  return labels;
}

// The files in the root of a disk, by mdir's bare listing.
std::set<std::string> FilesOn(const std::string& image) {
  std::set<std::string> names;
  const oracle::ToolResult listing = oracle::RunTool({"mdir", "-i", image, "-b", "::"});
  std::size_t start = 0;
  for (std::size_t end; (end = listing.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = listing.out.substr(start, end - start);
    if (line.starts_with("::/")) names.insert(line.substr(3));
  }
  return names;
}

// The text of the message row, without the frame (box characters) and the blanks around it.
std::string MessageOf(const std::string& row) {
  auto framing = [](char c) { return c == ' ' || (static_cast<unsigned char>(c) & 0x80) != 0; };
  std::size_t first = 0, last = row.size();
  while (first < last && framing(row[first])) ++first;
  while (last > first && framing(row[last - 1])) --last;
  return row.substr(first, last - first);
}

// A PC whose drive A: is the rig's, C: a folder of files to copy, LPT1 a file.
struct FailingDiskMachine {
  oracle::ScratchFolder home;
  std::unique_ptr<FloppyRig> rig;
  std::map<std::string, std::string> sources;  // name -> bytes

  void Start() {
    rig = std::make_unique<FloppyRig>();
    ASSERT_TRUE(rig->running()) << rig->error();
    std::filesystem::create_directories(home.File("work"));
  }

  // Files F1.TXT ... of `size` bytes each, every one different.
  void Sources(int count, std::size_t size) {
    for (int number = 1; number <= count; ++number) {
      std::string bytes(size, '\0');
      for (std::size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<char>((at * 7 + number * 13 + at / 509) % 251);
      const std::string name = "F" + std::to_string(number) + ".TXT";
      sources[name] = bytes;
      oracle::WriteWholeFile(home.File("work/" + name), bytes);
    }
  }

  // Blank 360K disks d1.img ... made by mkfs.fat: the FATs in sectors 1 to 4, the root in 5
  // to 11, the data from sector 12 on, two sectors a cluster.
  void Disks(int count) {
    for (int number = 1; number <= count; ++number) {
      const oracle::ToolResult made = oracle::RunTool(
          {"mkfs.fat", "-C", rig->Disk("d" + std::to_string(number) + ".img"), "360"});
      ASSERT_EQ(made.exit_code, 0) << made.err;
    }
  }

  harness::Options Machine() {
    oracle::WriteWholeFile(home.File("machine.ini"), "[drives]\nC = folder work\nA = image " +
                                                         rig->device() +
                                                         "\n[printer]\nLPT1 = file labels.prn\n");
    harness::Options options;
    options.environment = {{"FLOPPYKIT_MACHINE", home.File("machine.ini")}};
    options.working_directory = home.File("work");
    return options;
  }

  // Runs SPANIX over *.TXT, putting the disks in one after the other whenever it asks for
  // one, and answering every other message with Enter, to the end of the run.
  void CopyOnto(const std::vector<std::string>& disks) {
    std::string error;
    ASSERT_TRUE(rig->Insert(disks.front(), &error)) << error;
    Terminal terminal("spanix/spanix", Machine());
    ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
    terminal.Type("*.txt\r\rc\r");
    std::size_t next = 0;
    std::string answered;  // the message row and the counters when Enter was last pressed
    for (int step = 0; step < 100; ++step) {
      std::string message, signature;
      ASSERT_TRUE(terminal.WaitFor([&] {
        message = terminal.RowText(22);
        signature = message + "|" + terminal.RowText(19);
        if (signature == answered) return false;
        if (message.find(kRequest) != std::string::npos ||
            message.find("NOT copied") != std::string::npos ||
            message.find(kAllCopied) != std::string::npos)
          return true;
        for (const std::string& text : kAcknowledged)
          if (message.find(text) != std::string::npos) return true;
        return false;
      })) << terminal.ScreenText();
      if (message.find(kRequest) != std::string::npos) {
        ASSERT_LT(next, disks.size()) << "more disks asked for than the test has";
        if (next > 0) {
          ASSERT_TRUE(rig->Insert(disks[next], &error)) << error;
        }
        ++next;
      }
      messages.push_back(MessageOf(message));
      answered = signature;
      terminal.Press(Key::kEnter);
      if (message.find(kAllCopied) != std::string::npos ||
          message.find("NOT copied") != std::string::npos)
        break;
    }
    EXPECT_EQ(terminal.WaitForExit(), 0);
    screen = terminal.ScreenText();
    for (const std::string& message : messages) screen += "answered: " + message + "\n";
    ASSERT_TRUE(rig->Eject());
  }

  // Each label lists exactly the files of its disk; every file is on a disk, whole; the disks
  // that did not fail are clean.
  void ExpectLabelsAndDisks(const std::map<int, std::string>& disk_of_label,
                            const std::set<std::string>& failed) {
    const auto labels = LabelNames(oracle::ReadWholeFile(home.File("labels.prn")));
    std::set<std::string> copied;
    ASSERT_EQ(labels.size(), disk_of_label.size());
    for (const auto& [number, disk] : disk_of_label) {
      const std::string image = rig->Disk(disk);
      EXPECT_EQ(labels.at(number), FilesOn(image)) << "label " << number << ", " << disk;
      for (const std::string& name : FilesOn(image)) {
        EXPECT_EQ(oracle::RunTool({"mtype", "-i", image, "::" + name}).out, sources.at(name))
            << name << " on " << disk;
        copied.insert(name);
      }
      if (!failed.contains(disk)) {
        const oracle::ToolResult checked = oracle::RunTool({"fsck.fat", "-n", image});
        EXPECT_EQ(checked.exit_code, 0) << disk << ": " << checked.out;
      }
    }
    std::set<std::string> all;
    for (const auto& [name, bytes] : sources) all.insert(name);
    EXPECT_EQ(copied, all);
  }

  std::vector<std::string> messages;  // every message answered, in order
  std::string screen;
};

// Three files of 100 000 bytes fill a 360K disk.
constexpr std::size_t kFileBytes = 100000;

struct FailingDiskCase {
  const char* what;
  const char* fault;  // told to the rig before the run
  int files;
  std::vector<std::string> disks;  // put in one after the other
  const char* message;             // how SPANIX tells the failure
  std::map<int, std::string> disk_of_label;
  std::set<std::string> failed;          // the disks that failed
  std::set<std::string> left_on_failed;  // what the failed disk still holds
  const char* host_line;                 // told after the screen
};

TEST(SpanixOnAFailingDisk, EveryFileEndsOnADiskAndEachLabelListsExactlyItsDisk) {
  if (const std::string why = FloppyRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const FailingDiskCase cases[] = {
      // F5, the second file on d2, would take sectors 208 to 403.
      {"a bad sector in the data area of the second disk",
       "fail d2.img 300 write",
       8,
       {"d1.img", "d2.img", "d3.img", "d4.img"},
       "The disk in Drive A: failed copying F5.TXT - hit [Enter]",
       {{1, "d1.img"}, {2, "d2.img"}, {3, "d3.img"}, {4, "d4.img"}},
       {"d2.img"},
       {"F4.TXT"},
       "cannot write: Input/output error"},
      {"a disk that keeps its old bytes, found by verify",
       "lose d2.img 0-719",
       5,
       {"d1.img", "d2.img", "d3.img"},
       "The disk in Drive A: failed copying F4.TXT - hit [Enter]",
       {{1, "d1.img"}, {2, "d2.img"}, {3, "d3.img"}},
       {"d2.img"},
       {},
       "cannot write: a write read back other bytes"},
      // F4's data reaches d2; then the disk is out, before its FAT and entry.
      {"the disk pulled out in the middle of a copy",
       "pull d2.img after 1",
       5,
       {"d1.img", "d2.img", "d3.img"},
       "The disk in Drive A: failed copying F4.TXT - hit [Enter]",
       {{1, "d1.img"}, {2, "d2.img"}, {3, "d3.img"}},
       {"d2.img"},
       {},
       "Input/output error"},
      // The root directory of a 360K disk of mkfs.fat: sectors 5 to 11.
      {"a root directory that cannot be read at the target check",
       "fail d2.img 5-11 both",
       5,
       {"d1.img", "d2.img", "d3.img"},
       "The disk in Drive A: cannot be read - hit [Enter]",
       {{1, "d1.img"}, {2, "d3.img"}},
       {},
       {},
       "cannot read: Input/output error"},
  };
  for (const FailingDiskCase& test : cases) {
    SCOPED_TRACE(test.what);
    FailingDiskMachine pc;
    ASSERT_NO_FATAL_FAILURE(pc.Start());
    pc.Sources(test.files, kFileBytes);
    ASSERT_NO_FATAL_FAILURE(pc.Disks(static_cast<int>(test.disks.size())));
    ASSERT_TRUE(pc.rig->Tell(test.fault));
    ASSERT_NO_FATAL_FAILURE(pc.CopyOnto(test.disks));
    EXPECT_NE(std::find(pc.messages.begin(), pc.messages.end(), test.message), pc.messages.end())
        << pc.screen;
    EXPECT_NE(pc.screen.find(kAllCopied), std::string::npos) << pc.screen;
    for (const std::string& disk : test.failed)
      EXPECT_EQ(FilesOn(pc.rig->Disk(disk)), test.left_on_failed) << disk;
    pc.ExpectLabelsAndDisks(test.disk_of_label, test.failed);
    // After the screen, the host says which drive failed and how.
    EXPECT_NE(pc.screen.find("spanix: A: (image " + pc.rig->device() + "): "), std::string::npos)
        << pc.screen;
    EXPECT_NE(pc.screen.find(test.host_line), std::string::npos) << pc.screen;
  }
}

// KWIPE and Tallier meet a disk that fails: they go on to their end, and after the screen the
// host tells which drive failed and how.
struct OtherProgramsOnAFailingDisk : ::testing::Test, FailingDiskMachine {
  void SetUp() override {
    if (const std::string why = FloppyRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  // A 720K disk with files in the root and in a directory, as mtools puts them there.
  void FilledDisk() {
    const std::string image = rig->Disk("d1.img");
    ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, "720"}).exit_code, 0);
    oracle::WriteWholeFile(home.File("letter"), std::string(3000, 'l'));
    for (const char* target : {"::LETTER.TXT", "::NOTES.DOC"})
      ASSERT_EQ(oracle::RunTool({"mcopy", "-i", image, home.File("letter"), target}).exit_code, 0);
    ASSERT_EQ(oracle::RunTool({"mmd", "-i", image, "::OLD"}).exit_code, 0);
    ASSERT_EQ(
        oracle::RunTool({"mcopy", "-i", image, home.File("letter"), "::OLD/KEEP.DOC"}).exit_code,
        0);
    std::string error;
    ASSERT_TRUE(rig->Insert("d1.img", &error)) << error;
  }
  harness::Options WideMachine() {
    harness::Options options = Machine();
    options.columns = 200;  // the host's line in one row
    return options;
  }
};

TEST_F(OtherProgramsOnAFailingDisk, KwipeGoesOnPastADiskThatRefusesItsWritesAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(FilledDisk());
  // The root directory of a 720K disk of mkfs.fat: sectors 7 to 13.
  ASSERT_TRUE(rig->Tell("fail d1.img 7-13 write"));
  Terminal terminal("kwipe/kwipe", WideMachine());
  auto menu = [&] {
    return terminal.RowText(8).find("M A I N   M E N U") != std::string::npos &&
           terminal.Cell(22, 10).character == "►";
  };
  ASSERT_TRUE(terminal.WaitFor(menu)) << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor(menu)) << terminal.ScreenText();
  terminal.Press(Key::kEnd);
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_NE(terminal.ScreenText().find("\nkwipe: A: (image " + rig->device() +
                                       "): cannot write: Input/output error\n"),
            std::string::npos)
      << terminal.ScreenText();
  ASSERT_TRUE(rig->Eject());
  // The root could not be written: the disk is as it was.
  EXPECT_EQ(FilesOn(rig->Disk("d1.img")),
            (std::set<std::string>{"LETTER.TXT", "NOTES.DOC", "OLD/"}));
}

TEST_F(OtherProgramsOnAFailingDisk, TallierCountsWhatItCanReadAndSaysWhatFailed) {
  ASSERT_NO_FATAL_FAILURE(FilledDisk());
  // The data area of a 720K disk starts at sector 14, two sectors a cluster: OLD is the third
  // entry, after two files of three clusters each, in sectors 26 and 27.
  ASSERT_TRUE(rig->Tell("fail d1.img 26-27 read"));
  Terminal terminal("tallier/tallier", WideMachine());
  for (const auto& [request, answer] :
       {std::pair{"Enter the filename or file parameters for search", "*.*"},
        std::pair{"Enter the drive letter for the search", "a"},
        std::pair{"Enter the path parameter for the search", "old"}}) {
    ASSERT_TRUE(terminal.WaitForText(request)) << terminal.ScreenText();
    terminal.Type(std::string(answer) + "\r");
  }
  ASSERT_TRUE(terminal.WaitForText("Hit [Enter]")) << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  terminal.WaitForExit();
  EXPECT_NE(terminal.ScreenText().find("tallier: A: (image " + rig->device() +
                                       "): cannot read: Input/output error\n"),
            std::string::npos)
      << terminal.ScreenText();
}

}  // namespace
