/*
 * Lists a floppy drive's disks with the recorded runs of the disk in it, and turns keys and clicks
 * into disk changes. RunDiskChanger loops: it copies the program's video memory, lets Draw paint
 * over the copy, presents it and hands the next input to Take, until Take returns true. Take has
 * ActionOfKey or ActionOfClick choose an Action and Do carry it out; while question_ holds text,
 * keys go to Answer instead. Disks and runs share one index, selected_: values below disks_.size()
 * are disks, those from there on are runs.
 */
#include "platform/host/disk_changer.h"

#include <algorithm>
#include <cstdio>

namespace pc {
namespace {

// The panel: a double frame from column 3 to 78, from row 3 down, as high as its disks need.
constexpr int kLeft = 3, kRight = 78, kTop = 3;
// The two frame columns are not counted: 78 - 3 - 1 = 74, which is columns 4 to 77.
constexpr int kInnerWidth = kRight - kLeft - 1;
constexpr int kMostRows = 14;         // disks shown at once; the bar scrolls through more
constexpr std::size_t kMostRuns = 6;  // runs of the disk in the drive listed, the newest
constexpr int kFirstRow = kTop + 2;

constexpr std::uint8_t kFrame = MakeAttribute(colour::kWhite, colour::kBlue),
                       kHeading = MakeAttribute(colour::kYellow, colour::kBlue),
                       kText = MakeAttribute(colour::kLightGrey, colour::kBlue),
                       kBar = MakeAttribute(colour::kBlack, colour::kCyan),
                       kInDrive = MakeAttribute(colour::kYellow, colour::kBlue),
                       kKeyName = MakeAttribute(colour::kYellow, colour::kBlue);

// A double frame; the single line over the keys joins its double sides as a box with double
// sides only would.
constexpr const BoxLines& kBox = box_lines::kDouble;
constexpr const BoxLines& kSeparator = box_lines::kDoubleSides;

// Writes from `column` rightwards and drops what would pass the right edge of the screen. The row
// is not checked, so the caller must pass one that exists.
void Put(VideoMemory& screen, int column, int row, const std::string& text,
         std::uint8_t attribute) {
  for (const char character : text) {
    if (column > kScreenColumns) return;
    screen.At(column++, row) = Cell{static_cast<std::uint8_t>(character), attribute};
  }
}

// Both ends are included; unlike Put, nothing is clipped here.
void Fill(VideoMemory& screen, int first, int last, int row, std::uint8_t character,
          std::uint8_t attribute) {
  for (int column = first; column <= last; ++column)
    screen.At(column, row) = Cell{character, attribute};
}

// One line of the list, the columns under the heading's, as wide as the panel inside.
std::string Line(const char* in_drive, const char* number, const char* name, const char* label,
                 const char* size, const char* files, const char* used, const char* changed) {
  char text[160];
  // The fields and gaps add up to 73 characters. Disk name, label and date are cut to their width,
  // but a longer number would push the columns after it to the right.
  std::snprintf(text, sizeof text, " %-2s %3s  %-12.12s %-11.11s %6s %6s %7s  %-16.16s", in_drive,
                number, name, label, size, files, used, changed);
  std::string line(text);
  // Pads the 73 characters to the 74 inside the frame, so that the bar's colour reaches the right
  // side, and cuts a line that grew too long.
  line.resize(kInnerWidth, ' ');
  return line;
}

// These arrive with character 0. A plain "a" or "b" has a character of its own, so ActionOfKey
// drops it before it looks at the scan code.
constexpr std::uint8_t kAltA = 0x1E, kAltB = 0x30;

// "KWIPE 11:32", "put back 11:45": a run as the questions name it.
std::string RunName(const dos::undo::Record& run) {
  // The time is characters 11 to 15, so the text must have at least 16; a shorter one is shown
  // whole instead of making substr throw.
  const std::string time = run.began.size() >= 16 ? run.began.substr(11, 5) : run.began;
  return (run.put_back ? std::string("put back") : run.program) + " " + time;
}

// The disk in the drive, or nullptr.
const dos::DiskSlot* InDrive(const std::vector<dos::DiskSlot>& disks) {
  // The result points into the caller's vector, so it holds only while that vector lives and is
  // not changed.
  const auto found = std::find_if(disks.begin(), disks.end(),
                                  [](const dos::DiskSlot& disk) { return disk.in_drive; });
  return found != disks.end() ? &*found : nullptr;
}

}  // namespace

// The text is drawn straight after the key's name, which is why each text begins with a space. A
// click counts over both.
struct DiskChanger::Button {
  const char* key;
  const char* text;
  int column;  // where the key's name starts
  Action action;
};
// The keys along the foot of the panel; a click on one does what it says.
constexpr DiskChanger::Button DiskChanger::kButtons[] = {
    {"Enter", " Insert", kLeft + 2, Action::kInsert},
    {"E", " Eject", kLeft + 19, Action::kEject},
    {"N", " New blank disk", kLeft + 31, Action::kNewDisk},
    {"Esc", " Close", kLeft + 53, Action::kClose},
    {"U", " Put back", kLeft + 64, Action::kPutBack}};

// Draw and ActionOfClick both ask here, so a button that is not drawn cannot be clicked either.
bool DiskChanger::Offers(Action action) const {
  if (action == Action::kNewDisk) return makes_blank_disks_;
  if (action == Action::kPutBack) return !runs_.empty();
  return true;
}

DiskChanger::DiskChanger(dos::Drive& drive, char letter)
    : drive_(drive),
      letter_(letter),
      makes_blank_disks_(drive.MakesBlankDisks()),
      disks_(drive.Disks()),
      keeper_(dos::undo::Keeper::Installed()) {
  // One empty entry for each disk, under the same index as disks_; FactsOf fills them.
  facts_.resize(disks_.size());
  // Runs are read only with a disk in the drive and a keeper installed. So a runs_ that is not
  // empty means that InDrive(disks_) and keeper_ are not null, which Draw, Do and Answer rely on.
  if (const dos::DiskSlot* disk = InDrive(disks_); disk != nullptr && keeper_ != nullptr) {
    runs_ = dos::undo::RecordsOf(keeper_->folder(), disk->path);
    if (runs_.size() > kMostRuns) runs_.resize(kMostRuns);
  }
  // The bar starts on the disk in the drive, else on the newest.
  const auto in_drive = std::find_if(disks_.begin(), disks_.end(),
                                     [](const dos::DiskSlot& disk) { return disk.in_drive; });
  // With no disks this passes -1, and MoveTo returns at once because there are no rows.
  MoveTo(in_drive != disks_.end() ? in_drive - disks_.begin()
                                  : static_cast<std::ptrdiff_t>(disks_.size()) - 1);
}

// At least 1, because an empty drive needs a row for its message. Beyond kMostRows the list
// scrolls.
int DiskChanger::VisibleRows() const {
  return std::clamp(static_cast<int>(disks_.size()), 1, kMostRows);
}

// A heading and a row for each run, when there are runs.
int DiskChanger::RunRows() const { return runs_.empty() ? 0 : 1 + static_cast<int>(runs_.size()); }

// The 2 stands for the separator and the keys' row. Three disks without runs give 5 + 3 + 0 + 2 =
// 10: disks on rows 5 to 7, separator on 8, keys on 9, frame on 10.
int DiskChanger::Bottom() const { return kFirstRow + VisibleRows() + RunRows() + 2; }

// Reads a disk's image once per panel, when its row is first drawn, so opening a large box does
// not read every image. The reference stays good because facts_ is not resized after the
// constructor.
const dos::DiskFacts& DiskChanger::FactsOf(std::size_t index) {
  if (!facts_[index]) facts_[index] = dos::ReadDiskFacts(disks_[index].path);
  return *facts_[index];
}

// Takes a signed index, so callers may step past either end and are clamped to the first or last
// row.
void DiskChanger::MoveTo(std::ptrdiff_t index) {
  if (Rows() == 0) return;
  selected_ = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(Rows()) - 1));
  if (selected_ >= disks_.size()) return;  // a run: all of them are shown
  const auto rows = static_cast<std::size_t>(VisibleRows());
  if (selected_ < first_shown_) first_shown_ = selected_;
  // Scrolls just far enough to put the bar on the last visible row. With 20 disks and 14 rows,
  // index 19 gives 19 + 1 - 14 = 6, so the seventh disk is on top.
  if (selected_ >= first_shown_ + rows) first_shown_ = selected_ + 1 - rows;
}

// Works from the outside in: each row is blanked before its text goes in, so a later step must not
// fill a row that is already written. Apart from the facts it reads, it leaves the panel's state
// alone.
void DiskChanger::Draw(VideoMemory& screen) {
  const int bottom = Bottom();
  const int separator = bottom - 2, keys = bottom - 1;
  Fill(screen, kLeft + 1, kRight - 1, kTop, kBox.horizontal, kFrame);
  screen.At(kLeft, kTop) = Cell{kBox.top_left, kFrame};
  screen.At(kRight, kTop) = Cell{kBox.top_right, kFrame};
  const std::string title = std::string(" Disks of drive ") + letter_ + ": ";
  // Centres the title over the 76 columns of the frame: 19 characters start at 3 + (76 - 19) / 2 =
  // 31.
  Put(screen, kLeft + (kRight - kLeft + 1 - static_cast<int>(title.size())) / 2, kTop, title,
      kHeading);
  for (int row = kTop + 1; row < bottom; ++row) {
    screen.At(kLeft, row) = Cell{kBox.vertical, kFrame};
    screen.At(kRight, row) = Cell{kBox.vertical, kFrame};
    Fill(screen, kLeft + 1, kRight - 1, row, ' ', kText);
  }
  Put(screen, kLeft + 1, kTop + 1,
      Line("In", "No.", "Disk", "Label", "Size", "Files", "Used", "Last change"), kHeading);
  if (disks_.empty())
    Put(screen, kLeft + 1, kFirstRow,
        makes_blank_disks_ ? "  The drive has no disk to choose: N puts a new blank disk in."
                           : "  The drive has no disk to choose.",
        kText);
  // The second condition matters for an empty drive, where VisibleRows() is still 1 but there is
  // no disk to index.
  for (int shown = 0;
       shown < VisibleRows() && first_shown_ + static_cast<std::size_t>(shown) < disks_.size();
       ++shown) {
    const std::size_t index = first_shown_ + static_cast<std::size_t>(shown);
    const dos::DiskSlot& disk = disks_[index];
    const dos::DiskFacts& facts = FactsOf(index);
    const std::string number = std::to_string(index + 1);
    const std::string in_drive = disk.in_drive ? std::string{letter_, ':'} : std::string();
    std::string line;
    if (facts.readable) {
      const std::string files = std::to_string(facts.files);
      // Rounds up to whole K: 5000 bytes show as 5K, and a single byte as 1K.
      const std::string used = std::to_string((facts.used_bytes + 1023) / 1024) + "K";
      line = Line(in_drive.c_str(), number.c_str(), disk.name.c_str(), facts.label.c_str(),
                  facts.capacity.c_str(), files.c_str(), used.c_str(), facts.changed.c_str());
    } else {
      line = Line(in_drive.c_str(), number.c_str(), disk.name.c_str(),
                  facts.present ? "(not FAT)" : "(no disk)", "", "", "", "");
    }
    const int row = kFirstRow + shown;
    const bool bar = index == selected_;
    Put(screen, kLeft + 1, row, line, bar ? kBar : kText);
    // Line starts with a blank, so the drive letter stands one column further in. On the bar it
    // keeps the bar's colour.
    if (disk.in_drive && !bar) Put(screen, kLeft + 2, row, in_drive, kInDrive);
  }
  if (!runs_.empty()) {
    const int heading = kFirstRow + VisibleRows();
    Put(screen, kLeft + 1, heading,
        " Runs that changed " + InDrive(disks_)->name + ", newest first:", kHeading);
    for (std::size_t index = 0; index < runs_.size(); ++index) {
      std::string line = "    " + runs_[index].Line();
      line.resize(kInnerWidth, ' ');
      // Runs follow the disks in the shared index: with 3 disks, selected_ 4 is the second run.
      const bool bar = disks_.size() + index == selected_;
      Put(screen, kLeft + 1, heading + 1 + static_cast<int>(index), line, bar ? kBar : kText);
    }
  }
  Fill(screen, kLeft + 1, kRight - 1, separator, kSeparator.horizontal, kFrame);
  screen.At(kLeft, separator) = Cell{kSeparator.separator_left, kFrame};
  screen.At(kRight, separator) = Cell{kSeparator.separator_right, kFrame};
  if (!question_.empty()) {
    // The question takes the place of the buttons. It starts one column in, so at most 73
    // characters fit before the right side of the frame.
    Put(screen, kLeft + 2, keys, question_.substr(0, kInnerWidth - 1), kKeyName);
  }
  for (const Button& button : kButtons) {
    if (!question_.empty() || !Offers(button.action)) continue;
    Put(screen, button.column, keys, button.key, kKeyName);
    Put(screen, button.column + static_cast<int>(std::string(button.key).size()), keys, button.text,
        kText);
  }
  Fill(screen, kLeft + 1, kRight - 1, bottom, kBox.horizontal, kFrame);
  screen.At(kLeft, bottom) = Cell{kBox.bottom_left, kFrame};
  screen.At(kRight, bottom) = Cell{kBox.bottom_right, kFrame};
}

// Looks at the character first; only keys with character 0 go on to the scan codes. Cursor keys
// move the bar right here and give kNone, so Do leaves the panel open.
DiskChanger::Action DiskChanger::ActionOfKey(const BiosKey& key) {
  switch (key.character) {
    case 13:
      // Enter acts on what the bar is on: a run is put back, a disk goes into the drive.
      return selected_ >= disks_.size() ? Action::kPutBack : Action::kInsert;
    case 'u':
    case 'U':
      return Action::kPutBack;
    case 27:
      return Action::kClose;
    case 'e':
    case 'E':
      return Action::kEject;
    case 'n':
    case 'N':
      return makes_blank_disks_ ? Action::kNewDisk : Action::kNone;
    case 0:
      break;
    default:
      return Action::kNone;
  }
  // Signed, so that moving up from row 0 gives -1 for MoveTo to clamp instead of wrapping to a
  // huge number.
  const auto at = static_cast<std::ptrdiff_t>(selected_);
  const std::ptrdiff_t page = VisibleRows();
  switch (key.scan) {
    case scan::kUp:
      MoveTo(at - 1);
      break;
    case scan::kDown:
      MoveTo(at + 1);
      break;
    case scan::kPageUp:
      MoveTo(at - page);
      break;
    case scan::kPageDown:
      MoveTo(at + page);
      break;
    case scan::kHome:
      MoveTo(0);
      break;
    case scan::kEnd:
      MoveTo(static_cast<std::ptrdiff_t>(Rows()) - 1);
      break;
    // The key that opened the panel closes it again.
    case scan::kShiftF11:
    case scan::kShiftF12:
    case kAltA:
    case kAltB:
      return Action::kClose;
    default:
      break;
  }
  return Action::kNone;
}

// Tests from the outside in: a right press or a press beside the panel closes it, then come disk
// rows, run rows and the keys' row. Other mouse events do nothing.
DiskChanger::Action DiskChanger::ActionOfClick(const MouseEvent& mouse) {
  if (mouse.kind == MouseEvent::Kind::RightPress) return Action::kClose;
  if (mouse.kind != MouseEvent::Kind::LeftPress) return Action::kNone;
  if (mouse.column < kLeft || mouse.column > kRight || mouse.row < kTop || mouse.row > Bottom())
    return Action::kClose;
  const int shown = mouse.row - kFirstRow;
  if (shown >= 0 && shown < VisibleRows() &&
      first_shown_ + static_cast<std::size_t>(shown) < disks_.size()) {
    // The bar is moved first because Do takes the disk from selected_. With the seventh disk on
    // top, a click on row 6 gives 6 + 1 = index 7, the eighth disk.
    MoveTo(static_cast<std::ptrdiff_t>(first_shown_) + shown);
    return Action::kInsert;
  }
  // The extra 1 skips the runs' heading. With 3 disks the heading is on row 8, and row 9 gives 9 -
  // 5 - 3 - 1 = 0, the newest run; the heading itself gives -1 and matches nothing.
  const int run = mouse.row - kFirstRow - VisibleRows() - 1;
  if (run >= 0 && static_cast<std::size_t>(run) < runs_.size()) {
    MoveTo(static_cast<std::ptrdiff_t>(disks_.size()) + run);
    return Action::kPutBack;
  }
  if (mouse.row != Bottom() - 1) return Action::kNone;
  for (const Button& button : kButtons) {
    // `end` is one past the button: Eject starts at column 22 and is 7 characters long, so columns
    // 22 to 28 count.
    const int end = button.column + static_cast<int>(std::string(button.key).size() +
                                                     std::string(button.text).size());
    if (Offers(button.action) && mouse.column >= button.column && mouse.column < end)
      return button.action;
  }
  return Action::kNone;
}

// A change that fails closes the panel too, with its reason in failure_. An action with nothing to
// work on returns false and the panel stays.
bool DiskChanger::Do(Action action) {
  std::string why_not;
  bool done = true;
  switch (action) {
    case Action::kNone:
      return false;
    case Action::kClose:
      return true;
    case Action::kInsert:
      if (disks_.empty()) return false;
      done = drive_.Insert(disks_[selected_], why_not);
      break;
    case Action::kEject:
      done = drive_.Eject(why_not);
      break;
    case Action::kNewDisk:
      done = drive_.InsertBlankDisk(why_not);
      break;
    case Action::kPutBack: {
      if (runs_.empty()) return false;
      // U pressed while the bar is on a disk means the newest run, index 0.
      const std::size_t run = selected_ >= disks_.size() ? selected_ - disks_.size() : 0;
      plan_ = dos::undo::PlanPutBack(keeper_->folder(), runs_[run].disk, runs_[run].id);
      if (plan_) {
        // Nothing is put back yet: the plan is kept in plan_ and the panel stays open until Answer
        // gets its Enter.
        AskPutBack();
        return false;
      }
      failure_ = std::string("No put back on ") + letter_ + ": - what was kept of the run is gone";
      return true;
    }
  }
  if (!done) failure_ = std::string("No disk change in ") + letter_ + ": - " + why_not;
  return true;
}

// Setting question_ is what sends the next keys to Answer and makes Draw show the question. The
// last run in the plan is the oldest to be undone, so the disk returns to its state before that
// one.
void DiskChanger::AskPutBack() {
  const std::string before = RunName(plan_->runs.back());
  question_ = plan_->runs.size() == 1
                  ? "Put the disk back as it was before " + before + "? Enter yes, Esc no"
                  : "Undo " + std::to_string(plan_->runs.size()) +
                        " runs, newest first, to before " + before + "? Enter yes, Esc no";
  second_question_ = false;
}

// Expects plan_ to be set, as it is whenever a question is up. Keys other than Enter and Esc are
// ignored.
bool DiskChanger::Answer(const BiosKey& key) {
  if (key.character == 27) {
    // Both are dropped, so the panel returns to its list and U makes a fresh plan.
    question_.clear();
    plan_.reset();
    return false;
  }
  if (key.character != 13) return false;
  // second_question_ keeps this from asking again: the first Enter brings up the warning, the next
  // one goes through.
  if (plan_->changed_since && !second_question_) {
    question_ = "Changed since by something else: put back all the same? Enter yes, Esc no";
    second_question_ = true;
    return false;
  }
  // What the program wrote reaches the disk first: the disk is put back over all of it.
  drive_.Sync();
  std::string why_not;
  const std::string name = InDrive(disks_)->name;
  if (keeper_->PutBack(*plan_, why_not)) {
    done_ = std::string{letter_} + ": " + name + " put back as it was before " +
            RunName(plan_->runs.back());
  } else {
    failure_ = std::string("No put back on ") + letter_ + ": - " + why_not;
  }
  return true;
}

bool DiskChanger::Take(const InputEvent& event) {
  // While a question is up, mouse events are ignored, and a break closes the panel without putting
  // anything back.
  if (!question_.empty()) {
    if (event.kind == InputEvent::Kind::Break) return true;
    return event.kind == InputEvent::Kind::Key && Answer(event.key);
  }
  switch (event.kind) {
    case InputEvent::Kind::Key:
      return Do(ActionOfKey(event.key));
    case InputEvent::Kind::Mouse:
      return Do(ActionOfClick(event.mouse));
    case InputEvent::Kind::Break:
      return true;
    case InputEvent::Kind::None:
      return false;
  }
  return false;
}

void RunDiskChanger(Machine& machine, dos::System& system, char letter) {
  FrontEnd* front_end = machine.front_end;
  if (front_end == nullptr) return;
  dos::Drive* drive = system.DriveFor(letter);
  if (drive == nullptr || !drive->Removable()) {
    front_end->ShowStatus(std::string("Drive ") + letter + ": takes no disks to choose");
    return;
  }
  const std::vector<dos::DiskSlot> before = drive->Disks();
  // The path is copied, and an empty one means that no disk was in the drive.
  const std::string was_in_drive = InDrive(before) != nullptr ? InDrive(before)->path : "";
  // The run so far is let go of, so that the panel lists it whole; what the run writes after
  // is a record of its own.
  dos::undo::Keeper* keeper = dos::undo::Keeper::Installed();
  // Must come before the panel is built, since its constructor reads the records. Sync goes first,
  // so that LetGo follows the drive's pending writes.
  if (keeper != nullptr && !was_in_drive.empty()) {
    drive->Sync();
    keeper->LetGo(was_in_drive);
  }
  DiskChanger panel(*drive, letter);
  // A changed copy; machine.cursor keeps the program's own shape and place.
  Cursor hidden = machine.cursor;
  hidden.start_line = 0x20;
  for (bool closed = false; !closed;) {
    // A fresh copy each time round, so the panel is drawn over the program's screen and not over
    // its own last picture, and machine.video is not written to.
    VideoMemory screen = machine.video;
    panel.Draw(screen);
    front_end->Present(screen, hidden);
    const InputEvent event = front_end->NextInput(-1);
    // A break closes the panel and reaches the program as it would have without it.
    if (event.kind == InputEvent::Kind::Break) machine.break_pending = true;
    closed = panel.Take(event);
  }
  PresentNow(machine);
  // A failure comes first, then a put back that was done; an insert, an eject or a plain close
  // shows the drives.
  front_end->ShowStatus(!panel.failure().empty() ? panel.failure()
                        : !panel.done().empty()  ? panel.done()
                                                 : system.StatusLine(front_end->StatusWidth()));
}

void ConnectDiskChanger(Machine& machine, dos::System& system) {
  // Both callbacks hold references to machine and system, so both must outlive any call of them.
  machine.change_disk = [&machine, &system](char letter) {
    dos::Drive* drive = system.DriveFor(letter);
    // This text stands when the letter has no drive, since InsertBlankDisk is then not called to
    // give a reason.
    std::string why_not = "there is no such drive";
    std::vector<dos::DiskSlot> disks;
    // Listed before the blank disk goes in; afterwards the slot marked as in the drive would no
    // longer be the disk taken out.
    if (drive != nullptr) disks = drive->Disks();
    if (drive != nullptr && drive->InsertBlankDisk(why_not)) {
      // The disk taken out is let go of: the run's record of it is whole.
      const dos::DiskSlot* was_in_drive = InDrive(disks);
      if (dos::undo::Keeper* keeper = dos::undo::Keeper::Installed();
          keeper != nullptr && was_in_drive != nullptr)
        keeper->LetGo(was_in_drive->path);
      machine.front_end->ShowStatus(system.StatusLine(machine.front_end->StatusWidth()));
      return;
    }
    machine.front_end->ShowStatus(std::string("No new disk in ") + letter + ": - " + why_not);
  };
  machine.open_disk_changer = [&machine, &system](char letter) {
    RunDiskChanger(machine, system, letter);
  };
}

}  // namespace pc
