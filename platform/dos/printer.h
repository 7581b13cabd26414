// What LPT1 is connected to: a file the bytes are appended to, a printer device, a PDF or
// PNG of the paper, a print queue of one job per run, or nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dos/system.h"

namespace dos {

// Bytes appended to a host file (created when missing). Every Send has been written to the
// file, with no buffering of ours, when it returns.
std::unique_ptr<Printer> MakeFilePrinter(std::string path);
// A printer device such as /dev/usb/lp0, opened for writing only and never created: a
// device that is not there is a printer that is off (not ready).
std::unique_ptr<Printer> MakeDevicePrinter(std::string path);
// The paper an ESC/P printer would print, as a PDF of every page or as PNG images (the first
// page at the path, page n beside it with "-n" before the extension). The stream is kept by
// a process of its own, which draws the paper page by page as the bytes come, in bounded
// memory, and finishes it when the program lets go of the port however the program ends:
// normally, by a run-time error, Ctrl-Break or a signal that kills it. The process is
// started once something was printed and the program waits for input (or lets go of the
// port, or has printed a good deal), so that it never holds up the program's first screen;
// until then the ending signals that can be held back wait for it. The PDF is replaced
// whole, each PNG page whole, and only when something was printed; a normal end waits until
// they are written. A folder that cannot be written makes a printer that is off, with the
// host's reason noted.
enum class PaperFormat { kPdf, kPng };
std::unique_ptr<Printer> MakePaperPrinter(std::string path, PaperFormat format);
// A print queue in a folder (made when missing at the first Open): what a run sends makes the
// run's job (print_queue.h) under the program's name and the time its first byte came,
// created exclusively so that two runs never share one, and its paper is drawn beside it
// (unless `drawn` is empty) as the paper printer draws it. Making the job is put off, as the
// paper printer's process is, until the program waits for input, lets go of the port or has
// sent 64 KiB: the bytes before are held (with the ending signals that can be) and written
// then; from then on every Send has reached the job when it returns. A run that prints
// nothing leaves nothing.
std::unique_ptr<Printer> MakeQueuePrinter(std::string folder, std::optional<PaperFormat> drawn,
                                          std::string program);
// No printer: opening the port fails as a printer that is off.
std::unique_ptr<Printer> MakeNoPrinter();

}  // namespace dos
