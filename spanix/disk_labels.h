// The printed label of every disk SPANIX fills, and the printer codes it is printed with.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The printer codes SendPrinterCode knows, by what SPANIX sends them for; 7 to 12 and 15 are
// the ESC/P commands of their names, the others are the label printer's own (ESC I n, ESC %).
namespace printer_code {
inline constexpr int kHeader360 = 1;    // ESC I 2: before a 360K label's header
inline constexpr int kHeader720 = 2;    // ESC I 10: before a 720K label's header
inline constexpr int kNames360 = 3;     // ESC I 18: after a 360K label's rule, for the names
inline constexpr int kPrintMode0 = 4;   // ESC I 0: around later 720K headers, and at the end
inline constexpr int kPrintMode8 = 5;   // ESC I 8: not sent
inline constexpr int kPrintMode16 = 6;  // ESC I 16: not sent
inline constexpr int kEmphasisedOn = 7;
inline constexpr int kEmphasisedOff = 8;
inline constexpr int kUnderlineOn = 9;
inline constexpr int kUnderlineOff = 10;
inline constexpr int kDoubleWidthOn = 11;
inline constexpr int kDoubleWidthOff = 12;
inline constexpr int kLabelsEnd = 13;    // ESC % 4 <: after the last label
inline constexpr int kLabelsStart = 14;  // ESC % 4 >: at start-up
inline constexpr int kCondensedOn = 15;  // the 720K label's names
}  // namespace printer_code

// Sends the bytes of a printer code; a number outside the table sends nothing.
void SendPrinterCode(int code);

// The header and rule of a disk's label, laid out by the target disk's capacity as last measured.
void BeginLabel(std::int16_t disk_number);
// One name on the current label, several to a row.
void ListOnLabel(const Text<12>& name);
// Feeds the current label to its full height.
void CloseLabel();
// The bytes after the last label.
void EndLabels();
