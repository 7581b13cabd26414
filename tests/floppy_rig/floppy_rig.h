// The floppy drive rig for tests and benchmarks: floppy_rig (a FUSE file system that serves
// the disks of a folder of its own with direct I/O, fails and loses what it is told, and takes
// a real drive's time) on a mount point of its own, and a loop device attached to one of its
// disks with direct I/O, so that the programs under test see a block device whose every
// request reaches the rig.
//
//   if (std::string why = floppy_rig::FloppyRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   floppy_rig::FloppyRig rig;
//   oracle::WriteWholeFile(...) or mkfs.fat -C rig.Disk("one.img") 1440
//   ASSERT_TRUE(rig.Insert("one.img"));        // rig.device() is now /dev/loopN
//   ASSERT_TRUE(rig.Tell("fail one.img 40 write"));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "tests/oracle/loop_device.h"
#include "tests/oracle/oracle_tools.h"

namespace floppy_rig {

// What the rig counted since it started or was told "reset".
struct RigCounts {
  std::uint64_t requests = 0;
  std::uint64_t busy_us = 0;  // the time the drive took for them
  struct OfDisk {
    std::uint64_t reads = 0, writes = 0, failed = 0, lost = 0;
  };
  std::map<std::string, OfDisk> disks;
};

class FloppyRig {
 public:
  // Why there can be no rig here (no loop devices, no FUSE, no floppy_rig built); empty when
  // there can.
  static std::string Unavailable();

  // Starts floppy_rig with the timing ("off", "360K", "720K", "1.44M"). `program` is the
  // floppy_rig to run; by default the one of the build tree in FLOPPYKIT_BUILD_DIR.
  explicit FloppyRig(const std::string& timing = "off", std::string program = {});
  // Takes the disk out, unmounts the rig and waits for it.
  ~FloppyRig();
  FloppyRig(const FloppyRig&) = delete;
  FloppyRig& operator=(const FloppyRig&) = delete;

  // Whether the rig is mounted; when not, why not.
  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The disk as a file of the host, behind the rig's back: for mkfs.fat, mtools and cmp.
  std::string Disk(const std::string& name) const { return folder_.File("disks/" + name); }
  // The disk as the rig serves it.
  std::string Served(const std::string& name) const { return folder_.File("mount/" + name); }
  // The loop device; empty before the first Insert.
  const std::string& device() const { return drive_.path(); }
  oracle::LoopDevice& drive() { return drive_; }

  // Puts the disk in the drive (the loop device attached to it, the same device each time).
  bool Insert(const std::string& name, std::string* error = nullptr);
  // Takes it out: the device stays, empty.
  bool Eject(std::string* error = nullptr) { return drive_.Detach(error); }

  // A control line (see floppy_rig_main.cpp); false when the rig refused it.
  bool Tell(const std::string& line);
  RigCounts Counts() const;

 private:
  oracle::ScratchFolder folder_;
  pid_t rig_ = -1;
  std::string error_;
  oracle::LoopDevice drive_{true};
};

}  // namespace floppy_rig
