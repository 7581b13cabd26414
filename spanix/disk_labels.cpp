// The printed disk labels: a header with the date, the source and the disk number, a rule of
// double lines, then the names copied to that disk, several to a row. The layout follows the
// capacity of the target disk.
#include <algorithm>
#include <string_view>

#include "platform/dos.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"

using namespace std::string_view_literals;

namespace {

// The printer's byte sequences by code; index 0 is no code.
constexpr std::string_view PrinterCodes[16] = {
    ""sv,
    "\x1B\x49\x02"sv,      // 1
    "\x1B\x49\x0A"sv,      // 2
    "\x1B\x49\x12"sv,      // 3
    "\x1B\x49\x00"sv,      // 4
    "\x1B\x49\x08"sv,      // 5
    "\x1B\x49\x10"sv,      // 6
    "\x1B\x45"sv,          // 7 emphasised on
    "\x1B\x46"sv,          // 8 emphasised off
    "\x1B\x2D\x01"sv,      // 9 underline on
    "\x1B\x2D\x00"sv,      // 10 underline off
    "\x1B\x57\x01"sv,      // 11 double width on
    "\x1B\x57\x00"sv,      // 12 double width off
    "\x1B\x25\x34\x3C"sv,  // 13
    "\x1B\x25\x34\x3E"sv,  // 14
    "\x1B\x0F"sv,          // 15 condensed on
};

constexpr std::int32_t Capacity360 = 362496;
constexpr std::int32_t Capacity720 = 730112;

enum class LabelLayout { Layout360, Layout720, Other };

// Chosen anew at every use: the disk in the drive may have changed.
LabelLayout CurrentLayout() {
  if (Job.TargetSize == Capacity360) return LabelLayout::Layout360;
  if (Job.TargetSize == Capacity720) return LabelLayout::Layout720;
  return LabelLayout::Other;
}

// Rows of names end with a carriage return of their own before the printer's line end.
void PrintLabelLineEnd() {
  PrintText('\r');
  PrintLineEnd();
}

}  // namespace

void SendPrinterCode(int code) {
  if (code < 1 || code > 15) return;
  PrintText(PrinterCodes[code]);
}

void BeginLabel(std::int16_t disk_number) {
  Job.LabelLines = 1;
  Job.FilesOnLabel = 0;
  const bool first_disk = disk_number == 1;
  const LabelLayout layout = CurrentLayout();
  if (layout == LabelLayout::Layout360) {
    SendPrinterCode(1);
  } else if (layout == LabelLayout::Layout720) {
    if (!first_disk) SendPrinterCode(4);
    SendPrinterCode(2);
  }
  Job.LabelHeader = Job.ShortDate + "  " + Job.PathSpec + Job.FileSpec + (first_disk ? "  Disk No. " : "   Disk No. ") +
                    DecimalText(disk_number);
  PrintText(Job.LabelHeader);
  PrintLineEnd();
  const auto rule_length = static_cast<std::int8_t>(std::min<std::size_t>(Job.LabelHeader.Length(), 80));
  PrintText(RepeatChar(static_cast<char>(205), rule_length));
  PrintLineEnd();
  if (layout == LabelLayout::Layout360) {
    SendPrinterCode(3);
  } else if (layout == LabelLayout::Layout720) {
    if (!first_disk) {
      SendPrinterCode(4);
      SendPrinterCode(2);
    }
    SendPrinterCode(15);
  }
}

void ListOnLabel(const Text<12>& name) {
  const LabelLayout layout = CurrentLayout();
  if (layout == LabelLayout::Layout360) PrintText(PadRight(name, 16));
  if (layout == LabelLayout::Layout720) PrintText(PadRight(name, 15));
  ++Job.FilesOnLabel;
  const bool row_full = (layout == LabelLayout::Layout360 && Job.FilesOnLabel % 5 == 0 && Job.FilesOnLabel <= 50) ||
                        (layout == LabelLayout::Layout720 && Job.FilesOnLabel % 4 == 0 && Job.FilesOnLabel <= 40);
  if (row_full) {
    PrintLabelLineEnd();
    ++Job.LabelLines;
  }
}

void CloseLabel() {
  for (int line = Job.LabelLines; line < 8; ++line) PrintLabelLineEnd();
}

void EndLabels() {
  PrintLabelLineEnd();
  SendPrinterCode(4);
  SendPrinterCode(13);
  PrintLabelLineEnd();
}
