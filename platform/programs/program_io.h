// What the builtin child programs share: their standard output (the screen, or bytes kept for
// a redirected file), the messages that always go to the screen, the splitting of a command
// line into parameters, and the resolving of a typed file specification.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/system.h"
#include "platform/dos/volume.h"

namespace programs {

// A child's standard output. Shown at the cursor unless it is redirected; then it is kept
// and written to the file when the command has ended.
struct Output {
  enum class Kind { kScreen, kFile, kDiscard };
  Kind kind = Kind::kScreen;
  std::string bytes;
  // A file redirected into that DOS empties before the command runs but that is left as it
  // stands while nothing the command does can tell, as the output is written over it in the
  // end: while `target_left` holds, it is emptied, through the volume the command looks with
  // and with the time the command began, as soon as the command is about to look (see the
  // two calls below). Set by the command interpreter.
  bool target_left = false;
  char target_drive = 0;
  dos::VolumePath target;
  dos::DosStamp target_stamp;
};

// Before a command reads or lists what `pattern` matches in a directory of the volume of a
// drive: a redirected file left as it stood is emptied first when it is among them.
void BeforeReading(Output& output, char drive, dos::Volume& volume,
                   const dos::VolumePath& directory, std::string_view pattern);
// Before a command writes on the volume of a drive or tells its free space, which the
// emptied file may change.
void BeforeUsingDrive(Output& output, char drive, dos::Volume& volume);

// Writes a line and CR LF to standard output.
void WriteLine(Output& output, std::string_view line);
// Writes a line and CR LF on the screen, whatever standard output is: error messages, which
// never go into a redirected file, and what ATTRIB and KILLDIR show.
void ShowOnScreen(std::string_view line);

// What DOS says about a failed call: "File not found", "Drive not ready", ...
std::string MessageFor(dos::Error error);

// Splits a command line at DOS's separators (blank, tab, ",", ";", "="); a "/" also starts a
// new parameter, so "DIR/W" and "A:*.*/S" split as DOS splits them.
std::vector<std::string> SplitParameters(std::string_view line);

bool IsSwitch(std::string_view parameter);

// What a typed file specification names: a directory of a drive and the last part typed
// (a name or a wildcard, in capitals). A typed directory ("A:\LETTERS", "B:", "..", "") has
// an empty last part.
struct FileSpec {
  char drive = 'C';
  dos::VolumePath directory;
  std::string last;
  // The last part as a pattern: "*.*" when it is empty.
  std::string Pattern() const { return last.empty() ? "*.*" : last; }
};

// Resolves a typed specification against the current drive and directory and opens its
// drive. kInvalidDrive, kNotReady, or kPathNotFound for a directory that is not there.
dos::Error ResolveFileSpec(dos::System& system, std::string_view typed, FileSpec& spec,
                           std::unique_ptr<dos::Volume>& volume);

// The entries of a directory that a pattern may match, in directory order. A name without
// wildcards is looked up by itself (none when it is not there), so that finding one file
// costs the same whatever else its directory holds; only a wildcard needs the listing.
dos::Error EntriesFor(dos::Volume& volume, const dos::VolumePath& directory,
                      const std::string& pattern, std::vector<dos::DirEntry>& entries);

// A directory below a path: the path with one more name.
dos::VolumePath Below(const dos::VolumePath& directory, const std::string& name);

// True for a file that DOS's file search finds without asking for hidden or system files.
bool IsPlainFile(const dos::DirEntry& entry);

}  // namespace programs
