// For tests: a drive that runs a step before each call a program makes on it (opening a volume
// is one) and notes what each call answered. A test swaps the disk there, between two DOS
// calls, as a user swaps a floppy while the light is off. The step is told which call comes
// ("Open", "Space", "Stat", "WriteFile", ...); all else is the wrapped drive's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/system.h"

namespace dos::drive_test {

// Puts a drive's calls and those of the volumes it opens into one sequence. A successful Open
// hands the caller a SteppedVolume around the real volume, and that wrapper sends its operations
// back through Call of the drive that made it, so step and answers are shared by every volume
// opened here. Calls that go straight to the wrapped drive, such as Describe and Sync, run no step
// and leave no answer. Volumes refer back to the drive, so it must outlive them.
class SteppedDrive final : public dos::Drive {
 public:
  using Step = std::function<void(std::string_view call)>;
  SteppedDrive(std::unique_ptr<dos::Drive> drive, Step step)
      : drive_(std::move(drive)), step_(std::move(step)) {}

  // In call order and never cleared here: an Open that succeeds followed by a Stat leaves two
  // entries, the Open's first.
  std::vector<dos::Error> answers;

  // The step comes first so that a disk it swaps is already in place for this very call. The
  // answer is added only afterwards, so while the step runs answers.size() is the number of calls
  // finished before: 0 at the first Open. An empty step would throw here.
  dos::Error Call(std::string_view name, const std::function<dos::Error()>& call) {
    step_(name);
    answers.push_back(call());
    return answers.back();
  }
  dos::Error Open(std::unique_ptr<dos::Volume>& volume) override;
  dos::Error Space(dos::DiskSpace& space) override {
    return Call("Space", [&] { return drive_->Space(space); });
  }
  std::string Describe() override { return drive_->Describe(); }
  bool InsertBlankDisk(std::string& why_not) override { return drive_->InsertBlankDisk(why_not); }
  bool Removable() const override { return drive_->Removable(); }
  // Returns an Error like the counted calls, yet it is absent from answers, so a test counting
  // entries must not expect one for it.
  dos::Error Sync() override { return drive_->Sync(); }
  void SetVerify(std::optional<bool> verify) override { drive_->SetVerify(verify); }
  bool Verifies() override { return drive_->Verifies(); }
  std::string HostRefusal() const override { return drive_->HostRefusal(); }
  std::uint64_t MediumFailureCount() const override { return drive_->MediumFailureCount(); }
  std::string LastMediumFailure() const override { return drive_->LastMediumFailure(); }

 private:
  std::unique_ptr<dos::Drive> drive_;
  Step step_;
};

class SteppedVolume final : public dos::Volume {
 public:
  SteppedVolume(std::unique_ptr<dos::Volume> volume, SteppedDrive& drive)
      : volume_(std::move(volume)), drive_(drive) {}
  // Reported under the same name as the drive's own Space, so the step cannot tell the two apart
  // by name.
  dos::Error Space(dos::DiskSpace& space) override {
    return drive_.Call("Space", [&] { return volume_->Space(space); });
  }
  dos::Error CheckWritable() override {
    return drive_.Call("CheckWritable", [&] { return volume_->CheckWritable(); });
  }
  dos::Error ReadLabel(std::string& label) override {
    return drive_.Call("ReadLabel", [&] { return volume_->ReadLabel(label); });
  }
  dos::Error List(const dos::VolumePath& directory, std::vector<dos::DirEntry>& entries) override {
    return drive_.Call("List", [&] { return volume_->List(directory, entries); });
  }
  dos::Error Stat(const dos::VolumePath& path, dos::DirEntry& entry) override {
    return drive_.Call("Stat", [&] { return volume_->Stat(path, entry); });
  }
  dos::Error ReadFile(const dos::VolumePath& path, std::string& bytes) override {
    return drive_.Call("ReadFile", [&] { return volume_->ReadFile(path, bytes); });
  }
  dos::Error WriteFile(const dos::VolumePath& path, std::string_view bytes,
                       dos::DosStamp stamp) override {
    return drive_.Call("WriteFile", [&] { return volume_->WriteFile(path, bytes, stamp); });
  }
  dos::Error WriteInPlace(const dos::VolumePath& path, std::string_view bytes,
                          dos::DosStamp stamp) override {
    return drive_.Call("WriteInPlace", [&] { return volume_->WriteInPlace(path, bytes, stamp); });
  }
  dos::Error DeleteFile(const dos::VolumePath& path) override {
    return drive_.Call("DeleteFile", [&] { return volume_->DeleteFile(path); });
  }
  dos::Error MakeDirectory(const dos::VolumePath& path, dos::DosStamp stamp) override {
    return drive_.Call("MakeDirectory", [&] { return volume_->MakeDirectory(path, stamp); });
  }
  dos::Error RemoveDirectory(const dos::VolumePath& path) override {
    return drive_.Call("RemoveDirectory", [&] { return volume_->RemoveDirectory(path); });
  }
  dos::Error SetAttributes(const dos::VolumePath& path, std::uint8_t attributes) override {
    return drive_.Call("SetAttributes", [&] { return volume_->SetAttributes(path, attributes); });
  }

 private:
  std::unique_ptr<dos::Volume> volume_;
  // Not owned; each operation goes through it.
  SteppedDrive& drive_;
};

// Defined down here because make_unique needs SteppedVolume complete.
inline dos::Error SteppedDrive::Open(std::unique_ptr<dos::Volume>& volume) {
  return Call("Open", [&] {
    // Opened into a local so that a failed Open leaves the caller's volume as it was.
    std::unique_ptr<dos::Volume> opened;
    const dos::Error error = drive_->Open(opened);
    if (error == dos::Error::kNone)
      volume = std::make_unique<SteppedVolume>(std::move(opened), *this);
    return error;
  });
}

}  // namespace dos::drive_test
