/*
 * Plays scripted input to the program through a queue, in the order it was put in, against a
 * virtual clock. Only Delay and a timed wait on an empty script move that clock, so nothing really
 * sleeps.
 */
#include "platform/console/headless.h"

#include "platform/machine.h"

namespace pc {

void HeadlessFrontEnd::Type(std::string_view characters) {
  for (const char character : characters) {
    const auto code = static_cast<std::uint8_t>(character);
    // Characters without a case below keep scan code 0, so code that reads them must go by the
    // character.
    std::uint8_t scan_code = 0;
    if (code == '\r') scan_code = scan::kEnter;
    if (code == 27) scan_code = scan::kEscape;
    if (code == 8) scan_code = scan::kBackspace;
    if (code == ' ') scan_code = scan::kSpace;
    PressKey(BiosKey{code, scan_code});
  }
}

void HeadlessFrontEnd::PressKey(BiosKey key) { script_.push_back(InputEvent::Key(key)); }

void HeadlessFrontEnd::PressExtended(std::uint8_t scan_code) { PressKey(BiosKey{0, scan_code}); }

void HeadlessFrontEnd::PressBreak() { script_.push_back(InputEvent::Break()); }

void HeadlessFrontEnd::Mouse(MouseEvent mouse) { script_.push_back(InputEvent::Mouse(mouse)); }

void HeadlessFrontEnd::Present(const VideoMemory& video, const Cursor&) {
  ++presents_;
  // A copy, so later writes to the video memory leave the last shown screen as it was.
  shown_ = video;
}

InputEvent HeadlessFrontEnd::NextInput(int timeout_ms) {
  // Scripted input reaches the program only when it waits: a poll finds nothing typed ahead.
  if (timeout_ms == 0) return {};
  if (script_.empty()) {
    if (timeout_ms > 0) {
      // The whole timeout passes at once: a 500 ms wait adds 500 to the clock.
      now_ms_ += timeout_ms;
      return {};
    }
    // A negative timeout would wait forever here; RunProgram catches this and ends the run with
    // exit code -1.
    throw InputExhausted{};
  }
  InputEvent event = script_.front();
  script_.pop_front();
  return event;
}

void HeadlessFrontEnd::Delay(int delay_ms) {
  pauses_ms_.push_back(delay_ms);
  now_ms_ += delay_ms;
}

}  // namespace pc
