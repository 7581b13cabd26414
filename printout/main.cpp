// printout: renders a printer stream (what LPT1 received) as the paper shows it, as text, a
// PDF or a PNG image.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/write_all.h"
#include "platform/printer/escp_stream.h"
#include "platform/printer/paper_drawing.h"
#include "platform/printer/paper_text.h"
#include "platform/version.h"

namespace {

constexpr const char* kSynopsis =
    "printout [--format text|pdf|png] [-o OUTPUT] [--page N] [--resolution DPI] [STREAM]";
constexpr int kDefaultResolution = 150;
constexpr int kHighestResolution = 1200;

constexpr const char* kHelp =
    "\n"
    "Renders a printer stream as an ESC/P dot-matrix printer puts it on continuous\n"
    "paper: 8.5 x 11 inch pages of 66 lines, characters of code page 437.\n"
    "STREAM is a file (LPT1.PRN of a floppykit machine, say); without it, or as -,\n"
    "the stream is read from standard input.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT     text (UTF-8, a form feed as a line \"\\f\"), pdf (every page)\n"
    "                      or png (one page); else from OUTPUT's extension (.pdf,\n"
    "                      .png), else text\n"
    "  -o, --output OUTPUT the file to write; - or none: standard output\n"
    "  --page N            the page a PNG shows, from 1 (default 1)\n"
    "  --resolution DPI    the PNG's dots per inch, 1 to 1200 (default 150)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when the output is written; 1 when the stream cannot be read or\n"
    "the output not written; 2 for a wrong command line.\n"
    "\n"
    "See printout(1).\n";

enum class Format { kUnset, kText, kPdf, kPng };

struct Request {
  Format format = Format::kUnset;
  std::string output = "-";
  std::string stream = "-";
  int page = 1;
  int resolution = kDefaultResolution;
};

int Usage(const std::string& what) {
  std::fprintf(stderr, "printout: %s (usage: %s)\n", what.c_str(), kSynopsis);
  return 2;
}

bool ParseNumber(const char* text, int lowest, int highest, int& number) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < lowest || value > highest) return false;
  number = static_cast<int>(value);
  return true;
}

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

Format FormatOfName(const std::string& output) {
  if (output == "-") return Format::kText;
  if (EndsWith(output, ".pdf")) return Format::kPdf;
  if (EndsWith(output, ".png")) return Format::kPng;
  return Format::kText;
}

// Reads the command line into the request; an exit code when the program is to end at once.
int ReadCommandLine(int argc, char* argv[], Request& request, bool& done) {
  enum : int {
    kFormat = 'f',
    kOutput = 'o',
    kPage = 'p',
    kResolution = 'r',
    kHelpOption = 'h',
    kVersion = 'v'
  };
  static const option kOptions[] = {{"format", required_argument, nullptr, kFormat},
                                    {"output", required_argument, nullptr, kOutput},
                                    {"page", required_argument, nullptr, kPage},
                                    {"resolution", required_argument, nullptr, kResolution},
                                    {"help", no_argument, nullptr, kHelpOption},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool help = false, version = false, have_stream = false;
  done = true;
  while (true) {
    const int found = getopt_long(argc, argv, "-:o:", kOptions, nullptr);
    if (found == -1) break;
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
        if (!ParseNumber(optarg, 1, 1000000, request.page))
          return Usage("'" + value + "' is no page number");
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
  if (help) {
    std::printf("Usage: %s\n%s", kSynopsis, kHelp);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (version) {
    std::printf("printout (floppykit) %s\n", pc::kFloppykitVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (request.format == Format::kUnset) request.format = FormatOfName(request.output);
  done = false;
  return 0;
}

bool ReadAll(int descriptor, std::string& bytes) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "printout: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  Request request;
  bool done = false;
  if (const int code = ReadCommandLine(argc, argv, request, done); done) return code;

  std::string stream;
  const bool from_input = request.stream == "-";
  const int input =
      from_input ? STDIN_FILENO : ::open(request.stream.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0 || !ReadAll(input, stream))
    return Fail(request.stream + ": " + std::strerror(errno));
  if (!from_input) ::close(input);

  const printout::Paper paper = printout::PrintStream(stream);
  std::string rendered, error;
  switch (request.format) {
    case Format::kPdf:
      if (!printout::DrawPdf(paper, rendered, error)) return Fail("cannot draw the PDF: " + error);
      break;
    case Format::kPng:
      if (static_cast<std::size_t>(request.page) > paper.pages.size())
        return Fail("the stream has " + std::to_string(paper.pages.size()) + " page(s), not " +
                    std::to_string(request.page));
      if (!printout::DrawPng(paper, static_cast<std::size_t>(request.page - 1), request.resolution,
                             rendered, error))
        return Fail("cannot draw the PNG: " + error);
      break;
    default:
      rendered = printout::PaperText(paper);
      break;
  }

  const bool to_output = request.output == "-";
  const int output =
      to_output ? STDOUT_FILENO
                : ::open(request.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (output < 0) return Fail(request.output + ": " + std::strerror(errno));
  if (!posix::WriteAll(output, rendered) || (!to_output && ::close(output) != 0))
    return Fail(request.output + ": " + std::strerror(errno));
  return 0;
}
