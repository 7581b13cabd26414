// The printout program as a user runs it: the output format from the options or the output's
// name; the PDF read back with poppler (pages, page size, text, the places and widths of the
// words, the fonts), the PNG read back and looked at for ink where a character stands.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/oracle/full_file_system.h"
#include "tests/oracle/oracle_tools.h"

namespace {

std::string Printout() {
  return std::string(std::getenv("FLOPPYKIT_BUILD_DIR")) + "/printout/printout";
}

oracle::ToolResult RunPrintout(std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), Printout());
  return oracle::RunTool(arguments, input);
}

// Two pages: a pica, a condensed, a double-width and an emphasised word, then a form feed.
const std::string kStream =
    "PICA\r\n\x0f"
    "COND\x12\r\n\x1bW1WIDE\x1bW0\r\n\x1b"
    "EBOLD\x1b"
    "F\r\n\fPAGE 2\r\n";

struct Word {
  double left = 0, top = 0, right = 0;
};

// The words pdftotext finds on the first page, with their boxes in points.
std::vector<std::pair<std::string, Word>> Words(const std::string& pdf) {
  const std::string html =
      oracle::RunTool({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"}).out;
  static const std::regex kWord(
      "<word xMin=\"([0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"[-0-9.]+\">([^<]*)</word>");
  std::vector<std::pair<std::string, Word>> words;
  for (auto match = std::sregex_iterator(html.begin(), html.end(), kWord);
       match != std::sregex_iterator(); ++match)
    words.push_back(
        {(*match)[4], {std::stod((*match)[1]), std::stod((*match)[2]), std::stod((*match)[3])}});
  return words;
}

TEST(PrintoutProgram, ThePdfHoldsPagesOfContinuousFormWithRealWidthsAndBold) {
  oracle::ScratchFolder scratch;
  oracle::WriteWholeFile(scratch.File("labels.prn"), kStream);
  const std::string pdf = scratch.File("labels.PDF");
  const oracle::ToolResult run = RunPrintout({"-o", pdf, scratch.File("labels.prn")});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const std::string info = oracle::RunTool({"pdfinfo", pdf}).out;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
  EXPECT_EQ(oracle::RunTool({"pdftotext", "-f", "2", "-l", "2", pdf, "-"}).out, "PAGE 2\n\n\f");

  // Each word starts at the carriage's left end, a quarter inch in, one line (12 points) below
  // the one before; 10 characters to the inch in pica, 17.14 condensed, 5 double width.
  const auto words = Words(pdf);
  ASSERT_EQ(words.size(), 4u);
  static const struct {
    const char* text;
    double width;
  } expected[] = {{"PICA", 4 * 7.2}, {"COND", 4 * 4.2}, {"WIDE", 4 * 14.4}, {"BOLD", 4 * 7.2}};
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(words[i].first, expected[i].text);
    EXPECT_NEAR(words[i].second.left, 18.0, 0.1);
    EXPECT_NEAR(words[i].second.right - words[i].second.left, expected[i].width, 0.1);
    if (i > 0) {
      EXPECT_NEAR(words[i].second.top - words[i - 1].second.top, 12.0, 0.1);
    }
  }
  const std::string fonts = oracle::RunTool({"pdffonts", pdf}).out;
  EXPECT_NE(fonts.find("+DejaVuSansMono "), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+DejaVuSansMono-Bold "), std::string::npos) << fonts;
}

// Whether any pixel of the rectangle is darker than mid grey.
bool Inked(cairo_surface_t* image, int left, int top, int right, int bottom) {
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
      if ((pixel & 0xFF) < 0x80 && ((pixel >> 8) & 0xFF) < 0x80) return true;
    }
  return false;
}

TEST(PrintoutProgram, ThePngShowsThePageAskedForAtTheResolutionAskedFor) {
  oracle::ScratchFolder scratch;
  const std::string png = scratch.File("page.png");
  // Page 2 at 100 dots per inch: 850 x 1100; "PAGE 2" on its first line, from a quarter inch.
  ASSERT_EQ(RunPrintout({"-o", png, "--page", "2", "--resolution", "100", "-"}, kStream).exit_code,
            0);
  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  Surface image(cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(image.get());
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), 850);
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), 1100);
  // The "P" in the first cell (0.1 x 1/6 inch), nothing in the blank after "PAGE", nothing on the
  // second line, nothing left of the carriage.
  EXPECT_TRUE(Inked(image.get(), 25, 0, 35, 17));
  EXPECT_FALSE(Inked(image.get(), 65, 0, 75, 17));
  EXPECT_FALSE(Inked(image.get(), 0, 17, 850, 34));
  EXPECT_FALSE(Inked(image.get(), 0, 0, 24, 1100));
}

// A stream that ends inside a sequence (a program ended mid-label) still makes its paper, with
// everything printed before the cut.
TEST(PrintoutProgram, DrawsAStreamCutInsideASequence) {
  oracle::ScratchFolder scratch;
  const std::string pdf = scratch.File("cut.pdf");
  using namespace std::string_literals;
  for (const std::string& cut : {"\x1b"s, "\x1bK\x05"s, "\x1b&\0A"s, "\x1b$\x10"s}) {
    SCOPED_TRACE(testing::PrintToString(cut));
    const oracle::ToolResult run = RunPrintout({"-o", pdf, "-"}, "LABEL\r\n" + cut);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(oracle::RunTool({"pdftotext", pdf, "-"}).out, "LABEL\n\n\f");
    EXPECT_EQ(RunPrintout({"--format", "png", "-o", "-"}, "LABEL\r\n" + cut).exit_code, 0);
  }
}

TEST(PrintoutProgram, TakesItsFormatFromTheOptionsOrTheOutputsName) {
  oracle::ScratchFolder scratch;
  static const struct {
    std::vector<std::string> arguments;
    const char* output;  // in the scratch folder; "" for standard output
    const char* starts;  // what the output starts with
  } cases[] = {
      {{}, "", "PICA\nCOND\n"},
      {{"-o", "-"}, "", "PICA\n"},
      {{"--format", "pdf"}, "", "%PDF-"},
      {{"--format", "png", "-o", "-"}, "", "\x89PNG"},
      {{"-o", "OUT.PNG"}, "OUT.PNG", "\x89PNG"},
      {{"--output", "out.txt"}, "out.txt", "PICA\n"},
      {{"--format", "text", "-o", "out.pdf"}, "out.pdf", "PICA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no options" : c.arguments.back());
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments)
      if (argument == c.output) argument = scratch.File(argument);
    const oracle::ToolResult run = RunPrintout(arguments, kStream);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string output =
        *c.output == '\0' ? run.out : oracle::ReadWholeFile(scratch.File(c.output));
    EXPECT_TRUE(output.starts_with(c.starts)) << output.substr(0, 16);
  }
  EXPECT_EQ(RunPrintout({"--format", "text"}, kStream).out, "PICA\nCOND\nWIDE\nBOLD\n\f\nPAGE 2\n");
}

// What a page holds past its limits (here its characters: the last A's and the line after)
// is dropped with a note on standard error; the pages after it are printed whole.
TEST(PrintoutProgram, TellsWhatAPageHeldPastItsLimits) {
  std::string overprinted;
  for (int i = 0; i < 65536 + 5; ++i) overprinted += "A\b";
  const oracle::ToolResult run = RunPrintout({}, overprinted + "\r\nLOST\fNEXT\r\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "A\n\f\nNEXT\n");
  EXPECT_EQ(run.err,
            "printout: page 1: 9 lines, characters or dots past the most a page holds (65536 "
            "lines, 65536 characters, 2097152 dots) were dropped\n");
}

TEST(PrintoutProgram, RefusesWhatItCannotDo) {
  static const struct {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"--format", "ps"}, 2, "printout: unknown format 'ps' (text, pdf or png)"},
      {{"--resolution", "0"}, 2, "printout: '0' is no resolution from 1 to 1200"},
      {{"--page", "x"}, 2, "printout: 'x' is no page number"},
      {{"--colour"}, 2, "printout: unknown option '--colour'"},
      {{"-o"}, 2, "printout: '-o' needs a value"},
      {{"a.prn", "b.prn"}, 2, "printout: unexpected argument 'b.prn'"},
      {{"/nonexistent/a.prn"}, 1, "printout: /nonexistent/a.prn: No such file or directory"},
      {{"-o", "/nonexistent/a.pdf"}, 1, "printout: /nonexistent/a.pdf: No such file or directory"},
      {{"--format", "png", "--page", "3", "-o", "-"},
       1,
       "printout: the stream has 2 page(s), not 3"},
      {{"--page", "all", "-o", "pages.pdf"},
       2,
       "printout: --page all writes PNG files: it needs -o OUTPUT.png"},
      {{"--last", "a.prn"}, 2, "printout: --last takes no stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const oracle::ToolResult run = RunPrintout(c.arguments, kStream);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const oracle::ToolResult version = RunPrintout({"--version"});
  EXPECT_TRUE(std::regex_match(version.out,
                               std::regex("printout \\(floppykit\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
}

// --page all writes every page, named as the png printer names them; each is the very picture
// --page N makes of that page.
TEST(PrintoutProgram, EveryPageAsAPictureBesideTheFirst) {
  oracle::ScratchFolder scratch;
  const std::string stream = kStream + "\fPAGE 3\r\n";
  ASSERT_EQ(RunPrintout({"--page", "all", "-o", scratch.File("all.png"), "-"}, stream).exit_code,
            0);
  const char* names[] = {"all.png", "all-2.png", "all-3.png"};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(names[page - 1]);
    const oracle::ToolResult one =
        RunPrintout({"--format", "png", "--page", std::to_string(page), "-o", "-"}, stream);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_TRUE(oracle::ReadWholeFile(scratch.File(names[page - 1])) == one.out);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 3);
}

// An output on a disk with no room left stays as it was, whole, and nothing else is left
// beside it; a device is written into, not replaced.
TEST(PrintoutProgram, AnOutputIsReplacedOnlyByAWholeOne) {
  oracle::FullFileSystem full;
  if (!full.why_not().empty()) GTEST_SKIP() << full.why_not();
  const std::string old_pdf = full.File("old.pdf");
  ASSERT_EQ(RunPrintout({"-o", old_pdf, "-"}, "OLD\r\n").exit_code, 0);
  const std::string before = oracle::ReadWholeFile(old_pdf);
  full.Fill();
  std::string many_pages;
  for (int page = 0; page < 200; ++page) many_pages += "PAGE " + std::to_string(page) + "\f";
  for (const char* format : {"pdf", "text"}) {
    SCOPED_TRACE(format);
    const oracle::ToolResult run =
        RunPrintout({"--format", format, "-o", old_pdf, "-"}, many_pages);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "printout: " + old_pdf + ": No space left on device\n");
    EXPECT_TRUE(oracle::ReadWholeFile(old_pdf) == before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(full.File("")), {}), 2);
  }
  ASSERT_EQ(RunPrintout({"-o", "/dev/null", "-"}, many_pages).exit_code, 0);
  struct stat null {};
  EXPECT_TRUE(::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode));
}

// A machine's print queue: --list shows its jobs oldest first (and nothing else of the
// folder), --last renders the newest; the default machine's queue is in the data folder.
TEST(PrintoutProgram, ListsTheJobsOfAPrintQueueAndRendersTheLast) {
  oracle::ScratchFolder scratch;
  const std::string queue = scratch.File("jobs");
  std::filesystem::create_directories(queue);
  oracle::WriteWholeFile(queue + "/2026-12-25_11-32-07_spanix.prn", "FIRST\r\n");
  oracle::WriteWholeFile(queue + "/2026-12-25_11-32-07_spanix-2.prn", "SECOND\r\n\fTWO\r\n");
  oracle::WriteWholeFile(queue + "/2026-12-25_11-32-07_spanix-2.pdf", "its paper");
  oracle::WriteWholeFile(queue + "/2026-12-26_08-00-00_tallier.prn", "NEWEST\r\n");
  oracle::WriteWholeFile(queue + "/notes.prn", "no job");
  const std::string machine = scratch.File("machine.ini");
  oracle::WriteWholeFile(machine, "[printer]\nLPT1 = queue jobs\n");

  const oracle::ToolResult list = RunPrintout({"--list", "--machine", machine});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "2026-12-25 11:32:07  spanix    1 page   " + queue +
                          "/2026-12-25_11-32-07_spanix.prn\n"
                          "2026-12-25 11:32:07  spanix    2 pages  " +
                          queue +
                          "/2026-12-25_11-32-07_spanix-2.prn\n"
                          "2026-12-26 08:00:00  tallier   1 page   " +
                          queue + "/2026-12-26_08-00-00_tallier.prn\n");
  const std::string pdf = scratch.File("x.pdf");
  const oracle::ToolResult last = RunPrintout({"--last", "--machine", machine, "-o", pdf});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(oracle::RunTool({"pdftotext", pdf, "-"}).out, "NEWEST\n\n\f");

  // The default machine, through the XDG folders: its queue is empty, then it has a job.
  const std::string data = scratch.File("data");
  ::setenv("XDG_CONFIG_HOME", scratch.File("config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::unsetenv("FLOPPYKIT_MACHINE");
  const std::string printed = data + "/floppykit/printed";
  const oracle::ToolResult none = RunPrintout({"--last"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "printout: no print jobs in " + printed + "\n");
  std::filesystem::create_directories(printed);
  oracle::WriteWholeFile(printed + "/2026-12-25_11-32-07_kwipe.prn", "DEFAULT\r\n");
  EXPECT_EQ(RunPrintout({"--last"}).out, "DEFAULT\n");
  EXPECT_TRUE(RunPrintout({"--list"}).out.starts_with("2026-12-25 11:32:07  kwipe   1 page "));

  oracle::WriteWholeFile(machine, "[printer]\nLPT1 = file labels.prn\n");
  const oracle::ToolResult no_queue = RunPrintout({"--list", "--machine", machine});
  EXPECT_EQ(no_queue.exit_code, 1);
  EXPECT_EQ(no_queue.err, "printout: the machine's LPT1 is no print queue (file " +
                              scratch.File("labels.prn") + ")\n");
}

}  // namespace
