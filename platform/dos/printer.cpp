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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/dos/host_failure.h"
#include "platform/dos/print_queue.h"
#include "platform/posix/replace_file.h"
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

// Sends every byte on a socket; false when its reader has gone (no SIGPIPE) or it fails.
bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Every byte until the other end is shut or closed (or the socket fails).
std::string ReceiveAll(int socket) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Sends every byte to a host file or device; a device that takes no byte for the time-out has
// a fault. `sent` becomes true once a byte has gone.
Error SendToDescriptor(int fd, const std::string& path, std::string_view bytes, bool& sent) {
  while (!bytes.empty()) {
    const ssize_t written = WriteWithoutSigpipe(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, kDeviceTimeout_ms) > 0 && (ready.revents & POLLOUT) != 0) continue;
      NoteHostFailure(path, "cannot write", "it took no byte for 10 seconds", kPort);
      return Error::kWriteFault;
    }
    if (written <= 0) {
      NoteHostFailure(path, "cannot write", written < 0 ? errno : EIO, kPort);
      return Error::kWriteFault;
    }
    sent = true;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return Error::kNone;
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
    return SendToDescriptor(fd_, path_, bytes, sent_);
  }

  std::string Describe() override { return shown_; }
  bool Release(std::string& printed_to, std::string&) override {
    Close();
    printed_to = sent_ && (open_flags_ & O_CREAT) != 0 ? path_ : std::string();
    return true;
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
  bool Release(std::string& printed_to, std::string&) override {
    printed_to.clear();
    return true;
  }
};

std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

constexpr int kPngResolution = 150;
// The most a printer holds for its keeper before the keeper runs.
constexpr std::size_t kMostHeld = 1 << 16;

// Why the paper is not where it should be: what could not be done to which file.
struct DrawFailure {
  std::string path;
  std::string action;
  std::string reason;
};

// The paper drawn page by page as the stream comes: a PDF written out as each page is drawn
// into a file that takes the place of `path` once the stream has ended, PNG pages each
// written whole as the paper leaves it. It holds only the page the paper stands on, so a
// stream of any length takes bounded memory. Nothing is written for an empty stream. After a
// failure the rest of the stream is read and dropped.
class PaperDrawer {
 public:
  PaperDrawer(const std::string& path, PaperFormat format)
      : path_(path), format_(format), reader_([this](printout::Page&& page) { Take(page); }) {}

  void Read(std::string_view bytes) {
    if (bytes.empty() || failed_) return;
    if (!begun_) Begin();
    if (!failed_) reader_.Read(bytes);
  }
  // The stream has ended; false with the failure when the paper could not be drawn.
  bool End(DrawFailure& failure) {
    if (begun_ && !failed_) {
      reader_.End();
      std::string error;
      int reason = 0;
      if (!failed_ && format_ == PaperFormat::kPdf && !pdf_->Finish(error))
        Fail(file_reason_ != 0 ? "cannot write" : "cannot draw",
             file_reason_ != 0 ? std::strerror(file_reason_) : error, path_);
      if (!failed_ && format_ == PaperFormat::kPdf && !pdf_file_.Commit(reason))
        Fail("cannot write", std::strerror(reason), path_);
    }
    failure = failure_;
    return !failed_;
  }

 private:
  void Begin() {
    begun_ = true;
    if (format_ != PaperFormat::kPdf) return;
    if (!pdf_file_.Open(path_, file_reason_))
      return Fail("cannot write", std::strerror(file_reason_), path_);
    pdf_.emplace([this](std::string_view bytes) { return pdf_file_.Write(bytes, file_reason_); });
  }

  void Take(const printout::Page& page) {
    if (failed_) return;
    std::string error;
    if (format_ == PaperFormat::kPdf) {
      if (!pdf_->AddPage(page, error))
        Fail(file_reason_ != 0 ? "cannot write" : "cannot draw",
             file_reason_ != 0 ? std::strerror(file_reason_) : error, path_);
      return;
    }
    printout::Paper alone;
    alone.pages.push_back(page);
    std::string drawn;
    int reason = 0;
    const std::string page_path = PagePath(path_, pages_++);
    if (!printout::DrawPng(alone, 0, kPngResolution, drawn, error))
      Fail("cannot draw", error, page_path);
    else if (!posix::ReplaceFile(page_path, drawn, reason))
      Fail("cannot write", std::strerror(reason), page_path);
  }

  void Fail(std::string action, std::string reason, std::string path) {
    failed_ = true;
    failure_ = {std::move(path), std::move(action), std::move(reason)};
  }

  std::string path_;
  PaperFormat format_;
  bool begun_ = false;
  bool failed_ = false;
  DrawFailure failure_;
  std::size_t pages_ = 0;
  posix::FileReplacement pdf_file_;
  int file_reason_ = 0;
  std::optional<printout::PdfDrawing> pdf_;
  printout::StreamReader reader_;
};

// The asynchronous signals that end the program, held back while bytes wait for a keeper
// that is not running yet: one that comes meanwhile ends the program once the keeper runs,
// which then draws what was printed. (A fault's signal cannot be held back.)
void HoldEndingSignals(bool hold) {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int number : {SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM})
    sigaddset(&ending, number);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &ending, nullptr);
}

// Draws the paper of what comes on the socket until its other end is shut or closed; false
// with the failure. What it drew into a file not finished is gone when it returns.
bool DrawWhatComes(int socket, const std::string& path, PaperFormat format, DrawFailure& failure) {
  PaperDrawer drawer(path, format);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    drawer.Read(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return drawer.End(failure);
}

// The keeper of the stream, in the forked process: draws the paper as the bytes come until
// the program's end of the socket is shut or closed, and answers on the socket with the
// reason it could not (nothing when it could). When the program has gone (a signal ended
// it) the reason goes to standard error instead. It leaves the program's session, so that
// the terminal's signals (Ctrl-C, a hang-up) that end the program do not end it too.
[[noreturn]] void KeepAndDraw(int socket, const std::string& path, PaperFormat format) {
  ::setsid();
  HoldEndingSignals(false);
  if (socket != 3) {
    ::dup2(socket, 3);
    socket = 3;
  }
  const int nothing = ::open("/dev/null", O_RDWR);
  ::dup2(nothing, STDIN_FILENO);
  ::dup2(nothing, STDOUT_FILENO);
  ::close_range(4, ~0U, 0);
  DrawFailure failure;
  if (DrawWhatComes(socket, path, format, failure)) ::_exit(0);
  const std::string told = TellHostFailure(failure.path, failure.action, failure.reason, kPort);
  if (!SendAll(socket, told))
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, told.c_str());
  ::_exit(1);
}

// The process that keeps a stream and draws its paper into `path` when the program lets go.
// It is started only once there is something to draw and the program gives it a moment
// (Run: when it waits for input, or lets go of the port): forking it before then would
// hold up the program's first screen. Until then the bytes are held here, a bounded amount.
class PaperKeeper {
 public:
  PaperKeeper(std::string path, PaperFormat format) : path_(std::move(path)), format_(format) {}
  ~PaperKeeper() {
    std::string failure;
    Finish(failure);
  }

  // False when the keeper is gone or could not be started: a write fault, as a printer that
  // stopped.
  bool Send(std::string_view bytes) {
    if (failed_) return false;
    if (socket_ >= 0) return SendAll(socket_, bytes);
    if (bytes.empty()) return true;
    if (held_.empty()) HoldEndingSignals(true);
    held_ += bytes;
    return held_.size() < kMostHeld || Run();
  }

  // Starts the keeper when bytes wait for it; false when it cannot be (the host's reason is
  // noted).
  bool Run() {
    if (socket_ >= 0 || held_.empty()) return !failed_;
    int ends[2];
    pid_t keeper = -1;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      keeper = ::fork();
      if (keeper == 0) {
        ::close(ends[0]);
        KeepAndDraw(ends[1], path_, format_);
      }
      const int reason = errno;
      ::close(ends[1]);
      if (keeper < 0) ::close(ends[0]);
      errno = reason;
    }
    if (keeper < 0) {
      failure_ = TellHostFailure(path_, "cannot start drawing", std::strerror(errno), kPort);
      NoteHostFailure(path_, "cannot start drawing", errno, kPort);
      failed_ = true;
    } else {
      keeper_ = keeper;
      socket_ = ends[0];
      failed_ = !SendAll(socket_, held_);
    }
    held_.clear();
    HoldEndingSignals(false);
    return !failed_;
  }

  // Ends the stream and waits until the paper is drawn; false with the keeper's account of
  // the failure.
  bool Finish(std::string& failure) {
    Run();
    if (socket_ < 0) {
      if (!failed_) return true;
      failure = failure_;
      return false;
    }
    ::shutdown(socket_, SHUT_WR);
    const std::string answer = ReceiveAll(socket_);
    ::close(socket_);
    socket_ = -1;
    int status = 0;
    while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    failure = !answer.empty()
                  ? answer
                  : TellHostFailure(path_, "cannot draw", "the drawing process failed", kPort);
    return false;
  }

 private:
  std::string path_;
  PaperFormat format_;
  std::string held_;  // what was sent before the keeper runs
  bool failed_ = false;
  std::string failure_;  // why the keeper could not be started
  int socket_ = -1;
  pid_t keeper_ = -1;
};

class PaperPrinter final : public Printer {
 public:
  PaperPrinter(std::string path, PaperFormat format)
      : path_(std::move(path)), keeper_(path_, format) {}

  Error Open() override {
    if (open_) return Error::kNone;
    // A folder the paper cannot be written into is a printer that is off, now rather than
    // when the program has ended.
    const std::string folder = FolderOf(path_);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      NoteHostFailure(path_, "cannot create", errno, kPort);
      return Error::kNotReady;
    }
    open_ = true;
    return Error::kNone;
  }

  Error Send(std::string_view bytes) override {
    if (!open_) return Error::kNotReady;
    if (!keeper_.Send(bytes)) return Error::kWriteFault;
    sent_ = sent_ || !bytes.empty();
    return Error::kNone;
  }

  void Waiting() override { keeper_.Run(); }

  std::string Describe() override { return LastName(path_); }
  bool Release(std::string& printed_to, std::string& failure) override {
    printed_to.clear();
    if (!keeper_.Finish(failure)) return false;
    if (sent_) printed_to = path_;
    return true;
  }

 private:
  std::string path_;
  PaperKeeper keeper_;
  bool open_ = false;
  bool sent_ = false;
};

class QueuePrinter final : public Printer {
 public:
  QueuePrinter(std::string folder, std::optional<PaperFormat> drawn, std::string program)
      : folder_(std::move(folder)), drawn_(drawn), program_(std::move(program)) {}
  ~QueuePrinter() override {
    MakeJob();
    if (fd_ >= 0) ::close(fd_);
  }

  Error Open() override {
    std::error_code made;
    std::filesystem::create_directories(folder_, made);
    if (made) {
      NoteHostFailure(folder_, "cannot create", made.value(), kPort);
      return Error::kNotReady;
    }
    if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
      NoteHostFailure(folder_, "cannot open", errno, kPort);
      return Error::kNotReady;
    }
    open_ = true;
    return Error::kNone;
  }

  Error Send(std::string_view bytes) override {
    if (!open_) return Error::kNotReady;
    if (bytes.empty()) return Error::kNone;
    if (failed_ != Error::kNone) return failed_;
    if (fd_ >= 0) return Deliver(bytes);
    // Making the job (a file created on the host, the time zone read for its name) is put
    // off to a moment the program gives: what comes before is held, with the ending signals
    // that can be, until then.
    if (held_.empty()) {
      began_ = std::time(nullptr);
      HoldEndingSignals(true);
    }
    held_ += bytes;
    return held_.size() < kMostHeld ? Error::kNone : MakeJob();
  }

  void Waiting() override {
    MakeJob();
    if (keeper_) keeper_->Run();
  }

  // The queue's folder ("printed/"), and once the run's job is made, the job in it.
  std::string Describe() override {
    return LastName(folder_) + "/" + (fd_ < 0 ? "" : LastName(job_) + std::string(kJobExtension));
  }

  bool Release(std::string& printed_to, std::string& failure) override {
    printed_to.clear();
    if (MakeJob() != Error::kNone) {
      failure = failure_;
      return false;
    }
    if (fd_ < 0) return true;
    ::close(fd_);
    fd_ = -1;
    open_ = false;
    if (keeper_ && !keeper_->Finish(failure)) return false;
    printed_to = keeper_ ? PaperPath() : job_ + std::string(kJobExtension);
    return true;
  }

 private:
  std::string PaperPath() const { return job_ + (drawn_ == PaperFormat::kPng ? ".png" : ".pdf"); }

  // The bytes into the job's stream and to the keeper that draws its paper.
  Error Deliver(std::string_view bytes) {
    if (const Error error = SendToDescriptor(fd_, job_ + std::string(kJobExtension), bytes, sent_);
        error != Error::kNone)
      return error;
    if (keeper_ && !keeper_->Send(bytes)) {
      NoteHostFailure(PaperPath(), "cannot draw", "the drawing process has gone", kPort);
      return Error::kWriteFault;
    }
    return Error::kNone;
  }

  // Makes the run's job, when bytes are held for it, under the first name of the time the
  // first came and the program that nobody has taken, with what was held, and the keeper that
  // draws its paper, started. A failure stays: every later Send gives it.
  Error MakeJob() {
    if (held_.empty()) return failed_;
    std::tm local{};
    localtime_r(&began_, &local);
    for (int number = 1;; ++number) {
      job_ = folder_ + "/" + JobName(local, program_, number);
      struct stat existing {};
      if (drawn_ && ::lstat(PaperPath().c_str(), &existing) == 0) continue;
      const std::string stream = job_ + std::string(kJobExtension);
      fd_ = ::open(stream.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd_ >= 0) break;
      if (errno == EEXIST) continue;
      failure_ = TellHostFailure(stream, "cannot create", std::strerror(errno), kPort);
      NoteHostFailure(stream, "cannot create", errno, kPort);
      failed_ = Error::kWriteFault;
      break;
    }
    if (fd_ >= 0 && drawn_) keeper_.emplace(PaperPath(), *drawn_);
    if (fd_ >= 0) {
      failed_ = Deliver(held_);
      if (failed_ != Error::kNone) failure_ = DescribeHostFailure();
    }
    if (keeper_) keeper_->Run();
    held_.clear();
    HoldEndingSignals(false);
    return failed_;
  }

  std::string folder_;
  std::optional<PaperFormat> drawn_;
  std::string program_;
  bool open_ = false;
  std::string held_;  // what was sent before the job was made
  std::time_t began_ = 0;
  Error failed_ = Error::kNone;
  std::string failure_;  // the host's account of a failure to make the job
  std::string job_;      // the folder and the job's name, without an extension
  int fd_ = -1;
  bool sent_ = false;
  std::optional<PaperKeeper> keeper_;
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

std::unique_ptr<Printer> MakeQueuePrinter(std::string folder, std::optional<PaperFormat> drawn,
                                          std::string program) {
  return std::make_unique<QueuePrinter>(std::move(folder), drawn, std::move(program));
}

std::unique_ptr<Printer> MakeNoPrinter() { return std::make_unique<NoPrinter>(); }

}  // namespace dos
