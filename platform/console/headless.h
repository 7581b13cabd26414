// The headless way of looking at the PC, for tests: input comes from a script, the timer is
// virtual (a pause costs no real time and is recorded), and the screen is read from the
// machine's video memory.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/hardware.h"

namespace pc {

class HeadlessFrontEnd : public FrontEnd {
 public:
  // Scripted input, delivered when the program waits for it.
  void Type(std::string_view characters);  // ordinary keys, "\r" for Enter
  void PressKey(BiosKey key);
  void PressExtended(std::uint8_t scan_code);
  void PressBreak();
  void Mouse(MouseEvent event);
  bool InputLeft() const { return !script_.empty(); }

  void set_monochrome(bool monochrome) { monochrome_ = monochrome; }
  void set_mouse_present(bool present) { mouse_present_ = present; }

  const std::vector<int>& pauses_ms() const { return pauses_ms_; }
  int beeps() const { return beeps_; }
  const std::string& status_line() const { return status_line_; }
  int presents() const { return presents_; }
  // What was made visible last: the video memory, or a panel of the PC drawn over it.
  const VideoMemory& shown() const { return shown_; }

  void Present(const VideoMemory& video, const Cursor& cursor) override;
  InputEvent NextInput(int timeout_ms) override;
  void Delay(int delay_ms) override;
  std::int64_t NowMs() override { return now_ms_; }
  void Beep() override { ++beeps_; }
  bool Monochrome() const override { return monochrome_; }
  bool MousePresent() const override { return mouse_present_; }
  void ShowStatus(std::string_view line) override { status_line_ = line; }
  std::size_t StatusWidth() const override { return kScreenColumns; }

 private:
  std::deque<InputEvent> script_;
  std::vector<int> pauses_ms_;
  std::int64_t now_ms_ = 0;
  int beeps_ = 0;
  int presents_ = 0;
  VideoMemory shown_;
  bool monochrome_ = false;
  bool mouse_present_ = false;
  std::string status_line_;
};

}  // namespace pc
