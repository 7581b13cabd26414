// Drives over host things: a host folder as a drive, and a drive with no disk in it.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/system.h"

namespace dos {

// A host folder is the drive. A DOS name finds a host file whatever its letter case. Host
// names are UTF-8 and DOS names code page 437: a host name keeps the characters the code page
// has, in their capitals where it has those ("café.txt" is "CAFÉ.TXT"); names that are not
// 8.3 names, hold a character the code page lacks (one "_" each) or clash in capitals get
// "~N" aliases, given in the order of the sorted host names so that they stay the same while
// the folder does. Names starting
// with "." are hidden. New files and directories get their DOS name in capitals.
//
// Attributes: files carry the archive bit; read-only is a file without write permission, and
// setting or clearing it changes the write permission. Hidden, system and archive bits that
// are set or cleared are not kept (a host file has no place for them). Host entries other
// than files and directories (pipes, sockets, devices, broken links) are not shown.
// Symbolic links inside the folder are followed for reading; a typed path only ever names
// entries of the folder, so nothing typed reaches outside it. Nothing outside the folder
// ever changes through a link: a link is an entry of the folder, which a write replaces by a
// file and a delete removes (a linked folder once what it leads to is empty, or at once when
// a whole tree is emptied), and it is never read-only. Setting its read-only bit, or changing
// that of a file with other names (hard links), first makes the entry a file of its own.
// Nothing below a linked folder is made, written, removed or changed: "Access denied".
//
// The DOS names of a folder are worked out once and kept while the folder is unchanged, which
// inotify tells where the host has it and the folder's times tell otherwise (kTimes: the
// times only).
enum class FolderWatching { kInotify, kTimes };
std::unique_ptr<Drive> MakeFolderDrive(std::string host_folder,
                                       FolderWatching watching = FolderWatching::kInotify);

// A drive with no disk in it: every call finds it not ready.
std::unique_ptr<Drive> MakeEmptyDrive();

}  // namespace dos
