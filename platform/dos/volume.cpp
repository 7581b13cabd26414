/*
 * Empties a directory through a volume's own virtual calls, without recursion, and leaves the
 * starting directory in place. A stack of listings holds what is left to do at each depth, while a
 * TreePath follows the same descent and names the current entry. Each removal is told through it,
 * and the first error ends the walk with the path recorded in the stop.
 */
#include "platform/dos/volume.h"

#include <algorithm>

namespace dos {

void TreePath::Gone() {
  // Told before the name is popped, so the full path is seen. After D/SUB/F goes, kept_ is 2, and
  // D/SUB/G is next told with 2.
  removed_(path_, std::min(kept_, path_.size()));
  path_.pop_back();
  kept_ = path_.size();
}

Error TreePath::Stop(Error error, bool reading) {
  stop_ = {path_, reading};
  return error;
}

Error Volume::RemoveTree(const VolumePath& directory, const TreeRemoved& removed, TreeStop& stop) {
  using namespace attribute;
  // The directories being emptied, the deepest last, each with its entries and the next one.
  struct Level {
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> levels(1);
  TreePath at(directory, removed, stop);
  if (Error error = List(at.path(), levels.back().entries); error != Error::kNone)
    return at.Stop(error, true);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      if (levels.empty()) break;
      // The directory is empty now.
      if (Error error = RemoveDirectory(at.path()); error != Error::kNone)
        return at.Stop(error, false);
      at.Gone();
      continue;
    }
    const DirEntry entry = level.entries[level.next++];
    if (entry.IsLabel() || entry.name == "." || entry.name == "..") continue;
    at.Enter(entry.FullName());
    Error error = Error::kNone;
    // Attributes 0x23 become 0x20: only the archive bit survives.
    if ((entry.attributes & (kReadOnly | kHidden | kSystem)) != 0)
      error = SetAttributes(at.path(), static_cast<std::uint8_t>(entry.attributes & kArchive));
    if (error == Error::kNone && entry.IsDirectory()) {
      if (!RemovedAsLink(at.path(), error)) {
        Level inside;
        if (error = List(at.path(), inside.entries); error != Error::kNone)
          return at.Stop(error, true);
        // Growing the vector may move its elements, so `level` must not be used after this push.
        levels.push_back(std::move(inside));
        continue;
      }
    } else if (error == Error::kNone) {
      error = DeleteFile(at.path());
    }
    if (error != Error::kNone) return at.Stop(error, false);
    at.Gone();
  }
  return Error::kNone;
}

bool Volume::RemovedAsLink(const VolumePath&, Error&) { return false; }

}  // namespace dos
