#include "platform/terminal/type_ahead.h"

namespace pc {

bool TypeAhead::Add(const InputEvent& event) {
  if (event.kind == InputEvent::Kind::Break) {
    // At the next key read the break empties the keyboard buffer anyway: it stands first.
    events_.clear();
    held_ = 0;
    events_.push_back(event);
    return true;
  }
  if (events_.size() >= kKeyboardBufferKeys) return false;
  events_.push_back(event);
  return true;
}

InputEvent TypeAhead::TakeFront() {
  if (events_.empty()) return {};
  const InputEvent event = events_.front();
  events_.pop_front();
  if (held_ > 0) --held_;
  return event;
}

InputEvent TypeAhead::TakeForWait() {
  const InputEvent event = TakeFront();
  held_ = events_.size();
  return event;
}

InputEvent TypeAhead::TakeForPoll() {
  if (held_ > 0 && !BreakWaiting()) return {};
  return TakeFront();
}

}  // namespace pc
