// A run killed at any of its writes, those that keep the way back included, leaves the disk
// untouched or a record that puts it back byte for byte.
//
// The test binary replaces pwrite() (tests/oracle/stopped_writes.h): the keeper's own writes
// are counted with the disk's, so a stop falls before each of them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/undo/undo_test_support.h"
#include "tests/oracle/stopped_writes.h"

namespace dos::undo {
namespace {

using namespace undo_test;

TEST(UndoInterrupted, EveryStopLeavesTheDiskUntouchedOrAWayBackThatWorks) {
  const DosStamp stamp = fat_test::Stamp(2001, 2, 3, 4, 5, 6);
  static const struct {
    const char* what;
    std::function<void(FatVolume&)> call;
  } cases[] = {
      {"a wipe",
       [](FatVolume& volume) {
         TreeStop stop;
         volume.RemoveTree(
             {}, [](const VolumePath&, std::size_t) {}, stop);
       }},
      {"a file deleted and its clusters written over",
       [&](FatVolume& volume) {
         volume.DeleteFile({"ARATHE~1.DAT"});
         volume.WriteFile({"NEW.DAT"}, Pattern(8000, 9), stamp);
       }},
  };
  oracle::ScratchFolder scratch;
  const std::string image = MakeNestedLongNames(scratch);
  const std::string base = oracle::ReadWholeFile(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    long stop = 0;
    for (;; ++stop) {
      SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
      const std::string state = scratch.File("undo");
      std::filesystem::remove_all(state);
      const bool stopped = oracle::StoppedBeforeWrite(image, base, stop, [&] {
        Keeper keeper(state, {}, "KWIPE");
        keeper.Install();
        FatVolume volume(image);
        c.call(volume);
        keeper.LetGoAll();
      });
      const std::vector<Record> records = RecordsOf(state, image);
      // A record that is there must work, whether or not the disk was written yet.
      if (!records.empty() || oracle::ReadWholeFile(image) != base) {
        ASSERT_EQ(records.size(), 1u) << "the disk was written without a way back";
        std::optional<PutBackPlan> plan = PlanPutBack(state, image, records[0].id);
        ASSERT_TRUE(plan);
        Keeper keeper(state, {}, "TEST");
        std::string why_not;
        ASSERT_TRUE(keeper.PutBack(*plan, why_not)) << why_not;
        ASSERT_TRUE(oracle::ReadWholeFile(image) == base) << "not put back byte for byte";
      }
      if (!stopped) break;
    }
    EXPECT_GT(stop, 5);
  }
}

}  // namespace
}  // namespace dos::undo
