// Tallier in a pseudo-terminal, on real folders, as a person uses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/console/hardware.h"
#include "tests/end_to_end/scratch_home.h"
#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using harness::Key;
using harness::Terminal;

constexpr const char* kTallier = "tallier/tallier";
using namespace pc::colour;

// A scratch home, with files put into the folder Tallier starts in.
struct Home : ScratchHome {
  std::string Work(const std::string& path = "") const {
    return File("work") + (path.empty() ? "" : "/" + path);
  }
  void PutFile(const std::string& path, std::size_t size) const {
    std::filesystem::create_directories(std::filesystem::path(Work(path)).parent_path());
    oracle::WriteWholeFile(Work(path), std::string(size, 'z'));
  }
};

void ExpectHighlighted(const Terminal& terminal, int row, int first, int last) {
  for (int column = first; column <= last; ++column) {
    SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
    const harness::CellLook cell = terminal.Cell(column, row);
    EXPECT_EQ(cell.foreground, kBlack);
    EXPECT_EQ(cell.background, kLightGrey);
  }
}

// Answers the three requests in turn, each once it is shown.
void Answer(Terminal& terminal, const std::string& specification, const std::string& drive,
            const std::string& path) {
  ASSERT_TRUE(
      terminal.WaitForText("Enter the filename or file parameters for search - then hit [Enter]"));
  terminal.Type(specification + "\r");
  ASSERT_TRUE(terminal.WaitForText("Enter the drive letter for the search - then hit [Enter]"));
  terminal.Type(drive + "\r");
  ASSERT_TRUE(terminal.WaitForText("Enter the path parameter for the search - then hit [Enter]"));
  terminal.Type(path + "\r");
  ASSERT_TRUE(terminal.WaitForText("Total Bytes in this directory calculated - Hit [Enter]"));
}

void FinishAndExpectNormalEnd(Terminal& terminal) {
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.LineModeRestored());
  EXPECT_FALSE(terminal.AlternateScreen());
}

TEST(TallierEndToEnd, EnterThreeTimesCountsTheFolderItWasStartedIn) {
  Home home;
  home.PutFile("notes.txt", 100);
  home.PutFile("data.bin", 250);
  home.PutFile("sub/deep.txt", 999);  // not in the root
  Terminal terminal(kTallier, home.Machine());
  Answer(terminal, "", "", "");

  auto run = [](const char* glyph, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += glyph;
    return text;
  };
  EXPECT_EQ(terminal.RowText(1), "╔" + run("═", 78) + "╗");
  EXPECT_EQ(terminal.RowText(3), "╠" + run("═", 78) + "╣");
  EXPECT_EQ(terminal.RowText(21), "║ ╠" + run("═", 74) + "╣ ║");
  EXPECT_EQ(terminal.RowText(24), "╚" + run("═", 78) + "╝");
  EXPECT_NE(terminal.RowText(2).find("TOTAL BYTES USED BY FILES IN DIRECTORY"), std::string::npos);
  ExpectHighlighted(terminal, 2, 2, 79);
  EXPECT_NE(terminal.RowText(8).find("Enter File specification :  *.*"), std::string::npos);
  EXPECT_NE(terminal.RowText(9).find("Enter Drive Letter       :  C:\\"), std::string::npos);
  ExpectHighlighted(terminal, 10, 45, 46);
  // The listing of C:\*.* holds DIR.LST itself, the two files and the directory SUB.
  EXPECT_NE(terminal.RowText(15).find("Number of files found    :        4"), std::string::npos);
  EXPECT_NE(terminal.RowText(16).find("Total bytes in files     :      350"), std::string::npos);
  ExpectHighlighted(terminal, 15, 45, 53);
  ExpectHighlighted(terminal, 16, 45, 53);
  FinishAndExpectNormalEnd(terminal);
  EXPECT_TRUE(std::filesystem::exists(home.Work("DIR.LST")));
}

TEST(TallierEndToEnd, CountsTheTextFilesOfASubdirectory) {
  Home home;
  home.PutFile("docs/a.txt", 1200);
  home.PutFile("docs/b.txt", 34);
  home.PutFile("docs/c.doc", 5);
  Terminal terminal(kTallier, home.Machine());
  Answer(terminal, "*.txt", "c", "docs");

  EXPECT_NE(terminal.RowText(8).find(":  *.TXT "), std::string::npos);
  EXPECT_NE(terminal.RowText(9).find(":  C:\\ "), std::string::npos);
  EXPECT_NE(terminal.RowText(10).find(":  DOCS\\ "), std::string::npos);
  ExpectHighlighted(terminal, 10, 45, 51);
  EXPECT_NE(terminal.RowText(15).find(":        2 "), std::string::npos);
  EXPECT_NE(terminal.RowText(16).find(":     1234 "), std::string::npos);
  FinishAndExpectNormalEnd(terminal);
}

// Host names in UTF-8 are DOS names in code page 437: typed in small letters they are found
// in capitals, DIR lists them so, and a name typed that is only a host name's bytes read as
// code page 437 finds nothing.
TEST(TallierEndToEnd, NamesOutsideAsciiAreCountedByTheirCodePageNames) {
  static const struct {
    const char* typed;  // in UTF-8, as the terminal sends it
    const char* count;
    const char* bytes;
  } cases[] = {
      {"caf\u00E9.txt", "1", "100"},
      {"\u00E9t\u00E9.txt", "1", "20"},
      {"*.txt", "2", "120"},
      {"\u251C\u00EBT\u251C\u00EB.txt", nullptr, nullptr},  // the bytes of "\u00C9T\u00C9"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Home home;
    home.PutFile("caf\u00E9.txt", 100);
    home.PutFile("\u00C9T\u00C9.TXT", 20);
    Terminal terminal(kTallier, home.Machine());
    Answer(terminal, c.typed, "", "");
    if (c.count == nullptr) {
      EXPECT_EQ(terminal.RowText(15).find_first_of("0123456789"), std::string::npos)
          << terminal.RowText(15);
    } else {
      EXPECT_NE(terminal.RowText(15).find(std::string(":        ") + c.count + " "),
                std::string::npos)
          << terminal.RowText(15);
      EXPECT_NE(terminal.RowText(16).find(std::string(" ") + c.bytes + " "), std::string::npos)
          << terminal.RowText(16);
    }
    FinishAndExpectNormalEnd(terminal);
    if (std::string_view(c.typed) == "*.txt") {
      const std::string listing = oracle::ReadWholeFile(home.Work("DIR.LST"));
      EXPECT_NE(listing.find("CAF\x90     TXT"), std::string::npos) << listing;
      EXPECT_NE(listing.find("\x90T\x90      TXT"), std::string::npos) << listing;
    }
  }
}

TEST(TallierEndToEnd, CtrlCAtARequestEndsWith255) {
  Home home;
  Terminal terminal(kTallier, home.Machine());
  ASSERT_TRUE(terminal.WaitForText("Enter the filename or file parameters for search"));
  terminal.Type("*.t");
  // Keys the program has not read when the break comes are dropped with the buffer.
  ASSERT_TRUE(
      terminal.WaitFor([&] { return terminal.RowText(8).find("*.t") != std::string::npos; }));
  terminal.Press(Key::kCtrlC);
  EXPECT_EQ(terminal.WaitForExit(), 255);
  EXPECT_NE(terminal.RowText(8).find("*.t^C"), std::string::npos);
  EXPECT_TRUE(terminal.LineModeRestored());
  EXPECT_FALSE(std::filesystem::exists(home.Work("DIR.LST")));
}

}  // namespace
