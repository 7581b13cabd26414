// floppykit-screenshot: runs SPANIX, KWIPE or Tallier headless on the PC of a machine file,
// types a fixed script of keys, and takes a picture of the screen, as the terminal would show
// it, at each point of the script that asks for one.
//
//   floppykit-screenshot MACHINE-FILE PICTURE-FOLDER PROGRAM SCRIPT
//
// In the script, characters are typed as they are (UTF-8, each as its code page 437 code);
// {Enter} {Esc} {Tab} {Backspace} {Space} {Up} {Down} {Left} {Right} {Home} {End} {PgUp}
// {PgDn} {Ins} {Del} {F1} ... {F12} {Shift+F11} {Shift+F12} press those keys; {shot NAME}
// writes PICTURE-FOLDER/NAME.png of the screen as it stands when the program next waits for
// a key. The programs' own time is virtual, so a run takes what the work takes; the date is
// the machine file's.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kwipe/kwipe.h"
#include "platform/console/headless.h"
#include "platform/cp437/cp437.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/system.h"
#include "platform/host/disk_changer.h"
#include "platform/machine.h"
#include "spanix/spanix.h"
#include "tallier/tallier.h"
#include "tools/screenshots/screen_picture.h"

namespace {

// How long a message put on the status line stays, as on the terminal, in the PC's time.
constexpr std::int64_t kStatusHold_ms = 3000;

std::optional<pc::BiosKey> NamedKey(std::string_view name) {
  using namespace pc::scan;
  static const std::map<std::string_view, pc::BiosKey> kKeys = {
      {"Enter", {'\r', kEnter}},
      {"Esc", {27, kEscape}},
      {"Tab", {'\t', kTab}},
      {"Backspace", {8, kBackspace}},
      {"Space", {' ', kSpace}},
      {"Up", {0, kUp}},
      {"Down", {0, kDown}},
      {"Left", {0, kLeft}},
      {"Right", {0, kRight}},
      {"Home", {0, kHome}},
      {"End", {0, kEnd}},
      {"PgUp", {0, kPageUp}},
      {"PgDn", {0, kPageDown}},
      {"Ins", {0, kInsert}},
      {"Del", {0, kDelete}},
      {"F11", {0, kF11}},
      {"F12", {0, kF12}},
      {"Shift+F11", {0, kShiftF11}},
      {"Shift+F12", {0, kShiftF12}},
  };
  if (const auto found = kKeys.find(name); found != kKeys.end()) return found->second;
  if (name.size() >= 2 && name[0] == 'F' && name.substr(1) >= "1" && name.size() <= 3) {
    const int number = std::stoi(std::string(name.substr(1)));
    if (number >= 1 && number <= 10)
      return pc::BiosKey{0, static_cast<std::uint8_t>(kF1 + number - 1)};
  }
  return std::nullopt;
}

// The PC's screen for the script: the headless front end, which gives the scripted keys when
// the program waits, with a picture of what was shown last taken at every shot.
class PictureFrontEnd final : public pc::HeadlessFrontEnd {
 public:
  PictureFrontEnd(std::string folder, std::function<std::string()> status_source)
      : folder_(std::move(folder)), status_source_(std::move(status_source)) {}

  // A picture when the program next waits, once the keys pressed so far have been taken.
  void Shoot(std::string name) { shots_.emplace(pressed_, std::move(name)); }
  void Press(pc::BiosKey key) {
    PressKey(key);
    ++pressed_;
  }

  const std::string& error() const { return error_; }
  bool ShotsLeft() const { return !shots_.empty(); }

  void Present(const pc::VideoMemory& video, const pc::Cursor& cursor) override {
    shot_.video = video;
    shot_.cursor = cursor;
    HeadlessFrontEnd::Present(video, cursor);
  }
  pc::InputEvent NextInput(int timeout_ms) override {
    if (timeout_ms != 0) {
      if (NowMs() >= status_held_until_ms_) shot_.status_line = status_source_();
      for (auto shot = shots_.find(taken_); shot != shots_.end() && shot->first == taken_;
           shot = shots_.erase(shot)) {
        std::string why;
        if (!pc::WriteScreenPng(shot_, folder_ + "/" + shot->second + ".png", why) &&
            error_.empty())
          error_ = why;
      }
    }
    const pc::InputEvent event = HeadlessFrontEnd::NextInput(timeout_ms);
    if (event.kind != pc::InputEvent::Kind::None) ++taken_;
    return event;
  }
  void ShowStatus(std::string_view line) override {
    shot_.status_line = line;
    status_held_until_ms_ = NowMs() + kStatusHold_ms;
    HeadlessFrontEnd::ShowStatus(line);
  }

 private:
  std::string folder_;
  std::function<std::string()> status_source_;
  std::multimap<std::size_t, std::string> shots_;  // by the keys taken before each
  std::size_t pressed_ = 0;
  std::size_t taken_ = 0;
  pc::ScreenShot shot_;
  std::int64_t status_held_until_ms_ = 0;
  std::string error_;
};

bool ParseScript(std::string_view script, PictureFrontEnd& front_end, std::string& error) {
  for (std::size_t at = 0; at < script.size();) {
    if (script[at] == '{') {
      const std::size_t end = script.find('}', at);
      if (end == std::string_view::npos) {
        error = "a \"{\" without its \"}\"";
        return false;
      }
      const std::string_view name = script.substr(at + 1, end - at - 1);
      at = end + 1;
      if (name.rfind("shot ", 0) == 0) {
        front_end.Shoot(std::string(name.substr(5)));
      } else if (const std::optional<pc::BiosKey> key = NamedKey(name)) {
        front_end.Press(*key);
      } else {
        error = "no key is named {" + std::string(name) + "}";
        return false;
      }
      continue;
    }
    const std::optional<char32_t> character = pc::NextUtf8(script, at);
    const std::optional<std::uint8_t> code = character ? pc::Cp437CodeOf(*character) : std::nullopt;
    if (!code) {
      error = "a character code page 437 does not have";
      return false;
    }
    front_end.Press(pc::BiosKey{*code, 0});
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::map<std::string_view, void (*)()> programs = {{"spanix", Spanix},
                                                           {"kwipe", Kwipe},
                                                           {"tallier", Tallier}};
  if (argc != 5 || programs.count(argv[3]) == 0) {
    std::fprintf(stderr,
                 "usage: floppykit-screenshot MACHINE-FILE PICTURE-FOLDER spanix|kwipe|tallier "
                 "SCRIPT\n");
    return 2;
  }
  dos::System system;
  std::string error;
  if (!dos::LoadMachine(system, error, argv[1])) {
    std::fprintf(stderr, "floppykit-screenshot: %s\n", error.c_str());
    return 2;
  }
  PictureFrontEnd front_end(argv[2], [&system] { return system.StatusLine(); });
  if (!ParseScript(argv[4], front_end, error)) {
    std::fprintf(stderr, "floppykit-screenshot: the script: %s\n", error.c_str());
    return 2;
  }
  pc::Machine machine;
  machine.front_end = &front_end;
  machine.dos = &system;
  machine.sync_disks = [&system] { system.SyncDrives(); };
  pc::ConnectDiskChanger(machine, system);
  const pc::RunResult result = pc::RunProgram(machine, programs.at(argv[3]));
  if (!front_end.error().empty()) {
    std::fprintf(stderr, "floppykit-screenshot: %s\n", front_end.error().c_str());
    return 1;
  }
  if (front_end.ShotsLeft() || front_end.InputLeft()) {
    std::fprintf(stderr, "floppykit-screenshot: %s ended (exit code %d) before the script did\n",
                 argv[3], result.exit_code);
    return 1;
  }
  return 0;
}
