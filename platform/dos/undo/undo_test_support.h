// The disks the tests of the way back start from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_test_support.h"
#include "platform/dos/undo/undo_keeper.h"

namespace dos::undo_test {

using fat_test::Mtools;
using fat_test::Pattern;

// A 720K disk made by mkfs.fat and filled by mtools: folders in folders, long names, a
// folder of more entries than one cluster holds, files of one and of many clusters. It
// holds 14 files in 4 folders.
inline std::string MakeNestedLongNames(const oracle::ScratchFolder& folder) {
  std::string image = folder.File("nested.img");
  EXPECT_EQ(
      oracle::RunTool({"mkfs.fat", "-C", "-n", "NESTED", "-i", "1A2B3C4D", image, "720"}).exit_code,
      0);
  Mtools("mmd", image,
         {"::/Letters from home", "::/Letters from home/The year nineteen ninety",
          "::/Letters from home/The year nineteen ninety/Winter and spring", "::/Many names"});
  const std::string big = folder.File("A rather big file.data");
  const std::string small = folder.File("a small note.text");
  oracle::WriteWholeFile(big, Pattern(9000, 5));
  oracle::WriteWholeFile(small, "short\r\n");
  Mtools("mcopy", image, {big, small, "::/"});
  Mtools("mcopy", image, {small, "::/Letters from home/"});
  Mtools("mcopy", image, {big, "::/Letters from home/The year nineteen ninety/Winter and spring/"});
  // Ten long names take more slots than a 1K cluster of the folder has.
  for (int i = 0; i < 10; ++i) {
    const std::string name = folder.File("A long name of a file number " + std::to_string(i));
    oracle::WriteWholeFile(name, Pattern(100 + i * 700, i));
    Mtools("mcopy", image, {name, "::/Many names/"});
  }
  return image;
}

// One run of the call, kept as the limits keep it: its record.
inline undo::Record KeptRun(const std::string& state, undo::Limits limits,
                            const std::function<void()>& call) {
  undo::Keeper keeper(state, limits, "SPANIX");
  keeper.Install();
  call();
  const std::vector<undo::Record> runs = keeper.LetGoAll();
  EXPECT_EQ(runs.size(), 1u);
  return runs.empty() ? undo::Record() : runs[0];
}

// cmp finds the two files the same, byte for byte.
inline ::testing::AssertionResult SameBytes(const std::string& image, const std::string& copy) {
  const oracle::ToolResult result = oracle::RunTool({"cmp", image, copy});
  if (result.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.out << result.err;
}

// A copy of the image as it is now, to compare with later.
inline std::string CopyOf(const oracle::ScratchFolder& folder, const std::string& image,
                          const std::string& name) {
  std::string copy = folder.File(name);
  oracle::WriteWholeFile(copy, oracle::ReadWholeFile(image));
  return copy;
}

// A scratch folder holding the nested disk, a copy of it as it was at first, and the folder
// the way back keeps its records in.
struct NestedDisk {
  oracle::ScratchFolder scratch;
  std::string state = scratch.File("undo");
  std::string image = MakeNestedLongNames(scratch);
  std::string before = CopyOf(scratch, image, "before.img");
};

}  // namespace dos::undo_test
