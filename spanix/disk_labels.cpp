// The printed disk labels: a header with the date, the source and the disk number, a rule of
// double lines, then the names copied to that disk, several to a row. The layout follows the
// capacity of the target disk.
#include <algorithm>
#include <string_view>

#include "platform/dos.h"
#include "screen/screen.h"
#include "spanix/copy_job.h"
#include "spanix/date_text.h"
#include "spanix/disk_labels.h"

using namespace std::string_view_literals;

namespace {

// The printer's byte sequences by code (printer_code); index 0 is no code.
constexpr std::string_view PrinterCodes[16] = {
    ""sv,
    "\x1B\x49\x02"sv,      // kHeader360
    "\x1B\x49\x0A"sv,      // kHeader720
    "\x1B\x49\x12"sv,      // kNames360
    "\x1B\x49\x00"sv,      // kPrintMode0
    "\x1B\x49\x08"sv,      // kPrintMode8
    "\x1B\x49\x10"sv,      // kPrintMode16
    "\x1B\x45"sv,          // kEmphasisedOn
    "\x1B\x46"sv,          // kEmphasisedOff
    "\x1B\x2D\x01"sv,      // kUnderlineOn
    "\x1B\x2D\x00"sv,      // kUnderlineOff
    "\x1B\x57\x01"sv,      // kDoubleWidthOn
    "\x1B\x57\x00"sv,      // kDoubleWidthOff
    "\x1B\x25\x34\x3C"sv,  // kLabelsEnd
    "\x1B\x25\x34\x3E"sv,  // kLabelsStart
    "\x1B\x0F"sv,          // kCondensedOn
};

constexpr std::int32_t Capacity360 = 362496;
constexpr std::int32_t Capacity720 = 730112;

enum class LabelLayout { Layout360, Layout720, Other };

// Chosen anew at every use: the disk in the drive may have changed.
LabelLayout CurrentLayout() {
  if (spanix.Job.TargetSize == Capacity360) return LabelLayout::Layout360;
  if (spanix.Job.TargetSize == Capacity720) return LabelLayout::Layout720;
  return LabelLayout::Other;
}

// Rows of names end with a carriage return of their own before the printer's line end.
void PrintLabelLineEnd() {
  PrintText('\r');
  PrintLineEnd();
}

}  // namespace

void SendPrinterCode(int code) {
  if (code < printer_code::kHeader360 || code > printer_code::kCondensedOn) return;
  PrintText(PrinterCodes[code]);
}

void BeginLabel(std::int16_t disk_number) {
  spanix.Job.LabelLines = 1;
  spanix.Job.FilesOnLabel = 0;
  const bool first_disk = disk_number == 1;
  const LabelLayout layout = CurrentLayout();
  if (layout == LabelLayout::Layout360) {
    SendPrinterCode(printer_code::kHeader360);
  } else if (layout == LabelLayout::Layout720) {
    if (!first_disk) SendPrinterCode(printer_code::kPrintMode0);
    SendPrinterCode(printer_code::kHeader720);
  }
  spanix.Job.LabelHeader = spanix.Job.ShortDate + "  " + spanix.Job.PathSpec + spanix.Job.FileSpec +
                           (first_disk ? "  Disk No. " : "   Disk No. ") + DecimalText(disk_number);
  PrintText(spanix.Job.LabelHeader);
  PrintLineEnd();
  const auto rule_length =
      static_cast<std::int8_t>(std::min<std::size_t>(spanix.Job.LabelHeader.Length(), 80));
  PrintText(RepeatChar(static_cast<char>(205), rule_length));
  PrintLineEnd();
  if (layout == LabelLayout::Layout360) {
    SendPrinterCode(printer_code::kNames360);
  } else if (layout == LabelLayout::Layout720) {
    if (!first_disk) {
      SendPrinterCode(printer_code::kPrintMode0);
      SendPrinterCode(printer_code::kHeader720);
    }
    SendPrinterCode(printer_code::kCondensedOn);
  }
}

void ListOnLabel(const Text<12>& name) {
  const LabelLayout layout = CurrentLayout();
  if (layout == LabelLayout::Layout360) PrintText(PadRight(name, 16));
  if (layout == LabelLayout::Layout720) PrintText(PadRight(name, 15));
  ++spanix.Job.FilesOnLabel;
  const bool row_full = (layout == LabelLayout::Layout360 && spanix.Job.FilesOnLabel % 5 == 0 &&
                         spanix.Job.FilesOnLabel <= 50) ||
                        (layout == LabelLayout::Layout720 && spanix.Job.FilesOnLabel % 4 == 0 &&
                         spanix.Job.FilesOnLabel <= 40);
  if (row_full) {
    PrintLabelLineEnd();
    ++spanix.Job.LabelLines;
  }
}

void CloseLabel() {
  for (int line = spanix.Job.LabelLines; line < 8; ++line) PrintLabelLineEnd();
}

void EndLabels() {
  PrintLabelLineEnd();
  SendPrinterCode(printer_code::kPrintMode0);
  SendPrinterCode(printer_code::kLabelsEnd);
  PrintLabelLineEnd();
}
