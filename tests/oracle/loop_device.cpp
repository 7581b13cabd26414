#include "tests/oracle/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/oracle/oracle_tools.h"

namespace oracle {
namespace {

constexpr int kFirstNumber = 100;
constexpr int kNumbers = 800;

std::string DevicePath(int number) { return "/dev/loop" + std::to_string(number); }
std::string SysfsFolder(int number) { return "/sys/block/loop" + std::to_string(number); }

}  // namespace

std::string LoopDevice::Unavailable() {
  if (geteuid() != 0) return "loop devices need root";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
  if (RunTool({"losetup", "--version"}).exit_code != 0) return "no losetup";
  return {};
}

LoopDevice::~LoopDevice() {
  if (number_ >= 0) Remove();
}

bool LoopDevice::Remove(std::string* error) {
  if (!Detach(error)) return false;
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    if (error != nullptr) *error = std::string("/dev/loop-control: ") + std::strerror(errno);
    return false;
  }
  // A program that has just let go of the device may still be closing it.
  int removed = -1;
  for (int tried = 0; tried < 100; ++tried) {
    removed = ioctl(control, LOOP_CTL_REMOVE, number_);
    if (removed >= 0 || errno != EBUSY) break;
    usleep(20'000);
  }
  const int why = errno;
  close(control);
  if (removed < 0 && why != ENODEV) {
    if (error != nullptr) *error = path_ + ": " + std::strerror(why);
    return false;
  }
  return true;
}

std::vector<std::string> LoopDevice::AttachCommand(const std::string& device,
                                                   const std::string& image) const {
  if (direct_io_) return {"losetup", "--direct-io=on", device, image};
  return {"losetup", device, image};
}

bool LoopDevice::Attach(const std::string& image, std::string* error) {
  if (number_ >= 0) {
    // A refused attach leaves the device as it was, still attached when it was, so that it is
    // still detached at the end.
    const ToolResult result = RunTool(AttachCommand(path_, image));
    if (result.exit_code == 0) attached_ = true;
    if (result.exit_code != 0 && error != nullptr) *error = result.err;
    return result.exit_code == 0;
  }
  // A number from the process id, and the next ones when another test has it.
  ToolResult result;
  for (int tried = 0; tried < kNumbers; ++tried) {
    const int number = kFirstNumber + (getpid() + tried) % kNumbers;
    // A device that exists but has no backing file (its sysfs "loop" folder) is free: a run
    // that was killed, or a tool that made the node and failed, leaves such devices behind.
    std::error_code ignored;
    if (std::filesystem::exists(SysfsFolder(number) + "/loop", ignored)) continue;
    result = RunTool(AttachCommand(DevicePath(number), image));
    if (result.exit_code == 0) {
      number_ = number;
      path_ = DevicePath(number);
      attached_ = true;
      return true;
    }
  }
  if (error != nullptr) *error = result.err.empty() ? "no free loop device number" : result.err;
  return false;
}

bool LoopDevice::Detach(std::string* error) {
  if (!attached_) return true;
  const ToolResult result = RunTool({"losetup", "-d", path_});
  if (result.exit_code != 0) {
    if (error != nullptr) *error = result.err;
    return false;
  }
  attached_ = false;
  return true;
}

std::uint64_t LoopDevice::Reads() const {
  std::ifstream counters(SysfsFolder(number_) + "/stat");
  std::uint64_t reads = 0;
  counters >> reads;
  return reads;
}

}  // namespace oracle
