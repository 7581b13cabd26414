// SPANIX's labels as the paper shows them: the streams come from SPANIX's own label code and
// go through the printout program, read back as text line by line, and as a PDF through
// poppler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/disk_labels.h"
#include "spanix/label_test_support.h"
#include "spanix/test_machine.h"
#include "tests/oracle/oracle_tools.h"

namespace {

const std::string kHeader1 = " 5/ 1/92  \\DOCS\\*.TXT  Disk No. 1";
const std::string kHeader2 = " 5/ 1/92  \\DOCS\\*.TXT   Disk No. 2";

std::string Printout() {
  return std::string(std::getenv("FLOPPYKIT_BUILD_DIR")) + "/printout/printout";
}

std::string Rule(std::size_t length) {
  std::string rule;
  for (std::size_t i = 0; i < length; ++i) rule += "\u2550";
  return rule;
}

// "N01.TXT", "N02.TXT", ...: names whose place on the label shows.
std::string Name(int number) {
  return "N" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".TXT";
}

std::string TrimmedRight(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The names first to last, each padded to the width, in one run.
std::string NameRun(int first, int last, std::size_t width) {
  std::string run;
  for (int number = first; number <= last; ++number) run += Padded(Name(number), width);
  return run;
}

// A row of names as the text shows it, without the blanks after the last.
std::string Row(int first, int last, std::size_t width) {
  return TrimmedRight(NameRun(first, last, width));
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct LabelPrintoutTest : LabelTest {
  // What SPANIX prints from start-up through the labels to the end.
  std::string Printed(const std::function<void()>& labels) {
    oracle::WriteWholeFile(pc.PrinterFile(), "");  // the printer file of this run alone
    const auto result = pc.Run([&] {
      OpenPrinter();
      MakeShortDate();
      SendPrinterCode(14);
      labels();
      EndLabels();
    });
    EXPECT_EQ(result.exit_code, 0);
    return pc.Printed();
  }

  // One label of so many names on a disk of this capacity, closed as at a disk change.
  std::string OneLabel(std::int32_t capacity, int names) {
    return Printed([&] {
      spanix.Job.TargetSize = capacity;
      BeginLabel(1);
      for (int number = 1; number <= names; ++number) ListOnLabel(Name(number).c_str());
      CloseLabel();
    });
  }
};

TEST_F(LabelPrintoutTest, TheTwoDiskExampleReadsLineByLine) {
  const std::string stream = Printed([] { LabelTheTwoDiskExample(); });
  const oracle::ToolResult text = oracle::RunTool({Printout()}, stream);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The ">" and "<" are the bytes after ESC % 4 in the start-up and closing codes.
  EXPECT_EQ(text.out,
            Lines({"> 5/ 1/92  \\DOCS\\*.TXT  Disk No. 1", Rule(33),
                   "A.TXT           B.TXT           C.TXT           D.TXT           E.TXT",
                   "F.TXT           G.TXT", "", "", "", "", "", kHeader2, Rule(34), "H.TXT", "<"}));
}

// Label edge cases: what follows the header and the rule, line by line.
TEST_F(LabelPrintoutTest, RowsWrapAndFillAsOnPaper) {
  // After the 40th name the condensed names run on, wrapping at the 137th column mid-name.
  const std::string past_40 = NameRun(41, 52, 15);
  const struct {
    const char* what;
    std::int32_t capacity;
    int names;
    std::vector<std::string> body;
  } cases[] = {
      {"a full 360K row is ended at once",
       k360,
       5,
       {Row(1, 5, 16), "", "", "", "", "", "", "", "<"}},
      {"a full 720K row of condensed names",
       k720,
       4,
       {Row(1, 4, 15), "", "", "", "", "", "", "", "<"}},
      {"past the 50th 360K name the names run on and wrap at the carriage",
       k360,
       57,
       {Row(1, 5, 16), Row(6, 10, 16), Row(11, 15, 16), Row(16, 20, 16), Row(21, 25, 16),
        Row(26, 30, 16), Row(31, 35, 16), Row(36, 40, 16), Row(41, 45, 16), Row(46, 50, 16),
        Row(51, 55, 16), Row(56, 57, 16), "<"}},
      {"past the 40th 720K name",
       k720,
       52,
       {Row(1, 4, 15), Row(5, 8, 15), Row(9, 12, 15), Row(13, 16, 15), Row(17, 20, 15),
        Row(21, 24, 15), Row(25, 28, 15), Row(29, 32, 15), Row(33, 36, 15), Row(37, 40, 15),
        past_40.substr(0, 137), TrimmedRight(past_40.substr(137)), "<"}},
      {"another capacity prints no names and 7 fill lines",
       k1440,
       3,
       {"", "", "", "", "", "", "", "", "<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const oracle::ToolResult text =
        oracle::RunTool({Printout(), "--format", "text"}, OneLabel(c.capacity, c.names));
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::vector<std::string> lines = {">" + kHeader1, Rule(33)};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(text.out, Lines(lines));
  }
}

}  // namespace
