// printout: renders a printer stream (what LPT1 received) as the paper shows it, as text, a
// PDF or PNG images, and lists the jobs of a machine's print queue.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/machine_file.h"
#include "platform/dos/print_queue.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/write_all.h"
#include "platform/printer/escp_stream.h"
#include "platform/printer/paper_drawing.h"
#include "platform/printer/paper_text.h"
#include "platform/version.h"

namespace {

// Both the usage line on standard error and the --help text print this synopsis, so a new option
// is added here once and described in kHelp.
constexpr const char* kSynopsis =
    "printout [--format text|pdf|png] [-o OUTPUT] [--page N|all] [--resolution DPI] "
    "[STREAM | --last | --list] [--machine FILE]";
constexpr int kDefaultResolution = 150;
// The help text and the message for a bad --resolution spell out 1200 themselves, so a change here
// has to be made in both of them too.
constexpr int kHighestResolution = 1200;

constexpr const char* kHelp =
    "\n"
    "Renders a printer stream as an ESC/P dot-matrix printer puts it on continuous\n"
    "paper: 8.5 x 11 inch pages of 66 lines, characters of code page 437.\n"
    "STREAM is a file (a job of a floppykit machine's print queue, say); without it,\n"
    "or as -, the stream is read from standard input.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT     text (UTF-8, a form feed as a line \"\\f\"), pdf (every page)\n"
    "                      or png (pages as images); else from OUTPUT's extension\n"
    "                      (.pdf, .png), else text\n"
    "  -o, --output OUTPUT the file to write, replaced only by a whole one; - or none:\n"
    "                      standard output\n"
    "  --page N|all        the page a PNG shows, from 1 (default 1); all: every page,\n"
    "                      page n beside OUTPUT with \"-n\" before its extension\n"
    "  --resolution DPI    the PNG's dots per inch, 1 to 1200 (default 150)\n"
    "  --list              list the jobs of the machine's print queue: when each\n"
    "                      began, the program, the pages and the file\n"
    "  --last              render the newest job of the machine's print queue\n"
    "  --machine FILE      the machine of --list and --last (default: the one the\n"
    "                      programs use: FLOPPYKIT_MACHINE, the XDG file, the default)\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when the output is written; 1 when the stream cannot be read or\n"
    "the output not written; 2 for a wrong command line.\n"
    "\n"
    "See printout(1).\n";

// kUnset lets ReadCommandLine tell a missing --format from a chosen one; by the time Render runs
// it has been replaced by one of the other three.
enum class Format { kUnset, kText, kPdf, kPng };

// The defaults describe a run with no arguments: standard input to standard output as text. An
// empty machine means that --machine was not given.
struct Request {
  Format format = Format::kUnset;
  std::string output = "-";
  std::string stream = "-";
  int page = 1;  // 0: every page
  int resolution = kDefaultResolution;
  bool list = false;
  bool last = false;
  std::string machine;
};

// Returns 2, the exit status for a wrong command line, so that a caller can report and leave in
// one statement; Fail does the same with 1 for what goes wrong later.
int Usage(const std::string& what) {
  std::fprintf(stderr, "printout: %s (usage: %s)\n", what.c_str(), kSynopsis);
  return 2;
}

// Takes a decimal number only if the whole text is used up and the value lies from lowest to
// highest, both included. On false the number keeps its old value.
bool ParseNumber(const char* text, int lowest, int highest, int& number) {
  char* end = nullptr;
  // strtol reports overflow through errno and leaves errno alone on success, so an old value has
  // to be cleared first. An empty text is caught by end == text, and "12x" by the x left at end.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < lowest || value > highest) return false;
  number = static_cast<int>(value);
  return true;
}

// Compares without regard to ASCII case by lowering the name's letters; the extension itself must
// be given in lower case. For "labels.PDF" and ".pdf" the comparison starts at index 10 - 4 = 6,
// and 'P' becomes 'p' before it is compared.
bool EndsWith(const std::string& name, const char* extension) {
  const std::size_t length = std::strlen(extension);
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char letter = name[name.size() - length + i];
    if ((letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter) != extension[i])
      return false;
  }
  return true;
}

// Any name without a known extension means text, "out.txt" as well as a name with no extension at
// all.
Format FormatOfName(const std::string& output) {
  if (output == "-") return Format::kText;
  if (EndsWith(output, ".pdf")) return Format::kPdf;
  if (EndsWith(output, ".png")) return Format::kPng;
  return Format::kText;
}

// Reads the command line into the request; an exit code when the program is to end at once.
int ReadCommandLine(int argc, char* argv[], Request& request, bool& done) {
  // The values are what getopt_long returns for each long option. Only o and h are also short
  // options, by the option string below; the others merely have to differ from one another and
  // from getopt's own 1, ':' and '?'.
  enum : int {
    kFormat = 'f',
    kOutput = 'o',
    kPage = 'p',
    kResolution = 'r',
    kHelpOption = 'h',
    kVersion = 'v',
    kList = 'l',
    kLast = 'L',
    kMachine = 'm'
  };
  static const option kOptions[] = {{"format", required_argument, nullptr, kFormat},
                                    {"output", required_argument, nullptr, kOutput},
                                    {"page", required_argument, nullptr, kPage},
                                    {"resolution", required_argument, nullptr, kResolution},
                                    {"list", no_argument, nullptr, kList},
                                    {"last", no_argument, nullptr, kLast},
                                    {"machine", required_argument, nullptr, kMachine},
                                    {"help", no_argument, nullptr, kHelpOption},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages, since Usage words them in the program's style.
  opterr = 0;
  bool help = false, version = false, have_stream = false;
  // Set before the loop so that every early return, a usage error as well as --help, ends the
  // program; it is cleared only at the bottom, once the request is complete.
  done = true;
  while (true) {
    // The leading "-" makes getopt hand over plain arguments in their place as code 1, so the
    // stream may stand before or after the options. The ":" after it makes a missing value come
    // back as ':' rather than as an unknown option.
    const int found = getopt_long(argc, argv, "-:o:h", kOptions, nullptr);
    if (found == -1) break;
    // optarg is null for options that take no value, and a std::string must not be built from
    // null.
    const std::string value = optarg == nullptr ? "" : optarg;
    switch (found) {
      case kFormat:
        if (value == "text")
          request.format = Format::kText;
        else if (value == "pdf")
          request.format = Format::kPdf;
        else if (value == "png")
          request.format = Format::kPng;
        else
          return Usage("unknown format '" + value + "' (text, pdf or png)");
        break;
      case kOutput:
        request.output = value;
        break;
      case kPage:
        if (value == "all")
          request.page = 0;
        else if (!ParseNumber(optarg, 1, 1000000, request.page))
          return Usage("'" + value + "' is no page number (or all)");
        break;
      case kList:
        request.list = true;
        break;
      case kLast:
        request.last = true;
        break;
      case kMachine:
        request.machine = value;
        break;
      case kResolution:
        if (!ParseNumber(optarg, 1, kHighestResolution, request.resolution))
          return Usage("'" + value + "' is no resolution from 1 to 1200");
        break;
      case kHelpOption:
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case 1:
        // have_stream is kept apart from request.stream because "-" may be given explicitly and is
        // also the default; the text alone would not show a second stream or a clash with --last.
        if (have_stream) return Usage("unexpected argument '" + value + "'");
        request.stream = value;
        have_stream = true;
        break;
      case ':':
        return Usage("'" + std::string(argv[optind - 1]) + "' needs a value");
      default:
        return Usage("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  // Acted on after the loop, so a wrong option anywhere on the line is reported even if --help
  // came first. Help wins over version.
  if (help) {
    std::printf("Usage: %s\n%s", kSynopsis, kHelp);
    // printf may only fill a buffer, so the flush is what shows whether standard output took the
    // text.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (version) {
    std::printf("printout (floppykit) %s\n", pc::kFloppykitVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (request.list && (request.last || have_stream))
    return Usage("--list takes no stream and no --last");
  if (request.last && have_stream) return Usage("--last takes no stream");
  if (!request.machine.empty() && !request.list && !request.last)
    return Usage("--machine goes with --list or --last");
  // Has to come before the --page all check: with "-o all.png" and no --format, the format becomes
  // kPng only here.
  if (request.format == Format::kUnset) request.format = FormatOfName(request.output);
  // Several pictures need a file name to derive their names from, which standard output cannot
  // give.
  if (request.page == 0 && (request.format != Format::kPng || request.output == "-"))
    return Usage("--page all writes PNG files: it needs -o OUTPUT.png");
  done = false;
  return 0;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "printout: %s\n", what.c_str());
  return 1;
}

// The jobs of the machine's queue, oldest first; false with the reason.
bool QueuedJobs(const Request& request, std::string& folder, std::vector<dos::QueuedJob>& jobs,
                std::string& error) {
  // A queue without jobs still counts as found and gives true with an empty list; ListQueue and
  // Run each decide what that means.
  if (!dos::FindPrintQueue(folder, error, request.machine)) return false;
  jobs = dos::ListJobs(folder);
  return true;
}

// Tells what a page did not keep of what the stream put on it.
void NoteDropped(const printout::Page& page, std::size_t number) {
  // dropped is one sum over all three kinds. With room for 65536 characters, a page given 65541
  // A's and then "LOST" reports 5 + 4 = 9.
  if (page.dropped == 0) return;
  std::fprintf(stderr,
               "printout: page %zu: %zu lines, characters or dots past the most a page holds "
               "(%zu lines, %zu characters, %zu dots) were dropped\n",
               number, page.dropped, printout::kMostLinesPerPage, printout::kMostCharactersPerPage,
               printout::kMostDotsPerPage);
}

// The stream: a file, or standard input for "-"; -1 with errno when it cannot be opened.
int OpenStream(const std::string& path) {
  return path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads the stream piece by piece through the printer, handing each page to `take` as the
// paper leaves it (`last` for the page the stream ended on), and closes it; false with errno
// when it cannot be read.
bool ReadPages(int input, const std::function<void(printout::Page&& page, bool last)>& take) {
  // The callback holds this flag by reference. Pages that leave during Read see false; it is set
  // just before End, so the page that End hands over sees true.
  bool ending = false;
  printout::StreamReader reader(
      [&take, &ending](printout::Page&& page) { take(std::move(page), ending); });
  char buffer[65536];
  ssize_t got = 0;
  // Zero is the end of the stream. A read interrupted by a signal is simply tried again, while
  // another error leaves the loop with got negative.
  while ((got = ::read(input, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    reader.Read(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  // close may change errno, and the callers build their message from the error of read, so it is
  // kept across the call.
  const int reason = errno;
  if (input != STDIN_FILENO) ::close(input);
  errno = reason;
  // After a read error End is not called, so the page still in the reader is not handed on as if
  // the stream had ended there.
  if (got < 0) return false;
  ending = true;
  reader.End();
  return true;
}

// One line per job: "2026-12-25 11:32:07  spanix   2 pages  PATH".
int ListQueue(const Request& request) {
  std::string folder, error;
  std::vector<dos::QueuedJob> jobs;
  if (!QueuedJobs(request, folder, jobs, error)) return Fail(error);
  // An empty queue is no failure for --list: the note goes to standard error, standard output
  // stays empty and the exit status is 0. For --last it is an error.
  if (jobs.empty()) std::fprintf(stderr, "printout: no print jobs in %s\n", folder.c_str());
  // The longest program name sets the column's width: beside "tallier" (7), "spanix" is padded by
  // one blank.
  std::size_t widest = 0;
  for (const dos::QueuedJob& job : jobs) widest = std::max(widest, job.program.size());
  for (const dos::QueuedJob& job : jobs) {
    std::size_t count = 0;
    std::string pages = "unreadable";
    const int input = OpenStream(job.path);
    // Each job is run through the printer just to count its pages. One that cannot be opened or
    // read stays "unreadable" and the list goes on. The blank after "page" keeps it as wide as
    // "pages".
    if (input >= 0 && ReadPages(input, [&count](printout::Page&&, bool) { ++count; }))
      pages = std::to_string(count) + (count == 1 ? " page " : " pages");
    std::printf("%s  %-*s  %8s  %s\n", job.began.c_str(), static_cast<int>(widest),
                job.program.c_str(), pages.c_str(), job.path.c_str());
  }
  return std::fflush(stdout) == 0 ? 0
                                  : Fail(std::string("standard output: ") + std::strerror(errno));
}

// Where a rendering goes as it is made: standard output, or a file that is replaced only by
// a whole one (posix::FileReplacement).
class Output {
 public:
  explicit Output(std::string path) : path_(std::move(path)) {}

  // The calls go Open, Write as often as needed, then Close. For "-" Open and Close do nothing;
  // for a file the old content stays until Close commits, so leaving without Close keeps it.
  bool Open() { return path_ == "-" || file_.Open(path_, reason_); }
  bool Write(std::string_view bytes) {
    if (path_ != "-") return file_.Write(bytes, reason_);
    // The comma expression stores errno at once, before another call can change it, and still
    // yields false.
    return posix::WriteAll(STDOUT_FILENO, bytes) || (reason_ = errno, false);
  }
  bool Close() { return path_ == "-" || file_.Commit(reason_); }

  std::string Failure() const { return path_ + ": " + std::strerror(reason_); }
  // reason_ is set only by a failure, so this tells an output error from one of drawing, which
  // Render needs for a PDF.
  bool Failed() const { return reason_ != 0; }

 private:
  std::string path_;
  posix::FileReplacement file_;
  int reason_ = 0;
};

// The output written whole: a file is replaced only by a whole one.
bool WriteOutput(const std::string& path, std::string_view rendered, std::string& error) {
  Output output(path);
  if (output.Open() && output.Write(rendered) && output.Close()) return true;
  error = output.Failure();
  return false;
}

// Renders the stream page by page as the paper leaves each: text and a PDF are written as
// they go, a PNG is drawn when its page comes (every page, for --page all).
int Render(const Request& request) {
  // The stream is opened before the output, so a missing stream is reported without the output
  // having been touched.
  const int input = OpenStream(request.stream);
  if (input < 0) return Fail(request.stream + ": " + std::strerror(errno));
  Output output(request.output);
  const bool png = request.format == Format::kPng;
  // A PNG is not opened here: it is drawn whole in memory and then written by WriteOutput, under a
  // name that depends on the page for --page all.
  if (!png && !output.Open()) return Fail(output.Failure());
  // Declared after output, and so destroyed before it, because its callback writes through a
  // reference to output.
  std::optional<printout::PdfDrawing> pdf;
  if (request.format == Format::kPdf)
    pdf.emplace([&output](std::string_view bytes) { return output.Write(bytes); });
  std::size_t pages = 0;
  std::string drawn, error;
  bool rendered = true;
  const bool read = ReadPages(input, [&](printout::Page&& page, bool last) {
    NoteDropped(page, ++pages);
    // After the first failure the rest of the stream is still read, and dropped content still
    // noted, but nothing more is rendered, so error keeps the first reason.
    if (!rendered) return;
    if (request.format == Format::kPdf) {
      rendered = pdf->AddPage(page, error);
    } else if (!png) {
      // The form feed line goes before every page but the first, so the text never ends with one:
      // two pages give page 1, "\f\n", page 2.
      rendered = output.Write((pages > 1 ? "\f\n" : "") + printout::PageText(page, last));
      if (!rendered) error = output.Failure();
    } else if (request.page == 0 || pages == static_cast<std::size_t>(request.page)) {
      // DrawPng takes a paper and a page index, so the page is moved into a paper of its own,
      // where its index is 0 whatever its number in the stream.
      printout::Paper alone;
      alone.pages.push_back(std::move(page));
      rendered = printout::DrawPng(alone, 0, request.resolution, drawn, error);
      if (!rendered) error = "cannot draw the PNG: " + error;
      // Every page is written as it comes; the one page asked for once the stream has ended.
      if (rendered && request.page == 0)
        rendered = WriteOutput(dos::PagePath(request.output, pages - 1), drawn, error);
    }
  });
  // Checked first, while errno still holds what ReadPages left there. Returning here skips Close,
  // so an output file is not replaced by a part of the paper.
  if (!read) return Fail(request.stream + ": " + std::strerror(errno));
  // Finish is called only if every page was added, and it can still write, so it must come before
  // Close. When the output has failed, its reason is reported in place of the drawing error.
  if (request.format == Format::kPdf && (!rendered || !pdf->Finish(error)))
    return Fail(output.Failed() ? output.Failure() : "cannot draw the PDF: " + error);
  if (!rendered) return Fail(error);
  if (!png) return output.Close() ? 0 : Fail(output.Failure());
  // Must come before the write below, because drawn is still empty if the page asked for never
  // came. For --page all the number is 0 and the check passes.
  if (static_cast<std::size_t>(request.page) > pages)
    return Fail("the stream has " + std::to_string(pages) + " page(s), not " +
                std::to_string(request.page));
  // With --page all the files were written as the pages came, so only the single picture is left
  // to write.
  return request.page == 0 || WriteOutput(request.output, drawn, error) ? 0 : Fail(error);
}

int Run(int argc, char* argv[]) {
  Request request;
  bool done = false;
  // done decides, not the code: --help ends the program with 0, which is also the code for going
  // on.
  if (const int code = ReadCommandLine(argc, argv, request, done); done) return code;
  if (request.list) return ListQueue(request);
  if (request.last) {
    std::string folder, error;
    std::vector<dos::QueuedJob> jobs;
    if (!QueuedJobs(request, folder, jobs, error)) return Fail(error);
    if (jobs.empty()) return Fail("no print jobs in " + folder);
    // The jobs are listed oldest first, so the last is the newest; from here on it is rendered
    // like a stream named on the command line.
    request.stream = jobs.back().path;
  }
  return Render(request);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The printer keeps a bounded amount of memory whatever the stream; should even that not be
  // had, the program says so rather than end by an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}
