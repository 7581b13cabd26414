/*
 * Runs the rig program as a child process and drives it through the files of its mount. The
 * constructor forks it and returns once the mount is up or has failed, so running() must hold
 * before the disks are used. Insert attaches the loop device to a served disk, while Tell and
 * Counts talk to the child through the mount's control and stats files. The destructor undoes this
 * in reverse order.
 */
#include "tests/floppy_rig/floppy_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace floppy_rig {
namespace {

std::string BuiltRig() {
  const char* build = std::getenv("FLOPPYKIT_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/tests/floppy_rig/floppy_rig";
}

bool Mounted(const std::string& mount_point) {
  struct stat inside {
  }, parent{};
  // A mounted file system has its own device number, so the folder differs from its parent only
  // once the rig has mounted.
  return stat(mount_point.c_str(), &inside) == 0 &&
         stat((mount_point + "/..").c_str(), &parent) == 0 && inside.st_dev != parent.st_dev;
}

}  // namespace

std::string FloppyRig::Unavailable() {
  if (std::string why = oracle::LoopDevice::Unavailable(); !why.empty()) return why;
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (oracle::RunTool({"fusermount3", "--version"}).exit_code != 0) return "no fusermount3";
  if (access(BuiltRig().c_str(), X_OK) != 0) return "no floppy_rig at " + BuiltRig();
  return {};
}

FloppyRig::FloppyRig(const std::string& timing, std::string program) {
  if (program.empty()) program = BuiltRig();
  std::filesystem::create_directories(folder_.File("disks"));
  std::filesystem::create_directories(folder_.File("mount"));
  const std::string log = folder_.File("rig.log");
  rig_ = fork();
  if (rig_ == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The duplicates lack close-on-exec, so the rig's output still reaches the log that error_
    // quotes.
    dup2(out, 1);
    dup2(out, 2);
    execl(program.c_str(), program.c_str(), "--timing", timing.c_str(),
          folder_.File("disks").c_str(), folder_.File("mount").c_str(), nullptr);
    _exit(127);
  }
  if (rig_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // Up to 1000 waits of 10 ms, about 10 s in all.
  for (int waited = 0; waited < 1000; ++waited) {
    if (Mounted(folder_.File("mount"))) return;
    if (waitpid(rig_, nullptr, WNOHANG) == rig_) {
      // The child is already reaped, so the destructor must not signal or wait for this pid.
      rig_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "floppy_rig did not mount: " + oracle::ReadWholeFile(log);
}

FloppyRig::~FloppyRig() {
  // An attached loop device keeps a file of the mount open, and the unmount would fail as busy.
  drive_.Remove();
  if (rig_ < 0) return;
  if (oracle::RunTool({"fusermount3", "-u", folder_.File("mount")}).exit_code != 0)
    kill(rig_, SIGTERM);
  waitpid(rig_, nullptr, 0);
}

bool FloppyRig::Insert(const std::string& name, std::string* error) {
  drive_.Detach();
  // A program that has just let go of the device may still be closing it.
  for (int tried = 0;; ++tried) {
    if (drive_.Attach(Served(name), error)) return true;
    // The last try follows 100 pauses of 20 ms, about 2 s.
    if (tried == 100) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FloppyRig::Tell(const std::string& line) {
  const int control = open(Served("control").c_str(), O_WRONLY | O_CLOEXEC);
  if (control < 0) return false;
  const std::string text = line + "\n";
  // A line the rig refuses fails the write with EINVAL, so the result is -1 and not the length.
  const bool told = write(control, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(control);
  return told;
}

RigCounts FloppyRig::Counts() const {
  RigCounts counts;
  std::istringstream lines(oracle::ReadWholeFile(Served("stats")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::map<std::string, std::uint64_t> values;
    for (std::string pair; words >> pair;) {
      const std::size_t equals = pair.find('=');
      if (equals != std::string::npos)
        values[pair.substr(0, equals)] = std::stoull(pair.substr(equals + 1));
    }
    // For "drive requests=3 busy_us=600" this sets requests to 3 and busy_us to 600; a missing key
    // counts as 0.
    if (name == "drive") {
      counts.requests = values["requests"];
      counts.busy_us = values["busy_us"];
    } else {
      counts.disks[name] = {values["reads"], values["writes"], values["failed"], values["lost"]};
    }
  }
  return counts;
}

}  // namespace floppy_rig
