// The disk changer of the emulated PC: a panel over the screen that lists the disks of a
// floppy drive (every image of a box, the one image or device of an image drive) with their
// volume label, capacity, files, space used and last change, marks the one in the drive, and
// puts a disk in, takes it out or puts a new blank disk in. Below the disks it lists the runs
// that changed the disk in the drive, newest first, and puts the disk back as it was before
// one of them. It is the PC's, not the program's: its keys never reach the program, and the
// program's video memory is left as it is and shown again when the panel closes. A change made here
// is a disk change as F11's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/hardware.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/system.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/machine.h"

namespace pc {

class DiskChanger {
 public:
  // The panel of a drive that Removable() says takes disks.
  DiskChanger(dos::Drive& drive, char letter);

  // Draws the panel over `screen`, a copy of what the program shows.
  void Draw(VideoMemory& screen);
  // Takes one key or mouse event; true when the panel has closed.
  bool Take(const InputEvent& event);

  // The disk the bar is on (an index into the drive's disks); past them, the runs listed.
  std::size_t selected() const { return selected_; }
  // Why the change the user asked for did not happen; empty when it did, or none was asked.
  const std::string& failure() const { return failure_; }
  // What was done when the disk was put back; empty otherwise.
  const std::string& done() const { return done_; }

 private:
  enum class Action { kNone, kInsert, kEject, kNewDisk, kClose, kPutBack };
  struct Button;
  static const Button kButtons[];
  // Only what can be done is offered: a new blank disk only by a drive that makes them, a
  // put back only where runs are listed.
  bool Offers(Action action) const;
  int VisibleRows() const;
  int Bottom() const;
  const dos::DiskFacts& FactsOf(std::size_t index);
  void MoveTo(std::ptrdiff_t index);
  // Carries an action out; true when it closes the panel.
  bool Do(Action action);
  Action ActionOfKey(const BiosKey& key);
  Action ActionOfClick(const MouseEvent& mouse);
  std::size_t Rows() const { return disks_.size() + runs_.size(); }
  int RunRows() const;
  // The first line that asks before the disk is put back, or the second when the disk was
  // changed since by something else; Enter goes on, Esc cancels.
  void AskPutBack();
  bool Answer(const BiosKey& key);

  dos::Drive& drive_;
  char letter_;
  bool makes_blank_disks_;
  std::vector<dos::DiskSlot> disks_;
  std::vector<std::optional<dos::DiskFacts>> facts_;  // read when first shown
  std::size_t selected_ = 0;
  std::size_t first_shown_ = 0;
  std::string failure_;
  std::string done_;
  dos::undo::Keeper* keeper_ = nullptr;
  std::vector<dos::undo::Record> runs_;  // of the disk in the drive, newest first
  std::optional<dos::undo::PutBackPlan> plan_;
  std::string question_;
  bool second_question_ = false;
};

// Shows the panel of drive `letter` over the machine's screen until it closes, then the
// program's screen again; the status line then shows the drives, or why nothing changed.
void RunDiskChanger(Machine& machine, dos::System& system, char letter);

// Gives the machine the disk changer: F11 and F12 put a new blank disk into A: and B: (the
// status line then shows the drives, or why no disk went in), Shift+F11 and Shift+F12 open
// the panel.
void ConnectDiskChanger(Machine& machine, dos::System& system);

}  // namespace pc
