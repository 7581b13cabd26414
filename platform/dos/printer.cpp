#include "platform/dos/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace dos {
namespace {

// Like the BIOS printer time-out: a device that takes no byte for this long has a fault.
constexpr int kDeviceTimeout_ms = 10000;

// A port over a host file descriptor; the file and the device differ only in how it is
// opened and shown.
class HostPrinter final : public Printer {
 public:
  HostPrinter(std::string path, int open_flags, std::string shown)
      : path_(std::move(path)), open_flags_(open_flags), shown_(std::move(shown)) {}
  ~HostPrinter() override { Close(); }

  Error Open() override {
    Close();
    // Non-blocking, so that a device (or a pipe named as one) that nobody serves fails
    // instead of hanging the program.
    fd_ = ::open(path_.c_str(), open_flags_ | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    return fd_ < 0 ? Error::kNotReady : Error::kNone;
  }

  Error Send(std::string_view bytes) override {
    if (fd_ < 0) return Error::kNotReady;
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, kDeviceTimeout_ms) > 0 && (ready.revents & POLLOUT) != 0) continue;
        return Error::kWriteFault;
      }
      if (written <= 0) return Error::kWriteFault;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Error::kNone;
  }

  std::string Describe() override { return shown_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int open_flags_;
  std::string shown_;
  int fd_ = -1;
};

class NoPrinter final : public Printer {
 public:
  Error Open() override { return Error::kNotReady; }
  Error Send(std::string_view) override { return Error::kNotReady; }
  std::string Describe() override { return "none"; }
};

std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<Printer> MakeFilePrinter(std::string path) {
  std::string shown = LastName(path);
  return std::make_unique<HostPrinter>(std::move(path), O_APPEND | O_CREAT, std::move(shown));
}

std::unique_ptr<Printer> MakeDevicePrinter(std::string path) {
  std::string shown = path;
  return std::make_unique<HostPrinter>(std::move(path), 0, std::move(shown));
}

std::unique_ptr<Printer> MakeNoPrinter() { return std::make_unique<NoPrinter>(); }

}  // namespace dos
