/*
 * Prints labels into the test machine's printer file and compares the bytes with texts built by
 * hand. The layout follows spanix.Job.TargetSize, so a test sets that before it calls BeginLabel,
 * then lists names and closes the label. The fixture resets the job before each test, and the path
 * and file pattern it sets appear in the headers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/disk_labels.h"
#include "spanix/label_test_support.h"
#include "spanix/test_machine.h"

namespace {

// A row of names sends its own carriage return ahead of the printer's line end, hence three bytes.
// The header and the rule end in a plain "\r\n".
const std::string kRowEnd = "\r\r\n";

std::string Repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

using DiskLabelsTest = LabelTest;

// A.TXT to E.TXT fill one row of five and bring LabelLines from 1 to 2; F.TXT and G.TXT leave the
// next row open.
TEST_F(DiskLabelsTest, PrintsTheTwoDiskExampleByteForByte) {
  const auto result = pc.Run([] {
    OpenPrinter();
    MakeShortDate();
    SendPrinterCode(14);
    LabelTheTwoDiskExample();
    EndLabels();
  });
  ASSERT_EQ(result.exit_code, 0);

  const std::string header1 = " 5/ 1/92  \\DOCS\\*.TXT  Disk No. 1";
  const std::string header2 = " 5/ 1/92  \\DOCS\\*.TXT   Disk No. 2";
  // The rule is as long as the header: 8 for the date, 2 blanks, 5 and 6 for path and pattern, 11
  // for "  Disk No. " and 1 digit make 33. Later disks have one blank more, so 34.
  ASSERT_EQ(header1.size(), 33u);
  std::string expected = "\x1B\x25\x34\x3E";
  expected += "\x1B\x49\x02" + header1 + "\r\n" + std::string(33, '\xCD') + "\r\n" + "\x1B\x49\x12";
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    expected += Padded(name, 16);
  expected += kRowEnd;
  expected += Padded("F.TXT", 16) + Padded("G.TXT", 16);
  // CloseLabel counts from 2 up to 8, which is six line ends; the first of them ends the row of
  // F.TXT and G.TXT.
  expected += Repeat(kRowEnd, 6);
  // The length 3 is given because the code ends in a zero byte, which would otherwise end the
  // literal early.
  expected += std::string("\x1B\x49\x00", 3) + "\x1B\x49\x0A" + header2 + "\r\n" +
              std::string(34, '\xCD') + "\r\n";
  expected += std::string("\x1B\x49\x00", 3) + "\x1B\x49\x0A" + "\x1B\x0F";
  expected += Padded("H.TXT", 15);
  // H.TXT stands alone in its row, and the line end that EndLabels sends first closes it.
  expected += kRowEnd + std::string("\x1B\x49\x00", 3) + "\x1B\x25\x34\x3C" + kRowEnd;
  EXPECT_EQ(pc.Printed(), expected);
}

// One label of n names, closed as at a disk change. What follows the header, the rule and
// the codes is written as a shape: "n" for a name padded to the layout's width, "|" for a
// label line end.
TEST_F(DiskLabelsTest, LaysOutNamesAndFillLinesByCapacity) {
  // Each full row adds one to LabelLines, and CloseLabel feeds up to 8. Seven names on a 360K
  // label make one row, then six feeds; 35 names make seven rows and need no feed; a 36th stays on
  // an open row. Rows stop breaking after 50 names, or 40 on a 720K label, so 53 names end in
  // three without a line end. Other capacities print no names and get the seven feeds alone.
  static const struct {
    std::int32_t capacity;
    int names;
    std::string shape;
  } cases[] = {
      {k360, 0, Repeat("|", 7)},
      {k360, 5, "nnnnn" + Repeat("|", 7)},
      {k360, 7, "nnnnn|nn" + Repeat("|", 6)},
      {k360, 35, Repeat("nnnnn|", 7)},
      {k360, 36, Repeat("nnnnn|", 7) + "n"},
      {k360, 53, Repeat("nnnnn|", 10) + "nnn"},
      {k720, 4, "nnnn" + Repeat("|", 7)},
      {k720, 28, Repeat("nnnn|", 7)},
      {k720, 29, Repeat("nnnn|", 7) + "n"},
      {k720, 43, Repeat("nnnn|", 10) + "nnn"},
      {k1440, 3, Repeat("|", 7)},
      {0, 12, Repeat("|", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " bytes, " << c.names << " names");
    SpanixTestMachine machine;
    // The job is global and outlives each machine; BeginLabel resets the line and name counts
    // between cases.
    spanix.Job.TargetSize = c.capacity;
    ASSERT_EQ(machine
                  .Run([&] {
                    OpenPrinter();
                    BeginLabel(1);
                    for (int i = 1; i <= c.names; ++i)
                      ListOnLabel(Text<12>("F" + std::to_string(i) + ".TXT"));
                    // Names are counted even when the layout prints none of them.
                    EXPECT_EQ(spanix.Job.FilesOnLabel, c.names);
                    CloseLabel();
                  })
                  .exit_code,
              0);

    const std::string printed = machine.Printed();
    // MakeShortDate is not called here, so the date is empty and the header begins with its two
    // separating blanks: 2 + 5 + 6 + 11 + 1 = 25.
    const std::string header = "  \\DOCS\\*.TXT  Disk No. 1\r\n" + std::string(25, '\xCD') + "\r\n";
    const std::size_t header_at = printed.find(header);
    ASSERT_NE(header_at, std::string::npos);
    const std::string codes_before = printed.substr(0, header_at);
    std::string body = printed.substr(header_at + header.size());
    const std::size_t width = c.capacity == k360 ? 16 : 15;
    if (c.capacity == k360) {
      EXPECT_EQ(codes_before, "\x1B\x49\x02");
      ASSERT_EQ(body.substr(0, 3), "\x1B\x49\x12");
      body.erase(0, 3);
    } else if (c.capacity == k720) {
      EXPECT_EQ(codes_before, "\x1B\x49\x0A");
      ASSERT_EQ(body.substr(0, 2), "\x1B\x0F");
      body.erase(0, 2);
    } else {
      EXPECT_EQ(codes_before, "");
    }
    std::string shape;
    int name_number = 0;
    // A line end is tried first; anything else must be the next name in number order, padded to
    // the full width, so a lost, swapped or badly padded name fails here.
    for (std::size_t at = 0; at < body.size();) {
      if (body.compare(at, 3, kRowEnd) == 0) {
        shape += '|';
        at += 3;
        continue;
      }
      const std::string name = "F" + std::to_string(++name_number) + ".TXT";
      ASSERT_EQ(body.substr(at, width), Padded(name, width)) << "at byte " << at;
      shape += 'n';
      at += width;
    }
    EXPECT_EQ(shape, c.shape);
  }
}

TEST_F(DiskLabelsTest, A360DiskAfterA720DiskGetsCodeOneAloneAndWiderNames) {
  spanix.Job.ShortDate = "25/12/91";
  spanix.Job.PathSpec = "";
  spanix.Job.FileSpec = "\\*.*";
  ASSERT_EQ(pc.Run([] {
                OpenPrinter();
                spanix.Job.TargetSize = k720;
                BeginLabel(1);
                ListOnLabel("A.DOC");
                CloseLabel();
                // The layout is read from TargetSize at each call, so this change takes effect
                // from the next BeginLabel.
                spanix.Job.TargetSize = k360;
                BeginLabel(2);
                ListOnLabel("B.DOC");
                EndLabels();
              }).exit_code,
            0);
  const std::string header1 = "25/12/91  \\*.*  Disk No. 1";
  const std::string header2 = "25/12/91  \\*.*   Disk No. 2";
  // The first 720K label has no mode code before its header. A.DOC leaves LabelLines at 1, so
  // seven line ends follow.
  const std::string expected =
      "\x1B\x49\x0A" + header1 + "\r\n" + std::string(header1.size(), '\xCD') + "\r\n" +
      "\x1B\x0F" + Padded("A.DOC", 15) + Repeat(kRowEnd, 7) + "\x1B\x49\x02" + header2 + "\r\n" +
      std::string(header2.size(), '\xCD') + "\r\n" + "\x1B\x49\x12" + Padded("B.DOC", 16) +
      kRowEnd + std::string("\x1B\x49\x00", 3) + "\x1B\x25\x34\x3C" + kRowEnd;
  EXPECT_EQ(pc.Printed(), expected);
}

TEST_F(DiskLabelsTest, CodesOutsideTheTableSendNothing) {
  ASSERT_EQ(pc.Run([] {
                OpenPrinter();
                SendPrinterCode(0);
                SendPrinterCode(16);
                SendPrinterCode(-1);
                // A known code comes last, so the expected three bytes also show that the printer
                // was working while the others sent nothing.
                SendPrinterCode(10);
              }).exit_code,
            0);
  EXPECT_EQ(pc.Printed(), std::string("\x1B\x2D\x00", 3));
}

}  // namespace
