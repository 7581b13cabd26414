// The DOS of the emulated PC: its drives, the current drive and directories, the printer
// port, the clock and the programs it can start.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/volume.h"

namespace dos {

// A disk that a floppy drive can hold, as the disk changer lists it.
struct DiskSlot {
  std::string name;  // "disk003.img", "loop3"
  std::string path;  // the image file or the device
  bool in_drive = false;
};

// A drive slot. Every call looks at the drive as it is at that moment: an image file
// replaced or a floppy swapped between two calls is a new disk.
class Drive {
 public:
  virtual ~Drive() = default;
  // The volume in the drive now; kNotReady when there is no usable disk. A volume that may
  // not be written gives kWriteProtected on writes.
  virtual Error Open(std::unique_ptr<Volume>& volume) = 0;
  // The space of the disk in the drive now, as its volume tells it (function 36h): one
  // call, so one look at the disk where the drive can answer without opening a volume first.
  virtual Error Space(DiskSpace& space);
  // For the status line: what is in the drive. Reads the disk only when it has changed.
  virtual std::string Describe() = 0;
  // Puts a new blank formatted disk in; false with the reason when this drive cannot.
  virtual bool InsertBlankDisk(std::string& why_not) = 0;
  // True when the drive makes new blank disks at all (a box of images does), so that the disk
  // changer offers it.
  virtual bool MakesBlankDisks() const { return false; }

  // A floppy drive: its disks can be listed, put in and taken out.
  virtual bool Removable() const { return false; }
  // The disks the drive can hold: every image of a box in the order of their numbers, the
  // one image or device of an image drive. Empty for a drive of no disks (a folder).
  virtual std::vector<DiskSlot> Disks() { return {}; }
  // Puts one of Disks() in the drive; false with the reason when it cannot.
  virtual bool Insert(const DiskSlot& disk, std::string& why_not);
  // Takes the disk out: the drive is empty until a disk is put in.
  virtual bool Eject(std::string& why_not);
  // Why the host kept the drive from DOS at the last Open, or refused the last write that
  // failed, told in the host's terms for after the program ("A: (image /dev/sdb): not ready:
  // device is mounted on /mnt"); empty when it did neither.
  virtual std::string HostRefusal() const { return {}; }
  // Puts what was written on the disk onto the medium, and lets the disk go: a removable
  // drive refuses a disk changed between two calls as not ready, until then. A drive whose
  // writes reach the medium as they are made, and whose disk does not change, has nothing to
  // do.
  virtual Error Sync() { return Error::kNone; }
  // DOS's verify flag as this drive takes it: on, every write to its disks is read back from
  // the medium and compared, and a difference is a write fault; nothing: the drive's own
  // default. A drive of no floppies (a folder) has nothing to verify.
  virtual void SetVerify(std::optional<bool>) {}
  // Whether the drive reads back what it writes, as things stand now.
  virtual bool Verifies() { return false; }
  // How many times the drive's media refused DOS so far (a read or a write the device failed,
  // a write that read back other bytes, a call that found the disk in use taken out or
  // swapped), and the latest told in the host's terms ("A: (image /dev/sdb): cannot write:
  // Input/output error"); 0 and empty while none did.
  virtual std::uint64_t MediumFailureCount() const { return 0; }
  virtual std::string LastMediumFailure() const { return {}; }
};

// What a DOS path names: a drive and a path inside its volume.
struct ResolvedPath {
  char drive = 'C';
  VolumePath path;
};

// A program the machine provides at a DOS path: one of our own (the command interpreter,
// ATTRIB, KILLDIR), a Linux program, or none.
struct ProgramSpec {
  enum class Kind { kNone, kCommand, kAttrib, kKilldir, kHost };
  Kind kind = Kind::kNone;
  std::string host_path;  // kHost: the Linux program
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Opens the port; kNotReady when there is no printer or it cannot be reached.
  virtual Error Open() = 0;
  // Sends bytes; they have reached the file or device when the call returns.
  virtual Error Send(std::string_view bytes) = 0;
  virtual std::string Describe() = 0;
  // The program waits for the user: a printer may start what it put off so as not to hold
  // up the program's screen.
  virtual void Waiting() {}
  // Lets go of the port, as the end of the program does: a printer that draws the paper has
  // drawn it when this returns. `printed_to` is the host file this run's print is in, empty
  // when nothing went to a file. False, with the host's account of the failure in `failure`
  // ("LPT1 (pdf /x/labels.pdf): cannot write: No space left on device"), when what was
  // printed could not be put there.
  virtual bool Release(std::string& printed_to, std::string& failure) = 0;
};

struct DosDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  int day_of_week = 2;  // 0 = Sunday
};

class System {
 public:
  System();
  ~System();

  // Drives, by letter "A" to "Z"; nullptr where the machine has none. A removable drive A:
  // or B: gets the key of its disk changer on the status line.
  void SetDrive(char letter, std::unique_ptr<Drive> drive);
  Drive* DriveFor(char letter);
  Error OpenVolume(char letter, std::unique_ptr<Volume>& volume);
  Error DriveSpace(char letter, DiskSpace& space);
  // Syncs every drive: what the programs wrote is on the media when it returns. The first
  // failure is the answer, after every drive was tried.
  Error SyncDrives();

  char current_drive() const { return current_drive_; }
  Error SelectDrive(char letter);
  // The current directory of a drive (the root at start).
  const VolumePath& CurrentDirectory(char letter);

  // Resolves a typed DOS path ("A:\X\Y.TXT", "Y.TXT", "..\Z", "B:") against the current
  // drive and directory; ".." at a root stays at the root. kInvalidDrive for a drive the
  // machine does not have, kPathNotFound for a name that is not valid 8.3.
  Error Resolve(std::string_view typed, ResolvedPath& resolved);
  // DOS function 3Bh: enters a directory of a drive (and 0Eh when the path names a drive).
  Error ChangeDirectory(std::string_view path);

  // The date DOS reports as today: the machine file's, else the host's local date.
  void SetFixedDate(std::optional<DosDate> date) { fixed_date_ = date; }
  DosDate Today() const;
  // Date and time for new files.
  DosStamp Now() const;

  void SetPrinter(std::unique_ptr<Printer> printer);
  Printer* printer() { return printer_.get(); }

  // Programs by full DOS path in capitals ("C:\COMMAND.COM").
  void SetProgram(std::string_view dos_path, ProgramSpec spec);
  std::optional<ProgramSpec> ProgramAt(std::string_view dos_path) const;

  // DOS's verify flag (VERIFY ON and OFF, or the machine file): on or off for every drive.
  // Until it is set, each drive keeps its default: on for a floppy on a block device, off
  // for image files.
  void SetVerify(std::optional<bool> verify);
  // Whether some drive verifies its writes now: what plain VERIFY tells.
  bool Verifying();

  // The status line text for a line of that many columns: each floppy drive's disk, where
  // LPT1 goes, the disk changer's keys. What does not fit goes in this order: the key hints,
  // the printer's item, then the words of the drives' facts.
  std::string StatusLine(std::size_t width = 80);

  // How many program runs the way back keeps, and in how many bytes.
  const undo::Limits& undo_limits() const { return undo_limits_; }
  void set_undo_limits(const undo::Limits& limits) { undo_limits_ = limits; }

 private:
  std::array<std::unique_ptr<Drive>, 26> drives_;
  std::array<VolumePath, 26> current_directories_;
  char current_drive_ = 'C';
  std::optional<DosDate> fixed_date_;
  std::optional<bool> verify_;
  std::unique_ptr<Printer> printer_;
  std::map<std::string, ProgramSpec> programs_;
  undo::Limits undo_limits_;
};

}  // namespace dos
