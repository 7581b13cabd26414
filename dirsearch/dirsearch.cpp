#include "dirsearch/dirsearch.h"

#include <cstddef>
#include <string_view>

#include "dirsearch/listing_line.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"

namespace {

constexpr std::size_t kCommandTailLimit = 126;
constexpr std::string_view kDirCommand = "/C DIR ";
constexpr std::string_view kIntoListing = " > DIR.LST";

}  // namespace

void SearchFiles(FileTable& table, SearchVariant variant, char drive, const Text<255>& path,
                 const Text<255>& filespec) {
  std::int16_t count = 0;
  table.FileCount = 0;
  ShowMessage("Searching for specified files - Please Wait");
  const Text<255> target = Text<1>(drive) + ":" + path + filespec;
  // A redirection typed into the target would let the command interpreter write into, or
  // empty, some other file; no DOS file name holds these characters.
  if (target.Contains("<") || target.Contains(">") || target.Contains("|")) return;
  // DOS cuts a command tail to 126 characters: a target too long for the whole redirection
  // behind it would leave " > D" or " > DIR.L" and empty a file of that name.
  if (kDirCommand.size() + target.Length() + kIntoListing.size() > kCommandTailLimit) return;
  if (variant == SearchVariant::kSizeTool) MoveCursor(6, 23);
  // A child that cannot start must not leave an earlier search's listing to be read.
  EraseFileIfPresent("DIR.LST");
  RunChild("\\COMMAND.COM", kDirCommand + target + kIntoListing);

  TextFile listing;
  OpenForReading(listing, "DIR.LST");
  bool table_full = false;
  while (!EndOfFile(listing)) {
    const Text<255> line = ReadTextLine(listing);
    ListingEntry entry;
    if (!ParseListingLine(line, variant, entry)) continue;
    if (count == kFileTableSize) {
      table_full = true;
      break;
    }
    ++count;
    table.FileNames[count] = entry.name;
    table.FileSizes[count] = entry.size;
    if (variant == SearchVariant::kSizeTool) MoveCursor(12, 23);
  }
  table.FileCount = count;
  CloseFile(listing);

  if (table_full) {
    ShowMessage("Only the first 500 matching files are used - hit [Enter]");
    ReadLine();
  }
}
