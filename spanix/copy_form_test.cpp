/*
 * Runs the whole program on a simulated machine with scripted keys, then compares screen cells,
 * the cursor and the global job record with what the form should leave behind. Keys must be queued
 * before the run, because a run that wants more input than the script holds stops there with
 * input_exhausted set. That stop freezes the form at a chosen prompt. The job record is global and
 * outlives the run, so its entries can be read afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console/hardware.h"
#include "spanix/copy_job.h"
#include "spanix/spanix.h"
#include "spanix/test_machine.h"

namespace {

constexpr std::uint8_t kHighlight = pc::MakeAttribute(0, 7);
constexpr std::uint8_t kNormal = pc::MakeAttribute(15, 0);
constexpr char kF1 = '\x01';  // in a key script: the F1 key

// Types a key script; kF1 stands for the extended key F1.
void TypeKeys(pc::HeadlessFrontEnd& front_end, const std::string& keys) {
  // Keys go in one at a time so that an F1 can stand anywhere between ordinary characters.
  for (const char key : keys) {
    if (key == kF1) {
      front_end.PressExtended(pc::scan::kF1);
    } else {
      front_end.Type(std::string(1, key));
    }
  }
}

TEST(CopyFormTest, DrawsTheFramesLabelsAndMarkersBeforeTheFirstKey) {
  SpanixTestMachine pc;
  // No key is queued, so the run stops at the first entry with the form fully drawn.
  ASSERT_TRUE(pc.Run(Spanix).input_exhausted);
  EXPECT_EQ(pc.Row(2, 2, 79),
            "                 MULTI DISK COPYING UTILITY  - by Quarnelwick                 ");
  EXPECT_EQ(pc.machine.video.At(2, 2).attribute, kHighlight);
  EXPECT_EQ(pc.Row(5, 9, 39), "FILENAME and PATH SPECIFICATION");
  // At takes column then row, while Row takes the row first and then an inclusive column range:
  // both lines look at column 9 of row 5.
  EXPECT_EQ(pc.machine.video.At(9, 5).attribute, pc::MakeAttribute(9, 0));
  EXPECT_EQ(pc.Row(16, 4, 54),
            std::string(13, ' ') + "FILE and DISK INFORMATION" + std::string(13, ' '));
  EXPECT_EQ(pc.Row(21, 3, 78), "\xC9" + std::string(74, '\xCD') + "\xBB");
  EXPECT_EQ(pc.Row(7, 5, 25), "Filespec to copy    :");
  EXPECT_EQ(pc.Row(8, 5, 46), "Pathspec - if reqd  : ___________________ ");
  EXPECT_EQ(pc.Row(8, 51, 73), "Drive to copy to   : _ ");
  // The highlight begins one cell before the first underscore, and the label's colon in column 25
  // stays normal.
  EXPECT_EQ(pc.machine.video.At(26, 8).attribute, kHighlight);
  EXPECT_EQ(pc.machine.video.At(25, 8).attribute, kNormal);
  // The first entry waits over its field of dots.
  EXPECT_EQ(pc.Row(7, 26, 46), "\x10...................\x11");
  EXPECT_EQ(pc.machine.cursor.column, 27);
  EXPECT_EQ(pc.machine.cursor.row, 7);
  // The stored column is the blank before the underscore: the label fills columns 51 to 70, so the
  // field starts at 71 and the letter goes to 72.
  EXPECT_EQ(spanix.Job.TargetDriveField.Column, 71);
  EXPECT_EQ(spanix.Job.TargetDriveField.Row, 8);
}

// The printer is opened before anything is drawn: without one the run ends at once with the
// run-time error of a device that is not ready.
TEST(CopyFormTest, WithoutAPrinterEndsWithTheRunTimeErrorBeforeTheForm) {
  SpanixTestMachine pc;
  pc.system.SetPrinter(dos::MakeNoPrinter());
  pc.front_end.Type("\r\r\r\r");
  const pc::RunResult result = pc.Run(Spanix);
  EXPECT_EQ(result.exit_code, 152);
  EXPECT_EQ(pc.Row(1).substr(0, 21), "Runtime error 152 at ");
  // The form's title belongs on row 2, so a blank row shows that drawing never began.
  EXPECT_EQ(pc.Row(2), std::string(80, ' '));
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of blanks alone must be caught first, since substr throws when given npos as its start.
  return first == std::string::npos ? ""
                                    : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

TEST(CopyFormTest, EntriesAreUpperCasedPrefixedAndEchoed) {
  // Each script ends with Enter for the first disk's request; the last case never gets past it.
  static const struct {
    // Answers come in the order file, path, source drive, target drive. The two texts end with
    // Enter, but a drive takes a single key: in "b\r" the Enter already answers the disk request.
    std::string keys;
    const char* file_spec;
    const char* path_spec;
    // A std::string because F1 arrives as two characters, zero and then ';', which fill the source
    // and the target drive; a C string would lose the zero.
    std::string source;
    std::string target;
    int files_found;  // -1: not looked at
    // Empty where the target drive is not ready and the message about it is expected instead.
    std::string route;
  } cases[] = {
      {"\r\r\r\r\r", "\\*.*", "", "C", "A", -1, " Copying from C:\\*.*  .....  to A:\\*.* "},
      {"*.txt\rdocs\r\rb\r", "\\*.TXT", "\\DOCS", "C", "B", 2,
       " Copying from C:\\DOCS\\*.TXT  .....  to B:\\DOCS\\*.TXT "},
      {"abcdefghijklmnopqr\r\\docs\r1a\r", "\\ABCDEFGHIJKLMNOPQ", "\\\\DOCS", "1", "A", -1,
       " Copying from 1:\\\\DOCS\\ABCDEFGHIJKLMNOPQ  .....  to A:\\\\DOCS\\ABCDEFGHIJKLMNOPQ "},
      {"a.b\r\r" + std::string(1, kF1) + "\r", "\\A.B", "", std::string(1, '\0'), ";", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    SpanixTestMachine pc;
    SpanixTestMachine::Format(pc.scratch.File("a.img"), 720);
    SpanixTestMachine::Format(pc.scratch.File("b.img"), 360);
    pc.UseImage('A', pc.scratch.File("a.img"));
    pc.UseImage('B', pc.scratch.File("b.img"));
    std::filesystem::create_directory(pc.FolderC() + "/docs");
    oracle::WriteWholeFile(pc.FolderC() + "/docs/one.txt", "1");
    // With one.txt this makes the two matches for *.txt; three.doc must not be counted.
    oracle::WriteWholeFile(pc.FolderC() + "/docs/two.txt", "22");
    oracle::WriteWholeFile(pc.FolderC() + "/docs/three.doc", "333");
    TypeKeys(pc.front_end, c.keys);
    ASSERT_TRUE(pc.Run(Spanix).input_exhausted);

    EXPECT_EQ(std::string(spanix.Job.FileSpec.View()), c.file_spec);
    EXPECT_EQ(std::string(spanix.Job.PathSpec.View()), c.path_spec);
    EXPECT_EQ(std::string(1, spanix.Job.SourceDrive), c.source);
    EXPECT_EQ(std::string(1, spanix.Job.TargetDrive), c.target);
    // Echoes: the value one column into a highlighted field of 21 cells, the drive and ": ".
    const std::string file_spec = c.file_spec;
    const std::string path_spec = c.path_spec;
    // One blank, the value and its padding make 21 cells. The longest value, a backslash and 17
    // letters, fills the 18 characters of the entry and leaves two blanks.
    EXPECT_EQ(pc.Row(7, 26, 46), " " + file_spec + std::string(20 - file_spec.size(), ' '));
    EXPECT_EQ(pc.Row(8, 26, 46), " " + path_spec + std::string(20 - path_spec.size(), ' '));
    EXPECT_EQ(pc.Row(7, 71, 74), " " + c.source + ": ");
    EXPECT_EQ(pc.Row(8, 71, 74), " " + c.target + ": ");
    for (const int column : {26, 46, 71, 74})
      EXPECT_EQ(pc.machine.video.At(column, 8).attribute, kHighlight);
    if (c.files_found >= 0) {
      EXPECT_EQ(spanix.Files.FileCount, c.files_found);
    }
    if (c.route.empty()) {
      EXPECT_EQ(Trimmed(pc.Row(22, 5, 76)), "Drive ;: is not ready - hit [Enter]");
    } else {
      // The last column is inclusive: a route of 39 characters starting in column 4 ends in column
      // 42.
      EXPECT_EQ(pc.Row(13, 4, 3 + static_cast<int>(c.route.size())), c.route);
      EXPECT_EQ(pc.machine.video.At(4, 13).attribute, kNormal);
    }
  }
}

}  // namespace
