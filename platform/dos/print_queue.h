// The print queue a machine's LPT1 can be: a folder in which each program run that prints
// makes one job, "2026-12-25_11-32-07_spanix.prn" (the local time the job began and the
// program), "-2", "-3" … before the extension where that name was taken, with the paper
// drawn beside it under the same name (".pdf", ".png").
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

inline constexpr std::string_view kJobExtension = ".prn";

// Where page n (from 0) of a paper drawn as PNG images goes: the first page at `path`, the
// others beside it with "-n" before the extension ("labels.png", "labels-2.png", …).
std::string PagePath(const std::string& path, std::size_t page);

// "2026-12-25_11-32-07_spanix", and with a number from 2 on "2026-12-25_11-32-07_spanix-2".
std::string JobName(const std::tm& began, std::string_view program, int number);

struct QueuedJob {
  std::string path;     // of the stream, FOLDER/NAME.prn
  std::string began;    // "2026-12-25 11:32:07"
  std::string program;  // "spanix"
  int number = 1;
};

// The jobs in the folder, oldest first (by the time in their names, then their number, then
// the time the stream was last written); files of other names are not jobs. Empty when the
// folder is empty or cannot be read.
std::vector<QueuedJob> ListJobs(const std::string& folder);

}  // namespace dos
