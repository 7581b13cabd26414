// What a run left in the clusters it wrote is hashed when it lets the disk go, from the bytes
// of its writes where they are known to be on the disk, from the disk where not: a later put
// back must find the disk unchanged since, and give its folders back byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/directory_slot.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/fat/image_store.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/undo/undo_test_support.h"

namespace dos::undo {
namespace {

using namespace undo_test;

// A 720K disk whose folder LATE lies behind a file of 300K: far enough into the image that
// a limit on how far this process may write files cuts writes to it short, and not the
// keeper's own files.
struct FarDisk {
  std::string image;
  fat::Geometry g;
  std::uint64_t folder_at = 0;  // LATE's first cluster, in the image
  std::uint64_t free_at = 0;    // a cluster free behind it
};

FarDisk MakeFarDisk(const oracle::ScratchFolder& folder) {
  FarDisk disk;
  disk.image = folder.File("far.img");
  EXPECT_EQ(oracle::RunTool({"mkfs.fat", "-C", disk.image, "720"}).exit_code, 0);
  const std::string big = folder.File("BIG.DAT");
  oracle::WriteWholeFile(big, Pattern(300 * 1024, 3));
  Mtools("mcopy", disk.image, {big, "::/"});
  Mtools("mmd", disk.image, {"::/LATE"});
  fat::ImageStore store;
  EXPECT_EQ(store.Open(disk.image), Error::kNone);
  EXPECT_EQ(fat::ReadGeometry(store, disk.g), Error::kNone);
  std::vector<std::uint8_t> root(disk.g.SectorOffset(disk.g.root_sectors));
  EXPECT_EQ(store.Read(disk.g.SectorOffset(disk.g.root_start), root.data(), root.size()),
            Error::kNone);
  for (std::size_t at = 0; at + fat::kSlotSize <= root.size(); at += fat::kSlotSize) {
    const fat::SlotView slot(&root[at]);
    if (slot.name_bytes() == std::string_view("LATE       ", 11))
      disk.folder_at = disk.g.ClusterOffset(slot.first_cluster());
  }
  EXPECT_GT(disk.folder_at, 300u * 1024);
  disk.free_at = disk.folder_at + 20 * disk.g.ClusterBytes();
  return disk;
}

// While it lives, this process writes no file past `limit` bytes: a write across it is cut
// short there and fails.
class WriteLimit {
 public:
  explicit WriteLimit(std::uint64_t limit) {
    getrlimit(RLIMIT_FSIZE, &was_);
    signal(SIGXFSZ, SIG_IGN);
    rlimit now = was_;
    now.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~WriteLimit() {
    setrlimit(RLIMIT_FSIZE, &was_);
    signal(SIGXFSZ, SIG_DFL);
  }
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;

 private:
  rlimit was_{};
};

struct Write {
  bool in_folder;        // into LATE's cluster, else into the free one
  std::uint64_t within;  // from the cluster's start
  std::size_t size;
  std::uint64_t cut_at;  // from the cluster's start, where the write is cut short; 0: not
};

TEST(UndoWrittenClusters, WritesCutShortAreHashedAsTheDiskHoldsThem) {
  struct Case {
    const char* what;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {"a free cluster written whole", {{false, 0, 1024, 0}}},
      {"a sector of a folder", {{true, 512, 512, 0}}},
      {"a free cluster written whole, cut short halfway", {{false, 0, 1024, 512}}},
      {"a sector of a folder, cut short", {{true, 512, 512, 768}}},
      {"a free cluster written whole, then again cut short",
       {{false, 0, 1024, 0}, {false, 0, 1024, 300}}},
      {"a folder's sector cut short, then its other sector written",
       {{true, 0, 512, 100}, {true, 512, 512, 0}}},
      {"a free cluster's first sector", {{false, 0, 512, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder folder;
    const FarDisk disk = MakeFarDisk(folder);
    const std::string before = CopyOf(folder, disk.image, "before.img");
    const std::string state = folder.File("undo");
    const Record run = KeptRun(state, {}, [&] {
      fat::ImageStore store;
      ASSERT_EQ(store.Open(disk.image), Error::kNone);
      int seed = 40;
      for (const Write& write : c.writes) {
        const std::uint64_t cluster = write.in_folder ? disk.folder_at : disk.free_at;
        const std::string bytes = Pattern(write.size, ++seed);
        const Error error = [&] {
          if (write.cut_at == 0)
            return store.Write(cluster + write.within, bytes.data(), write.size);
          const WriteLimit limit(cluster + write.cut_at);
          return store.Write(cluster + write.within, bytes.data(), write.size);
        }();
        EXPECT_EQ(error == Error::kNone, write.cut_at == 0);
      }
    });
    const std::optional<PutBackPlan> plan = PlanPutBack(state, disk.image, run.id);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->changed_since);
    std::string why_not;
    EXPECT_TRUE(Keeper(state, {}, "TEST").PutBack(*plan, why_not)) << why_not;
    // A cluster free at the start is left free, whatever it holds.
    if (std::all_of(c.writes.begin(), c.writes.end(), [](const Write& w) { return w.in_folder; })) {
      EXPECT_TRUE(SameBytes(disk.image, before));
    }
  }
}

// A run that writes more than the keeper holds of its writes: the clusters past that are
// hashed from the disk, and the disk is found unchanged since.
TEST(UndoWrittenClusters, ClustersPastTheBytesKeptAreHashedFromTheDisk) {
  oracle::ScratchFolder folder;
  const std::string image = folder.File("big.img");
  ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, "16384"}).exit_code, 0);
  const std::string state = folder.File("undo");
  const Record run = KeptRun(state, {}, [&] {
    EXPECT_EQ(FatVolume(image).WriteFile({"BIG.DAT"}, Pattern(6 << 20, 5),
                                         fat_test::Stamp(2001, 2, 3, 4, 5, 6)),
              Error::kNone);
  });
  const std::optional<PutBackPlan> plan = PlanPutBack(state, image, run.id);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->changed_since);
  std::string why_not;
  EXPECT_TRUE(Keeper(state, {}, "TEST").PutBack(*plan, why_not)) << why_not;
  EXPECT_TRUE(fat_test::FsckClean(image));
  EXPECT_EQ(Mtools("mdir", image, {"-b", "::/"}), "");
}

}  // namespace
}  // namespace dos::undo
