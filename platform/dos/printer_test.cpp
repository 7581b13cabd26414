#include "platform/dos/printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/oracle/oracle_tools.h"

namespace {

using dos::Error;
using dos::PaperFormat;

// Whether this process has a child: the paper's drawing process is the only one a test makes.
bool HasChild() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == 0 || errno != ECHILD;
}

bool TerminateHeldBack() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1;
}

std::string PageOfText(int number) {
  std::string page = "PAGE " + std::to_string(number) + "\r\n";
  for (int line = 0; line < 50; ++line)
    page += std::string(79, static_cast<char>('a' + line % 26)) + "\r\n";
  return page + "\f";
}

TEST(PaperPrinter, TheDrawingProcessStartsOnlyOnceSomethingWaitsAndTheProgramGivesItAMoment) {
  oracle::ScratchFolder folder;
  for (const bool through_queue : {false, true}) {
    SCOPED_TRACE(through_queue ? "queue" : "pdf");
    const std::string queue = folder.File(through_queue ? "queue" : "");
    auto printer = through_queue
                       ? dos::MakeQueuePrinter(queue, PaperFormat::kPdf, "spanix")
                       : dos::MakePaperPrinter(folder.File("labels.pdf"), PaperFormat::kPdf);
    ASSERT_EQ(printer->Open(), Error::kNone);
    printer->Waiting();
    EXPECT_FALSE(HasChild()) << "nothing printed, nothing to draw";
    ASSERT_EQ(printer->Send("\x1b@"), Error::kNone);
    EXPECT_FALSE(HasChild()) << "started before the program waits";
    EXPECT_TRUE(TerminateHeldBack()) << "a signal now would lose what was printed";
    // The queue's job too is made then, with what was held.
    if (through_queue) {
      EXPECT_TRUE(std::filesystem::is_empty(queue));
    }
    printer->Waiting();
    EXPECT_TRUE(HasChild());
    EXPECT_FALSE(TerminateHeldBack());
    if (through_queue) {
      // Described as "queue/NAME.prn" once made.
      const std::string job = folder.File(printer->Describe());
      EXPECT_EQ(oracle::ReadWholeFile(job), "\x1b@") << job;
    }
    ASSERT_EQ(printer->Send("DISK 1\r\n"), Error::kNone);
    std::string printed_to, failure;
    ASSERT_TRUE(printer->Release(printed_to, failure)) << failure;
    EXPECT_FALSE(HasChild());
    const oracle::ToolResult text = oracle::RunTool({"pdftotext", "-layout", printed_to, "-"});
    EXPECT_EQ(text.out, "DISK 1\n\f") << printed_to << ": " << text.err;
  }

  // A program that prints a good deal without waiting starts it then: what is held for it
  // stays small.
  auto printer = dos::MakePaperPrinter(folder.File("long.pdf"), PaperFormat::kPdf);
  ASSERT_EQ(printer->Open(), Error::kNone);
  for (int page = 1; !HasChild() && page <= 100; ++page)
    ASSERT_EQ(printer->Send(PageOfText(page)), Error::kNone);
  EXPECT_TRUE(HasChild());
  EXPECT_FALSE(TerminateHeldBack());
}

// The paper is drawn as it comes, a page once the paper has left it, rather than from the
// whole stream at the end: a PNG page is there while the program still holds the port, and a
// long stream comes out whole.
TEST(PaperPrinter, PagesAreDrawnAsThePaperLeavesThemAndALongStreamComesOutWhole) {
  oracle::ScratchFolder folder;
  {
    auto printer = dos::MakePaperPrinter(folder.File("labels.png"), PaperFormat::kPng);
    ASSERT_EQ(printer->Open(), Error::kNone);
    ASSERT_EQ(printer->Send(PageOfText(1) + "PAGE 2"), Error::kNone);
    printer->Waiting();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(folder.File("labels.png")) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(folder.File("labels.png")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("labels-2.png")));
    std::string printed_to, failure;
    ASSERT_TRUE(printer->Release(printed_to, failure)) << failure;
    EXPECT_TRUE(std::filesystem::exists(folder.File("labels-2.png")));
  }

  constexpr int kPages = 300;
  auto printer = dos::MakePaperPrinter(folder.File("long.pdf"), PaperFormat::kPdf);
  ASSERT_EQ(printer->Open(), Error::kNone);
  for (int page = 1; page <= kPages; ++page) {
    ASSERT_EQ(printer->Send(PageOfText(page)), Error::kNone);
    if (page == 1) printer->Waiting();
  }
  std::string printed_to, failure;
  ASSERT_TRUE(printer->Release(printed_to, failure)) << failure;
  const oracle::ToolResult info = oracle::RunTool({"pdfinfo", printed_to});
  // Each page of text ends in a form feed: the paper stands on a blank page at the end.
  EXPECT_NE(info.out.find("Pages:           " + std::to_string(kPages + 1) + "\n"),
            std::string::npos)
      << info.out << info.err;
  const std::string last = std::to_string(kPages);
  const oracle::ToolResult text =
      oracle::RunTool({"pdftotext", "-f", last, "-l", last, printed_to, "-"});
  EXPECT_TRUE(text.out.starts_with("PAGE " + last + "\n")) << text.out.substr(0, 100);
}

}  // namespace
