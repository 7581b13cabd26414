// The hashes a record tells of the disk, which say whether it was changed since: records of
// older keepers tell them in FNV-1a, and are still judged by it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <regex>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/undo/undo_test_support.h"

namespace dos::undo {
namespace {

using namespace undo_test;

std::string Fnv(const std::string& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

unsigned Word(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The disk emptied by a run kept in `state`: its record.
Record WipeKept(const std::string& state, const std::string& image) {
  return KeptRun(state, {}, [&] {
    FatVolume volume(image);
    TreeStop stop;
    EXPECT_EQ(volume.RemoveTree(
                  {}, [](const VolumePath&, std::size_t) {}, stop),
              Error::kNone);
  });
}

// The first sector of the data area, as the disk's boot sector tells it.
unsigned DataStart(const std::string& disk) {
  const unsigned sector = Word(disk, 11);
  return Word(disk, 14) + static_cast<unsigned char>(disk[16]) * Word(disk, 22) +
         Word(disk, 17) * 32 / sector;
}

TEST(UndoHash, ARecordThatTellsOlderHashesIsJudgedByThem) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  const Record run = WipeKept(state, image);
  const std::string text_file = state + "/" + run.id + ".txt";
  std::string text = oracle::ReadWholeFile(text_file);
  ASSERT_NE(text.find("\nend tables: c:"), std::string::npos) << text;
  // The wiped disk's tables are all there is of it before the data area; the end of the run
  // hashes them, then the clusters it wrote.
  const std::string disk = oracle::ReadWholeFile(image);
  const unsigned sector = Word(disk, 11), per_cluster = static_cast<unsigned char>(disk[13]);
  const unsigned data_start = DataStart(disk);
  const std::string tables = Fnv(disk.substr(0, std::size_t{data_start} * sector));
  std::string all = tables;
  for (const std::uint32_t cluster : run.written_clusters) {
    all += disk.substr((data_start + (cluster - 2) * per_cluster) * std::size_t{sector},
                       std::size_t{per_cluster} * sector);
  }
  text = std::regex_replace(text, std::regex("\nend tables: [^\n]*"), "\nend tables: " + tables);
  text = std::regex_replace(text, std::regex("\nend all: [^\n]*"), "\nend all: " + Fnv(all));
  oracle::WriteWholeFile(text_file, text);

  std::optional<PutBackPlan> plan = PlanPutBack(state, image, run.id);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->changed_since);
  Mtools("mcopy", image, {scratch.File("a small note.text"), "::/"});
  plan = PlanPutBack(state, image, run.id);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->changed_since);
}

// The records' checks and hashes are zlib's CRC-32 and Adler-32, whichever library makes them:
// a record written by one keeper is read and judged by the next.
TEST(UndoHash, PiecesAndHashesAreZlibsCrc32AndAdler32) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  const Record run = WipeKept(state, image);
  const auto crc = [](uLong from, const std::string& bytes) {
    return crc32_z(from, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  };
  // The first piece: its head, its text and the run's id, checked from the CRC-32 of the id.
  const std::string kept = oracle::ReadWholeFile(state + "/" + run.id + ".undo");
  ASSERT_GT(kept.size(), 16u);
  const std::size_t length = Word(kept, 12) | std::size_t{Word(kept, 14)} << 16;
  ASSERT_GE(kept.size(), 16 + length + 8);
  std::uint64_t told_check = 0;
  for (int i = 7; i >= 0; --i)
    told_check = told_check << 8 | static_cast<unsigned char>(kept[16 + length + i]);
  EXPECT_EQ(told_check, crc(crc(0, run.id), kept.substr(0, 16 + length)));
  // The wiped disk's tables are all there is of it before the data area.
  const std::string disk = oracle::ReadWholeFile(image);
  const unsigned sector = Word(disk, 11);
  const unsigned data_start = DataStart(disk);
  const std::string tables = disk.substr(0, std::size_t{data_start} * sector);
  char hash[24];
  std::snprintf(hash, sizeof hash, "c:%08lx%08lx", crc(0, tables),
                adler32_z(1, reinterpret_cast<const Bytef*>(tables.data()), tables.size()));
  EXPECT_EQ(run.end_tables, hash);
}

}  // namespace
}  // namespace dos::undo
