// Benchmark, run by hand: the peak memory (largest resident set) of the process that draws a
// paper printer's PDF, for streams of 100 and 1000 pages of text sent as a program prints
// them. Drawing page by page, it stays the same however long the stream; a keeper that held
// the stream and its pages grew with them.
//
//   build/bench/paper_keeper_memory_bench
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dos/printer.h"

namespace {

std::string PageOfText(int number) {
  std::string page = "PAGE " + std::to_string(number) + "\r\n";
  for (int line = 0; line < 60; ++line)
    page += std::string(80, static_cast<char>('a' + line % 26)) + "\r\n";
  return page + "\f";
}

// In a process of its own, so that the largest child it waited for is the keeper: prints the
// pages into a PDF and gives the keeper's peak in MB, or -1 on failure.
double KeeperPeakMegabytes(const std::string& folder, int pages) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    double peak = -1;
    {
      auto printer = dos::MakePaperPrinter(folder + "/paper.pdf", dos::PaperFormat::kPdf);
      bool sent = printer->Open() == dos::Error::kNone;
      for (int page = 1; sent && page <= pages; ++page) {
        sent = printer->Send(PageOfText(page)) == dos::Error::kNone;
        if (page == 1) printer->Waiting();
      }
      std::string printed_to, failure;
      rusage usage{};
      if (sent && printer->Release(printed_to, failure) &&
          ::getrusage(RUSAGE_CHILDREN, &usage) == 0)
        peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    const bool written = ::write(ends[1], &peak, sizeof peak) == sizeof peak;
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  double peak = -1;
  if (::read(ends[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  return peak;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/paper-keeper-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  int status = 0;
  for (const int pages : {100, 1000}) {
    const double stream_mb = static_cast<double>(PageOfText(pages).size()) * pages / 1e6;
    const double peak = KeeperPeakMegabytes(folder, pages);
    if (peak < 0) {
      std::fprintf(stderr, "%d pages: the PDF was not drawn\n", pages);
      status = 1;
      continue;
    }
    std::printf("%5d pages (%5.1f MB stream): keeper peak %6.1f MB\n", pages, stream_mb, peak);
  }
  std::filesystem::remove_all(folder);
  return status;
}
