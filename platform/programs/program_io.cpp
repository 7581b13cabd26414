/*
 * Serves the builtin commands between the console and the DOS volumes. A command line goes through
 * SplitParameters, a typed file name through ResolveFileSpec, which also opens the volume, and the
 * directory and pattern it yields through EntriesFor. Normal output follows the kind of the
 * Output, while error text goes straight to the screen. BeforeReading and BeforeUsingDrive share
 * the Output's target_left flag and have to be called before the access they guard; the first that
 * empties the file clears the flag, and later calls then do nothing.
 */
#include "platform/programs/program_io.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/dos/dos_names.h"

namespace programs {

void WriteLine(Output& output, std::string_view line) {
  switch (output.kind) {
    case Output::Kind::kScreen:
      WriteText(line);
      WriteText("\r\n");
      return;
    case Output::Kind::kFile:
      output.bytes.append(line).append("\r\n");
      return;
    case Output::Kind::kDiscard:
      return;
  }
}

namespace {

// A failure shows when the output is written over the file.
void EmptyTarget(Output& output, dos::Volume& volume) {
  // Cleared ahead of the write, so the file is emptied once even when the write fails.
  output.target_left = false;
  volume.WriteInPlace(output.target, "", output.target_stamp);
}

}  // namespace

void BeforeReading(Output& output, char drive, dos::Volume& volume,
                   const dos::VolumePath& directory, std::string_view pattern) {
  // The four-iterator std::equal compares lengths too: the target LETTERS\OUT.TXT matches the
  // directory LETTERS but not the root. The flag is tested first because the rest needs a target
  // with at least one name.
  if (output.target_left && drive == output.target_drive &&
      std::equal(directory.begin(), directory.end(), output.target.begin(),
                 output.target.end() - 1) &&
      dos::MatchesWildcard(pattern, output.target.back()))
    EmptyTarget(output, volume);
}

void BeforeUsingDrive(Output& output, char drive, dos::Volume& volume) {
  if (output.target_left && drive == output.target_drive) EmptyTarget(output, volume);
}

void ShowOnScreen(std::string_view line) {
  WriteText(line);
  WriteText("\r\n");
}

std::string MessageFor(dos::Error error) {
  switch (error) {
    case dos::Error::kNone:
      return {};
    case dos::Error::kFileNotFound:
      return "File not found";
    case dos::Error::kPathNotFound:
      return "Path not found";
    case dos::Error::kAccessDenied:
      return "Access denied";
    case dos::Error::kInvalidDrive:
      return "Invalid drive specification";
    case dos::Error::kDiskFull:
      return "Insufficient disk space";
    case dos::Error::kWriteProtected:
      return "Write protect error";
    case dos::Error::kNotReady:
      return "Drive not ready";
    default:
      return "General failure";
  }
}

std::vector<std::string> SplitParameters(std::string_view line) {
  // A zero byte separates too, as it ends the text of a C string.
  const auto is_separator = [](char character) {
    return character == ' ' || character == '\t' || character == ',' || character == ';' ||
           character == '=' || character == '\0';
  };
  std::vector<std::string> parameters;
  std::size_t at = 0;
  while (at < line.size()) {
    // Runs of separators are skipped whole, so "A,,B" gives two parameters and no empty one
    // between them.
    if (is_separator(line[at])) {
      ++at;
      continue;
    }
    // A parameter runs to the next separator or the "/" of the next switch.
    std::size_t end = at + 1;
    while (end < line.size() && !is_separator(line[end]) && line[end] != '/') ++end;
    // The search for the end began one past `at`, so a leading "/" stays with its switch and each
    // parameter has at least one character: "/S/W" gives "/S" and "/W".
    parameters.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return parameters;
}

bool IsSwitch(std::string_view parameter) { return !parameter.empty() && parameter.front() == '/'; }

dos::Error EntriesFor(dos::Volume& volume, const dos::VolumePath& directory,
                      const std::string& pattern, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  // The listing is not filtered here; the caller still has to match each entry against the
  // pattern.
  if (dos::HasWildcard(pattern)) return volume.List(directory, entries);
  const std::string name = dos::CanonicalName(pattern);
  dos::DirEntry entry;
  const dos::Error error =
      name.empty() ? dos::Error::kFileNotFound : volume.Stat(Below(directory, name), entry);
  // A missing name is an empty result, not a failure, so callers have to look at `entries` as well
  // as the error.
  if (error == dos::Error::kFileNotFound) return dos::Error::kNone;
  if (error == dos::Error::kNone) entries.push_back(entry);
  return error;
}

dos::VolumePath Below(const dos::VolumePath& directory, const std::string& name) {
  dos::VolumePath path;
  // Reserved before the copy so that adding the name needs no second allocation.
  path.reserve(directory.size() + 1);
  path = directory;
  path.push_back(name);
  return path;
}

bool IsPlainFile(const dos::DirEntry& entry) {
  using namespace dos::attribute;
  // Only these four bits rule a file out; a read-only file is still plain.
  return (entry.attributes & (kHidden | kSystem | kVolumeLabel | kDirectory)) == 0;
}

namespace {

bool IsDirectory(dos::Volume& volume, const dos::VolumePath& path) {
  // The root has no name to look up, so it is taken as a directory without asking the volume.
  if (path.empty()) return true;
  dos::DirEntry entry;
  return volume.Stat(path, entry) == dos::Error::kNone && entry.IsDirectory();
}

}  // namespace

// `spec` is filled only after the directory is found, but `volume` may already be open when
// kPathNotFound comes back.
dos::Error ResolveFileSpec(dos::System& system, std::string_view typed, FileSpec& spec,
                           std::unique_ptr<dos::Volume>& volume) {
  std::string directory_part, last;
  dos::SplitLastComponent(typed, directory_part, last);
  // These name directories, not files, so the whole text is resolved as one: "..\.." has the last
  // part ".." and becomes the directory part entire.
  if (last == "." || last == "..") {
    directory_part = typed;
    last.clear();
  }
  dos::ResolvedPath resolved;
  if (const dos::Error error = system.Resolve(directory_part, resolved); error != dos::Error::kNone)
    return error;
  if (const dos::Error error = system.OpenVolume(resolved.drive, volume);
      error != dos::Error::kNone)
    return error;
  if (!IsDirectory(*volume, resolved.path)) return dos::Error::kPathNotFound;
  spec.drive = resolved.drive;
  spec.directory = resolved.path;
  spec.last = dos::Capitals(last);
  // A last part that is a directory moves into the path: "A:\LETTERS" ends as the directory
  // LETTERS with an empty last part, so Pattern() gives "*.*". A name that is not there stays in
  // `last` without an error, which leaves the caller to decide whether it must exist.
  if (!spec.last.empty() && !dos::HasWildcard(spec.last)) {
    const std::string name = dos::CanonicalName(spec.last);
    if (!name.empty() && IsDirectory(*volume, Below(spec.directory, name))) {
      spec.directory.push_back(name);
      spec.last.clear();
    }
  }
  return dos::Error::kNone;
}

}  // namespace programs
