// What LPT1 is connected to: a file the bytes are appended to, a printer device, or nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/system.h"

namespace dos {

// Bytes appended to a host file (created when missing). Every Send has been written to the
// file, with no buffering of ours, when it returns.
std::unique_ptr<Printer> MakeFilePrinter(std::string path);
// A printer device such as /dev/usb/lp0, opened for writing only and never created: a
// device that is not there is a printer that is off (not ready).
std::unique_ptr<Printer> MakeDevicePrinter(std::string path);
// No printer: opening the port fails as a printer that is off.
std::unique_ptr<Printer> MakeNoPrinter();

}  // namespace dos
