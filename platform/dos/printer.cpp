#include "platform/dos/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dos/host_failure.h"
#include "platform/posix/write_all.h"
#include "platform/printer/escp_stream.h"
#include "platform/printer/paper_drawing.h"

namespace dos {
namespace {

// Like the BIOS printer time-out: a device that takes no byte for this long has a fault.
constexpr int kDeviceTimeout_ms = 10000;
// The port a printer is on, for the host's account of its failures.
constexpr const char* kPort = "LPT1";

// write(), except that a pipe or socket whose reader has gone gives EPIPE rather than ending
// the program by SIGPIPE: the signal is blocked for the write, and one the write raised is
// taken before it is unblocked.
ssize_t WriteWithoutSigpipe(int fd, const void* bytes, std::size_t size) {
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, bytes, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// A port over a host file descriptor; the file and the device differ only in how it is
// opened and shown.
class HostPrinter final : public Printer {
 public:
  HostPrinter(std::string path, int open_flags, std::string shown)
      : path_(std::move(path)), open_flags_(open_flags), shown_(std::move(shown)) {}
  ~HostPrinter() override { Close(); }

  Error Open() override {
    Close();
    struct stat existing {};
    const bool creates = (open_flags_ & O_CREAT) != 0 && ::stat(path_.c_str(), &existing) != 0;
    // Non-blocking, so that a device (or a pipe named as one) that nobody serves fails
    // instead of hanging the program.
    fd_ = ::open(path_.c_str(), open_flags_ | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ >= 0) return Error::kNone;
    NoteHostFailure(path_, creates ? "cannot create" : "cannot open", errno, kPort);
    return Error::kNotReady;
  }

  Error Send(std::string_view bytes) override {
    if (fd_ < 0) return Error::kNotReady;
    while (!bytes.empty()) {
      const ssize_t written = WriteWithoutSigpipe(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, kDeviceTimeout_ms) > 0 && (ready.revents & POLLOUT) != 0) continue;
        NoteHostFailure(path_, "cannot write", "it took no byte for 10 seconds", kPort);
        return Error::kWriteFault;
      }
      if (written <= 0) {
        NoteHostFailure(path_, "cannot write", written < 0 ? errno : EIO, kPort);
        return Error::kWriteFault;
      }
      sent_ = true;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Error::kNone;
  }

  std::string Describe() override { return shown_; }
  std::string PrintedTo() override {
    return sent_ && (open_flags_ & O_CREAT) != 0 ? path_ : std::string();
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int open_flags_;
  std::string shown_;
  int fd_ = -1;
  bool sent_ = false;
};

class NoPrinter final : public Printer {
 public:
  Error Open() override { return Error::kNotReady; }
  Error Send(std::string_view) override { return Error::kNotReady; }
  std::string Describe() override { return "none"; }
  std::string PrintedTo() override { return {}; }
};

std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int kPngResolution = 150;

// Writes the file whole or not at all: into a new file beside it, then renamed over it.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return false;
  // mkstemp makes the file private; the paper gets the permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(descriptor, 0666 & ~mask) == 0 && posix::WriteAll(descriptor, bytes);
  written = ::close(descriptor) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// "labels.png" for page 1, "labels-2.png" for page 2.
std::string PagePath(const std::string& path, std::size_t page) {
  if (page == 0) return path;
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(page + 1) + path.substr(dot);
}

bool DrawAndWrite(const std::string& stream, const std::string& path, PaperFormat format,
                  std::string& error) {
  const printout::Paper paper = printout::PrintStream(stream);
  std::string drawn;
  if (format == PaperFormat::kPdf) {
    if (!printout::DrawPdf(paper, drawn, error)) return false;
    return ReplaceFile(path, drawn) || (error = "cannot be written", false);
  }
  for (std::size_t page = 0; page < paper.pages.size(); ++page) {
    if (!printout::DrawPng(paper, page, kPngResolution, drawn, error)) return false;
    if (!ReplaceFile(PagePath(path, page), drawn)) return (error = "cannot be written", false);
  }
  return true;
}

// The keeper of the stream, in the forked process: takes every byte until the program's end
// of the socket closes, then draws the paper. It leaves the program's session, so that the
// terminal's signals (Ctrl-C, a hang-up) that end the program do not end it too.
[[noreturn]] void KeepAndDraw(int socket, const std::string& path, PaperFormat format) {
  ::setsid();
  if (socket != 3) {
    ::dup2(socket, 3);
    socket = 3;
  }
  const int nothing = ::open("/dev/null", O_RDWR);
  ::dup2(nothing, STDIN_FILENO);
  ::dup2(nothing, STDOUT_FILENO);
  ::close_range(4, ~0U, 0);
  std::string stream;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    stream.append(buffer, static_cast<std::size_t>(got));
  }
  std::string error;
  if (!stream.empty() && !DrawAndWrite(stream, path, format, error)) {
    std::fprintf(stderr, "LPT1: %s: %s\n", path.c_str(), error.c_str());
    ::_exit(1);
  }
  ::_exit(0);
}

class PaperPrinter final : public Printer {
 public:
  PaperPrinter(std::string path, PaperFormat format) : path_(std::move(path)), format_(format) {}

  ~PaperPrinter() override {
    if (socket_ < 0) return;
    ::close(socket_);
    while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  Error Open() override {
    if (socket_ >= 0) return Error::kNone;
    // A folder the paper cannot be written into is a printer that is off, now rather than
    // when the program has ended.
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return Error::kNotReady;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Error::kNotReady;
    keeper_ = ::fork();
    if (keeper_ == 0) {
      ::close(ends[0]);
      KeepAndDraw(ends[1], path_, format_);
    }
    ::close(ends[1]);
    if (keeper_ < 0) {
      ::close(ends[0]);
      return Error::kNotReady;
    }
    socket_ = ends[0];
    return Error::kNone;
  }

  Error Send(std::string_view bytes) override {
    if (socket_ < 0) return Error::kNotReady;
    while (!bytes.empty()) {
      // No SIGPIPE when the keeper is gone: a write fault, as a printer that stopped.
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return Error::kWriteFault;
      sent_ = true;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Error::kNone;
  }

  std::string Describe() override { return LastName(path_); }
  // The paper is drawn into the file when the program lets go of the port.
  std::string PrintedTo() override { return sent_ ? path_ : std::string(); }

 private:
  std::string path_;
  PaperFormat format_;
  int socket_ = -1;
  pid_t keeper_ = -1;
  bool sent_ = false;
};

}  // namespace

std::unique_ptr<Printer> MakeFilePrinter(std::string path) {
  std::string shown = LastName(path);
  return std::make_unique<HostPrinter>(std::move(path), O_APPEND | O_CREAT, std::move(shown));
}

std::unique_ptr<Printer> MakeDevicePrinter(std::string path) {
  std::string shown = path;
  return std::make_unique<HostPrinter>(std::move(path), 0, std::move(shown));
}

std::unique_ptr<Printer> MakePaperPrinter(std::string path, PaperFormat format) {
  return std::make_unique<PaperPrinter>(std::move(path), format);
}

std::unique_ptr<Printer> MakeNoPrinter() { return std::make_unique<NoPrinter>(); }

}  // namespace dos
