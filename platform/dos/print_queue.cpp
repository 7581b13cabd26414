/*
 * Maps between print job file names and their parts. JobName and ReadName must agree on the stamp
 * layout, since ListJobs recognises a job by its name alone and takes its time, program and number
 * from there. No state is kept between calls; each listing reads the folder afresh.
 */
#include "platform/dos/print_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace dos {
namespace {

// "YYYY-MM-DD_HH-MM-SS_": digits where the pattern has 9.
constexpr std::string_view kStampPattern = "9999-99-99_99-99-99_";

bool ReadName(const std::string& name, QueuedJob& job) {
  // The "<=" leaves at least one character for the program between stamp and extension.
  if (name.size() <= kStampPattern.size() + kJobExtension.size() || !name.ends_with(kJobExtension))
    return false;
  for (std::size_t i = 0; i < kStampPattern.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kStampPattern[i] == '9' ? !digit : name[i] != kStampPattern[i]) return false;
  }
  job.began = name.substr(0, 10) + " " + name.substr(11, 8);
  // Starts past the date and the space, so the date keeps its dashes.
  std::replace(job.began.begin() + 11, job.began.end(), '-', ':');
  job.program =
      name.substr(kStampPattern.size(), name.size() - kStampPattern.size() - kJobExtension.size());
  job.number = 1;
  const std::size_t dash = job.program.rfind('-');
  // "spanix-2" gives program "spanix" and number 2, while "a-b" or "a-02" stays whole as a program
  // name. The limit of 7 counts the dash, so at most six digits reach std::stoi, which cannot
  // overflow an int.
  if (dash != std::string::npos && dash > 0 && dash + 1 < job.program.size() &&
      job.program.find_first_not_of("0123456789", dash + 1) == std::string::npos &&
      job.program[dash + 1] != '0' && job.program.size() - dash <= 7) {
    job.number = std::stoi(job.program.substr(dash + 1));
    job.program.erase(dash);
  }
  return true;
}

}  // namespace

std::string PagePath(const std::string& path, std::size_t page) {
  if (page == 0) return path;
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: page 1 of "out.d/labels" is "out.d/labels-2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(page + 1) + path.substr(dot);
}

std::string JobName(const std::tm& began, std::string_view program, int number) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d_", began.tm_year + 1900,
                began.tm_mon + 1, began.tm_mday, began.tm_hour, began.tm_min, began.tm_sec);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "-" + std::to_string(...).
  std::string name = stamp;
  name += program;
  if (number > 1) name += '-' + std::to_string(number);
  return name;
}

std::vector<QueuedJob> ListJobs(const std::string& folder) {
  struct Found {
    QueuedJob job;
    timespec written{};
  };
  std::vector<Found> found;
  std::error_code error;
  // A folder that cannot be opened sets `error` and yields the end iterator, so the loop is
  // skipped.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    Found one;
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts as a job.
    if (!ReadName(entry.path().filename().string(), one.job) ||
        ::stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      continue;
    one.job.path = entry.path().string();
    one.written = status.st_mtim;
    found.push_back(std::move(one));
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Zero-padded stamps sort as text in time order; numbers compare as integers, putting 10 after
    // 2. The path settles full ties, whatever order the directory gives.
    return std::tie(a.job.began, a.job.number, a.written.tv_sec, a.written.tv_nsec, a.job.path) <
           std::tie(b.job.began, b.job.number, b.written.tv_sec, b.written.tv_nsec, b.job.path);
  });
  std::vector<QueuedJob> jobs;
  for (Found& one : found) jobs.push_back(std::move(one.job));
  return jobs;
}

}  // namespace dos
