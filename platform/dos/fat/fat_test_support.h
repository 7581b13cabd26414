// Helpers for the tests of the FAT driver and the image drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/image_store.h"
#include "platform/dos/volume.h"
#include "tests/oracle/oracle_tools.h"

namespace dos::fat_test {

// A blank disk of ours in the folder.
inline std::string MakeBlankDisk(const oracle::ScratchFolder& folder, const std::string& name,
                                 DiskSize size) {
  std::string path = folder.File(name);
  oracle::WriteWholeFile(path, BlankImage(size));
  return path;
}

// fsck.fat, told to change nothing, finds the disk clean.
inline ::testing::AssertionResult FsckClean(const std::string& image) {
  oracle::ToolResult result = oracle::RunTool({"fsck.fat", "-n", image});
  if (result.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "fsck.fat -n " << image << " exited " << result.exit_code << ":\n"
         << result.out << result.err;
}

// Runs an mtools command on the image ("mdir", "::") and gives its standard output; a
// failing command fails the test.
inline std::string Mtools(const std::string& tool, const std::string& image,
                          std::vector<std::string> arguments) {
  std::vector<std::string> argv = {tool, "-i", image};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  oracle::ToolResult result = oracle::RunTool(argv);
  EXPECT_EQ(result.exit_code, 0) << tool << " failed: " << result.err;
  return result.out;
}

inline DosStamp Stamp(int year, int month, int day, int hour, int minute, int second) {
  return DosStamp{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                  static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

// Bytes that differ from cluster to cluster, so that a cluster out of place shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 509 + seed) & 0xFF);
  return bytes;
}

// Where each write of the process goes, as (first sector, sectors), while the log lives.
using Writes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
class WriteLog : public fat::WriteWatch {
 public:
  WriteLog() { fat::SetWriteWatch(this); }
  ~WriteLog() override { fat::SetWriteWatch(nullptr); }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;
  Error BeforeWrite(fat::ImageStore&, std::uint64_t offset, std::size_t size) override {
    writes.emplace_back(offset / 512, size / 512);
    return Error::kNone;
  }
  Writes writes;
};

}  // namespace dos::fat_test
