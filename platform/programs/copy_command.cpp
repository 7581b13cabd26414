#include "platform/programs/copy_command.h"

#include <cstdio>

#include "platform/dos/dos_names.h"
#include "platform/text.h"

namespace programs {

std::string NameFromPattern(const std::string& pattern, const std::string& source_name) {
  const std::string wanted = dos::WildcardForm(pattern);
  const std::string source = dos::EntryForm(source_name);
  std::string entry(11, ' ');
  for (std::size_t i = 0; i < 11; ++i) entry[i] = wanted[i] == '?' ? source[i] : wanted[i];
  const auto trimmed = [](std::string field) {
    while (!field.empty() && field.back() == ' ') field.pop_back();
    return field;
  };
  const std::string base = trimmed(entry.substr(0, 8));
  const std::string extension = trimmed(entry.substr(8));
  return extension.empty() ? base : base + "." + extension;
}

namespace {

// Where the copies go: a directory and either one file name or a pattern for the names.
struct Destination {
  char drive = 'C';
  dos::VolumePath directory;
  std::string name;     // one file: every source goes into it
  std::string pattern;  // else each copy's name from the source's
};

// Where a typed destination leads, and the volume the copies are written on.
dos::Error ResolveDestination(dos::System& system, std::string_view typed, Destination& destination,
                              std::unique_ptr<dos::Volume>& volume) {
  FileSpec spec;
  if (const dos::Error error = ResolveFileSpec(system, typed, spec, volume);
      error != dos::Error::kNone)
    return error;
  destination.drive = spec.drive;
  destination.directory = spec.directory;
  if (spec.last.empty() || dos::HasWildcard(spec.last)) {
    destination.pattern = spec.Pattern();
    return dos::WildcardForm(destination.pattern).empty() ? dos::Error::kAccessDenied
                                                          : dos::Error::kNone;
  }
  destination.name = dos::CanonicalName(spec.last);
  return destination.name.empty() ? dos::Error::kAccessDenied : dos::Error::kNone;
}

// COPY's own words for a file it could not write.
std::string WriteFailure(dos::Error error) {
  if (error == dos::Error::kAccessDenied) return "File creation error";
  return MessageFor(error);
}

// The files a typed source names, in directory order, and the volume they were found on.
dos::Error FindSources(dos::System& system, std::string_view typed, FileSpec& source,
                       std::vector<dos::DirEntry>& files, std::unique_ptr<dos::Volume>& volume,
                       Output& output) {
  if (const dos::Error error = ResolveFileSpec(system, typed, source, volume);
      error != dos::Error::kNone)
    return error;
  BeforeReading(output, source.drive, *volume, source.directory, source.Pattern());
  std::vector<dos::DirEntry> entries;
  if (const dos::Error error = EntriesFor(*volume, source.directory, source.Pattern(), entries);
      error != dos::Error::kNone)
    return error;
  for (const dos::DirEntry& entry : entries)
    if (IsPlainFile(entry) && dos::MatchesWildcard(source.Pattern(), entry.FullName()))
      files.push_back(entry);
  return dos::Error::kNone;
}

int Finish(Output& output, int copied, bool failed) {
  char line[40];
  std::snprintf(line, sizeof line, "%9d File(s) copied", copied);
  WriteLine(output, line);
  return failed ? 1 : 0;
}

}  // namespace

int RunCopyCommand(dos::System& system, const std::vector<std::string>& parameters,
                   Output& output) {
  std::vector<std::string> names;
  for (const std::string& parameter : parameters) {
    if (IsSwitch(parameter)) {
      ShowOnScreen("Invalid switch - " + parameter);
      return 1;
    }
    if (names.size() == 2) {
      ShowOnScreen("Too many parameters - " + parameter);
      return 1;
    }
    names.push_back(parameter);
  }
  if (names.empty()) {
    ShowOnScreen("Required parameter missing");
    return 1;
  }

  int copied = 0;
  const auto fail = [&](std::string_view message) {
    ShowOnScreen(message);
    return Finish(output, copied, true);
  };

  FileSpec source;
  std::vector<dos::DirEntry> files;
  std::unique_ptr<dos::Volume> source_volume;
  if (const dos::Error error = FindSources(system, names[0], source, files, source_volume, output);
      error != dos::Error::kNone)
    return fail(MessageFor(error));
  if (files.empty()) return fail("File not found");

  // One volume a drive for the whole copy. Onto the drive they come from, the sources are
  // read from the volume the copies are written on, which sees every copy made before, and
  // the volume they were found on is let go of first.
  const std::string typed_destination = names.size() > 1 ? names[1] : std::string();
  const char typed_drive = typed_destination.size() >= 2 && typed_destination[1] == ':'
                               ? AsciiCapital(typed_destination[0])
                               : system.current_drive();
  if (typed_drive == source.drive) source_volume.reset();
  Destination destination;
  std::unique_ptr<dos::Volume> destination_volume;
  if (const dos::Error error =
          ResolveDestination(system, typed_destination, destination, destination_volume);
      error != dos::Error::kNone)
    return fail(WriteFailure(error));
  BeforeUsingDrive(output, destination.drive, *destination_volume);
  dos::Volume& written = *destination_volume;
  dos::Volume& read = source_volume ? *source_volume : written;

  const bool echo = dos::HasWildcard(source.Pattern());
  // Into one named file the sources are joined, as DOS joins them.
  const bool join = destination.pattern.empty();
  std::string joined;
  for (const dos::DirEntry& file : files) {
    const dos::VolumePath from = Below(source.directory, file.FullName());
    const dos::VolumePath to =
        Below(destination.directory,
              join ? destination.name : NameFromPattern(destination.pattern, file.FullName()));
    if (echo) WriteLine(output, dos::DisplayPath(source.drive, from));
    if (source.drive == destination.drive && from == to)
      return fail("File cannot be copied onto itself");
    std::string bytes;
    if (const dos::Error error = read.ReadFile(from, bytes); error != dos::Error::kNone)
      return fail(MessageFor(error));
    if (join) {
      joined += bytes;
      continue;
    }
    if (const dos::Error error = written.WriteFile(to, bytes, file.stamp);
        error != dos::Error::kNone)
      return fail(WriteFailure(error));
    ++copied;
  }
  if (join) {
    const dos::VolumePath to = Below(destination.directory, destination.name);
    const dos::DosStamp stamp = files.size() == 1 ? files.front().stamp : system.Now();
    if (const dos::Error error = written.WriteFile(to, joined, stamp); error != dos::Error::kNone)
      return fail(WriteFailure(error));
    copied = 1;
  }
  return Finish(output, copied, false);
}

}  // namespace programs
