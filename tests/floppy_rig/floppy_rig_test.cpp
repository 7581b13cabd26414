// The floppy drive rig: the time its drive takes, worked out for requests at chosen instants,
// and, on a loop device, that every request reaches it at its size and the faults it is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/floppy_rig/drive_timing.h"
#include "tests/floppy_rig/floppy_rig.h"

namespace {

using floppy_rig::Clock;
using floppy_rig::DriveTiming;
using floppy_rig::FloppyRig;
using floppy_rig::Micros;

struct Request {
  std::uint64_t first, count;
  std::int64_t at_us;  // when it comes; -1: as soon as the one before is done
};

struct TimingCase {
  const char* what;
  const char* geometry;
  std::vector<Request> requests;
  std::int64_t done_us;  // when the last one is done
};

TEST(DriveTiming, TheSectorUnderTheHeadFollowsTheClockAndStepsCostTheirTime) {
  const TimingCase cases[] = {
      {"the first sector, at once", "1.44M", {{0, 1, 0}}, 11'111},
      {"a cylinder: two turns, the head switch free", "1.44M", {{0, 36, 0}}, 399'998},
      {"the next cylinder: the step lets sector 0 pass, a turn is lost",
       "1.44M",
       {{0, 36, 0}, {36, 1, -1}},
       611'111},
      {"the next sector half a millisecond late is still caught",
       "1.44M",
       {{0, 1, 0}, {1, 1, 11'611}},
       22'222},
      {"two milliseconds late it comes round again", "1.44M", {{0, 1, 0}, {1, 1, 13'111}}, 222'222},
      {"79 cylinders stepped: 252 ms, then sector 0 of the next turn",
       "1.44M",
       {{79 * 36, 1, 0}},
       411'111},
      {"back from cylinder 79 to cylinder 0", "1.44M", {{79 * 36, 1, 0}, {0, 1, -1}}, 811'111},
      {"a 720K track has nine sectors", "720K", {{8, 1, 0}}, 199'998},
      {"a 360K disk has 40 cylinders of 18 sectors", "360K", {{18, 9, 0}}, 399'998},
      {"no timing: at once", "off", {{0, 2880, 5}}, 5},
  };
  for (const TimingCase& test : cases) {
    const Clock::time_point start{};
    DriveTiming timing(start);
    timing.Set(floppy_rig::GeometryNamed(test.geometry));
    Clock::time_point done = start;
    for (const Request& request : test.requests) {
      const Clock::time_point at = request.at_us < 0 ? done : start + Micros(request.at_us);
      done = timing.Serve(request.first, request.count, at);
    }
    EXPECT_EQ(std::chrono::duration_cast<Micros>(done - start).count(), test.done_us) << test.what;
  }
}

constexpr std::size_t kSector = 512;

// A 1.44M disk whose sector n holds the byte n % 251 throughout.
std::string Numbered() {
  std::string bytes(2880 * kSector, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at)
    bytes[at] = static_cast<char>(at / kSector % 251);
  return bytes;
}

// The device, opened for direct I/O as the drives of DOS open it.
struct DirectDevice {
  int fd = -1;
  void* buffer = nullptr;
  explicit DirectDevice(const std::string& device) {
    fd = open(device.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (posix_memalign(&buffer, 4096, 64 * 1024) != 0) buffer = nullptr;
  }
  ~DirectDevice() {
    if (fd >= 0) close(fd);
    std::free(buffer);
  }
  char* bytes() { return static_cast<char*>(buffer); }
  // errno of a failed transfer of `sectors` sectors from `sector`, 0 when it went through.
  int Read(std::uint64_t sector, std::size_t sectors = 1) {
    return pread(fd, buffer, sectors * kSector, static_cast<off_t>(sector * kSector)) ==
                   static_cast<ssize_t>(sectors * kSector)
               ? 0
               : errno;
  }
  int Write(std::uint64_t sector, char fill, std::size_t sectors = 1) {
    std::memset(buffer, fill, sectors * kSector);
    return pwrite(fd, buffer, sectors * kSector, static_cast<off_t>(sector * kSector)) ==
                   static_cast<ssize_t>(sectors * kSector)
               ? 0
               : errno;
  }
};

struct OnTheRig : ::testing::Test {
  std::unique_ptr<FloppyRig> rig;
  std::unique_ptr<DirectDevice> device;
  void SetUp() override {
    if (const std::string why = FloppyRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  // The rig with the timing, the numbered disk one.img in its drive, opened for direct I/O.
  void Start(const std::string& timing = "off") {
    rig = std::make_unique<FloppyRig>(timing);
    ASSERT_TRUE(rig->running()) << rig->error();
    oracle::WriteWholeFile(rig->Disk("one.img"), Numbered());
    std::string error;
    ASSERT_TRUE(rig->Insert("one.img", &error)) << error;
    device = std::make_unique<DirectDevice>(rig->device());
    ASSERT_GE(device->fd, 0) << std::strerror(errno);
  }
  char SectorOfDisk(const std::string& name, std::uint64_t sector) const {
    return oracle::ReadWholeFile(rig->Disk(name)).at(sector * kSector);
  }
};

TEST_F(OnTheRig, EveryRequestReachesTheDiskAtItsSize) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(rig->Tell("reset"));
  ASSERT_EQ(device->Write(5, 'w'), 0);
  ASSERT_EQ(device->Read(6), 0);
  EXPECT_EQ(device->bytes()[0], 6);
  // One sector each way, and no neighbour of sector 5 rewritten.
  const floppy_rig::RigCounts counts = rig->Counts();
  EXPECT_EQ(counts.requests, 2u);
  EXPECT_EQ(counts.disks.at("one.img").writes, 1u);
  EXPECT_EQ(counts.disks.at("one.img").reads, 1u);
  EXPECT_EQ(SectorOfDisk("one.img", 5), 'w');
  EXPECT_EQ(SectorOfDisk("one.img", 4), 4);
  EXPECT_FALSE(rig->Tell("fail one.img x read"));
}

struct FaultCase {
  const char* command;
  std::uint64_t sector;
  int read_error, write_error;
  char on_disk_after_write;  // 0: the sector's old byte
};

TEST_F(OnTheRig, ChosenSectorsFailOrLoseTheirWritesAndTheirNeighboursDoNot) {
  const FaultCase cases[] = {
      {"fail one.img 7 read", 7, EIO, 0, 'w'},
      {"fail one.img 9-10 write", 10, 0, EIO, 0},
      {"fail one.img 12 both", 12, EIO, EIO, 0},
      {"lose one.img 14", 14, 0, 0, 0},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const FaultCase& test : cases) {
    ASSERT_TRUE(rig->Tell(test.command)) << test.command;
    EXPECT_EQ(device->Read(test.sector), test.read_error) << test.command;
    EXPECT_EQ(device->Write(test.sector, 'w'), test.write_error) << test.command;
    const char expected =
        test.on_disk_after_write != 0 ? test.on_disk_after_write : static_cast<char>(test.sector);
    EXPECT_EQ(SectorOfDisk("one.img", test.sector), expected) << test.command;
    // A sector that lost its write reads back its old bytes, as verify finds it.
    if (test.read_error == 0) {
      ASSERT_EQ(device->Read(test.sector), 0);
      EXPECT_EQ(device->bytes()[0], expected) << test.command;
    }
    // The neighbours after the sector are untouched by the fault.
    EXPECT_EQ(device->Write(test.sector + 1, 'n'), 0) << test.command;
    EXPECT_EQ(SectorOfDisk("one.img", test.sector + 1), 'n') << test.command;
  }
  // A write of many sectors stops at the first bad one.
  EXPECT_EQ(device->Write(8, 'm', 4), EIO);
  EXPECT_EQ(SectorOfDisk("one.img", 8), 'm');
  EXPECT_EQ(SectorOfDisk("one.img", 9), 9);
  ASSERT_TRUE(rig->Tell("heal one.img"));
  EXPECT_EQ(device->Write(12, 'h'), 0);
  EXPECT_EQ(SectorOfDisk("one.img", 12), 'h');
  EXPECT_EQ(rig->Counts().disks.at("one.img").lost, 1u);
}

std::uint64_t DiskSequence(const std::string& device) {
  const std::string name = device.substr(device.rfind('/') + 1);
  return std::stoull(oracle::ReadWholeFile("/sys/block/" + name + "/diskseq"));
}

TEST_F(OnTheRig, APulledDiskFailsEveryRequestAndTheNextOneGoesInOnceTheDeviceIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(Start());
  device.reset();
  oracle::WriteWholeFile(rig->Disk("two.img"), std::string(2880 * kSector, 't'));
  const std::uint64_t sequence = DiskSequence(rig->device());
  {
    DirectDevice held(rig->device());
    ASSERT_GE(held.fd, 0) << std::strerror(errno);
    ASSERT_TRUE(rig->Tell("pull one.img after 2 " + rig->device() + " two.img"));
    EXPECT_EQ(held.Write(20, 'a'), 0);
    EXPECT_EQ(held.Write(21, 'b'), 0);
    EXPECT_EQ(held.Write(22, 'c'), EIO);
    EXPECT_EQ(held.Read(20), EIO);
    // While the device is held, the disk that went out is still in it, for the kernel.
    EXPECT_EQ(DiskSequence(rig->device()), sequence);
  }
  EXPECT_EQ(SectorOfDisk("one.img", 21), 'b');
  EXPECT_EQ(SectorOfDisk("one.img", 22), 22);
  // Let go of, the device takes the next disk: a new disk sequence number, the new bytes.
  // The rig re-attaches by running losetup until the device is free, which a loaded machine
  // may take seconds to do: wait up to 30 s. Between the detach and the attach the device has
  // no backing file to read.
  const auto backed_by_two = [&] {
    std::ifstream backing("/sys/block/" + rig->device().substr(5) + "/loop/backing_file");
    std::string path;
    return std::getline(backing, path) && path.find("two.img") != std::string::npos;
  };
  bool swapped = false;
  for (int waited = 0; waited < 3000 && !swapped; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    swapped = DiskSequence(rig->device()) != sequence && backed_by_two();
  }
  ASSERT_TRUE(swapped);
  DirectDevice next(rig->device());
  ASSERT_EQ(next.Read(20), 0);
  EXPECT_EQ(next.bytes()[0], 't');
}

TEST_F(OnTheRig, TheTimeADriveTakesIsTakenAndTold) {
  ASSERT_NO_FATAL_FAILURE(Start("1.44M"));
  ASSERT_TRUE(rig->Tell("reset"));
  const Clock::time_point before = Clock::now();
  ASSERT_EQ(device->Write(0, 'c', 36), 0);  // cylinder 0: two turns, after up to a turn's wait
  const auto took = std::chrono::duration_cast<Micros>(Clock::now() - before).count();
  const std::uint64_t busy = rig->Counts().busy_us;
  EXPECT_GE(busy, 399'000u);
  EXPECT_LE(busy, 600'000u);
  EXPECT_GE(took, static_cast<std::int64_t>(busy));
}

}  // namespace
