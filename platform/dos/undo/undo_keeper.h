// A way back for the floppies a program run writes: before a run first writes to a disk (an
// image file, an image of a box, a block device), the keeper saves what it takes to put the
// disk back as it was (the boot sector, every FAT, every directory) and, before a later write
// overwrites a cluster that was in use when the run began, that cluster's old bytes. Clusters
// that were free are not kept: the FATs put back leave them free again.
//
// The records live in one folder, each as two files named by the moment the run first wrote
// (nanoseconds) and its process: "ID.undo" holds the saved sectors, "ID.txt" what a person
// (and the disk changer) reads: the disk, the program, the time and, once the run lets the
// disk go, what it removed and wrote. The ".undo" begins with the ".txt" as it stands at the
// start, then all of the disk's tables; the disk's first write waits until that is on the
// host's disk (one sync of the file; of its folder too where the file is new rather than the
// spare of a record that went, see the keeper's source). Every saved piece after is synced
// before the write that overwrites it. So a run stopped at any instant leaves the disk
// untouched, or a record that puts it back. The ".txt" is written after and never synced: a
// record whose ".txt" a crash took or cut short is read from its ".undo", as a run cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/fat/image_store.h"

namespace dos::undo {

// How many runs' records are kept, and how many bytes they may take together with the few
// spare files kept to write later records over; the oldest go first. No runs: nothing is
// kept.
struct Limits {
  std::uint32_t runs = 50;
  std::uint64_t bytes = std::uint64_t{64} << 20;
};

// $XDG_STATE_HOME/floppykit/undo, by default ~/.local/state/floppykit/undo.
std::string DefaultFolder();

// What a run did to the files and folders of a disk.
struct Change {
  std::uint32_t files_removed = 0, folders_removed = 0;
  std::uint32_t files_written = 0, folders_written = 0;
  bool emptied = false;  // something was removed, nothing written, and nothing is left
  // "emptied", "written" or "changed".
  std::string Verb() const;
  // The files and folders the verb is about: "12 files", "3 folders", "1 file".
  std::string Files() const;
  std::string Folders() const;
};

// One record as its ".txt" tells it.
struct Record {
  std::string id;         // the name of its files, without ".txt" and ".undo"
  std::string disk;       // the image file or device, as the drive names it
  std::string name;       // "disk003.img", "loop3"
  bool device = false;    // a block device: its medium is known by serial and label
  std::string medium;     // the boot sector's serial and label: "1A2B-3C4D MYDISK"
  std::string program;    // "KWIPE"
  bool put_back = false;  // the run was the disk changer putting the disk back
  std::string began;      // "2026-12-25 11:32:05", local time
  bool ended = false;     // let go of; false when the run was cut short
  // Hashes: the FATs and directories when the run began and when it let go, and these
  // with the clusters it wrote.
  std::string start_tables, end_tables, end_all;
  std::vector<std::uint32_t> written_clusters;
  Change change;
  // The panel's line: "emptied by KWIPE 11:32, 12 files 3 folders".
  std::string Line() const;
};

// The records of the disk at `disk` in `folder`, newest first. For a block device only those
// of the medium in it now (its serial and label).
std::vector<Record> RecordsOf(const std::string& folder, const std::string& disk);

// What putting a disk back before a record's run takes: that run and every newer run of the
// same disk, newest first.
struct PutBackPlan {
  std::vector<Record> runs;
  // The disk was changed by something that left no record: after a run, or between two runs.
  bool changed_since = false;
};
// The plan for going back to before run `id` of the disk; nothing when there is no such run.
std::optional<PutBackPlan> PlanPutBack(const std::string& folder, const std::string& disk,
                                       const std::string& id);

// Keeps the records of one program run. Installed, it watches every write of the process.
class Keeper : public fat::WriteWatch {
 public:
  // `program` names the run in its records ("KWIPE").
  Keeper(std::string folder, Limits limits, std::string program);
  ~Keeper() override;
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // The keeper now watches the process's writes (until it goes).
  void Install();
  // The one installed; nullptr when none is.
  static Keeper* Installed();

  // The program waits for the user: a moment to ready, beside it, the spare file the next
  // record is written over (made where the folder has none; see the keeper's source). Once
  // for each record to come.
  void ReadyAhead();

  const std::string& folder() const { return folder_; }
  bool keeping() const { return limits_.runs > 0; }

  // Keeps what the write replaces before it is made. Never refuses it: a disk whose keeping
  // failed is written all the same, without a way back, and Troubles() says so.
  Error BeforeWrite(fat::ImageStore& store, std::uint64_t offset, std::size_t size) override;
  // Notes what a write left in the clusters it covers, so that letting go hashes them without
  // reading them back; those of a write that failed are read back.
  void AfterWrite(fat::ImageStore& store, std::uint64_t offset, const void* data, std::size_t size,
                  bool made) override;

  // The run lets go of the disk: its record gets the list of what the run removed and wrote
  // and the hashes that tell later whether the disk was changed since. The record, or nothing
  // when the run did not write the disk.
  std::optional<Record> LetGo(const std::string& disk);
  // Lets go of every disk still held. The records of all the disks this run changed, in the
  // order they were let go of, without those put back since and without putting back itself.
  std::vector<Record> LetGoAll();

  // Puts the disk back as it was before the plan's last run, its newer runs first; this is
  // kept as a run of its own, so that it can be undone. The disk must be let go of by whatever
  // else writes it (its drive synced). False with the reason when it could not be done.
  bool PutBack(const PutBackPlan& plan, std::string& why_not);

  // The disks written without a way back, and why: "disk003.img: no way back kept: cannot
  // create /x/undo: Permission denied". Each once, however often it was tried.
  std::vector<std::string> Troubles();

 private:
  struct Session;
  Session* Start(fat::ImageStore& store);
  void Drop(Session& session, const std::string& why);

  std::string folder_;
  Limits limits_;
  std::string program_;
  bool installed_ = false;
  bool putting_back_ = false;
  std::uint32_t started_ = 0;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<std::string> troubles_;
  // Readying while the program waits, joined by the next record, which takes from the spares
  // it readied, (size, id).
  std::thread readying_;
  std::vector<std::pair<std::uint64_t, std::string>> ready_spares_;
  std::vector<Record> changed_;
};

}  // namespace dos::undo
