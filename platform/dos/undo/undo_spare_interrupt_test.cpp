// A run killed at any of its writes while the folder holds a spare it takes: the disk is left
// untouched or with a record that puts it back byte for byte, and the records of other disks
// stay listed, no more and no fewer.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/undo/undo_test_support.h"
#include "tests/oracle/stopped_writes.h"

namespace dos::undo {
namespace {

using namespace undo_test;

// The disk holds `base` still, or the one record of it puts it back to that, byte for byte.
::testing::AssertionResult UntouchedOrPutBack(const std::string& state, const std::string& image,
                                              const std::string& base) {
  const std::vector<Record> records = RecordsOf(state, image);
  if (records.empty()) {
    if (oracle::ReadWholeFile(image) == base) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the disk was written without a way back";
  }
  if (records.size() > 1) return ::testing::AssertionFailure() << records.size() << " records";
  const std::optional<PutBackPlan> plan = PlanPutBack(state, image, records[0].id);
  std::string why_not = "no plan";
  if (!plan || !Keeper(state, {}, "TEST").PutBack(*plan, why_not))
    return ::testing::AssertionFailure() << "not put back: " << why_not;
  if (oracle::ReadWholeFile(image) != base)
    return ::testing::AssertionFailure() << "not put back byte for byte";
  return ::testing::AssertionSuccess();
}

TEST(UndoInterrupted, EveryStopOfARunThatTakesASpareLeavesTheDiskUntouchedOrAWayBack) {
  oracle::ScratchFolder scratch;
  const std::string image = MakeNestedLongNames(scratch);
  const std::string base = oracle::ReadWholeFile(image);
  // The folder as two runs on another disk, kept one at a time, leave it: the newer one's
  // record and the older one's sectors as a spare.
  const std::string made = scratch.File("made");
  const std::string other = fat_test::MakeBlankDisk(scratch, "other.img", DiskSize::k1440K);
  std::string kept;
  for (const char* file : {"A.TXT", "B.TXT"}) {
    Keeper keeper(made, {1, std::uint64_t{1} << 30}, "SPANIX");
    keeper.Install();
    EXPECT_EQ(FatVolume(other).WriteFile({file}, Pattern(700, 3),
                                         fat_test::Stamp(2001, 1, 1, 0, 0, 0)),
              Error::kNone);
    const std::vector<Record> runs = keeper.LetGoAll();
    ASSERT_EQ(runs.size(), 1u);
    kept = runs[0].id;
  }
  std::vector<std::string> spares;
  for (const auto& entry : std::filesystem::directory_iterator(made))
    if (entry.path().extension() == ".spare") spares.push_back(entry.path().filename());
  ASSERT_FALSE(spares.empty());

  long stop = 0;
  for (;; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
    const std::string state = scratch.File("undo");
    std::filesystem::remove_all(state);
    std::filesystem::copy(made, state);
    const bool stopped = oracle::StoppedBeforeWrite(image, base, stop, [&] {
      Keeper keeper(state, {}, "KWIPE");
      keeper.Install();
      FatVolume volume(image);
      TreeStop tree_stop;
      volume.RemoveTree(
          {}, [](const VolumePath&, std::size_t) {}, tree_stop);
      keeper.LetGoAll();
    });
    const std::vector<Record> others = RecordsOf(state, other);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].id, kept);
    ASSERT_TRUE(UntouchedOrPutBack(state, image, base));
    if (!stopped) {
      // The run that went to its end wrote its record over the spare.
      for (const std::string& spare : spares)
        EXPECT_FALSE(std::filesystem::exists(state + "/" + spare)) << spare;
      break;
    }
  }
  EXPECT_GT(stop, 5);
}

}  // namespace
}  // namespace dos::undo
