// What the terminal has sent and the program has not yet taken, in order, kept as a PC's
// keyboard buffer keeps keys: a break goes ahead of everything and empties the buffer of
// what came before it; at most kKeyboardBufferKeys events wait, and what comes beyond that is
// dropped. Events that arrived in one burst while the program waited are held for its next
// waits, one by one, as if typed while it read them: a poll does not see them.
#pragma once

#include <cstddef>
#include <deque>

#include "platform/console/hardware.h"

namespace pc {

class TypeAhead {
 public:
  // False when the event was dropped because the buffer is full (a break always goes in).
  bool Add(const InputEvent& event);
  // The next event for a program that waits (None when nothing waits); what is left waiting
  // then is held for its next waits.
  InputEvent TakeForWait();
  // The next event for a program that only looks: a break, or an event when none is held.
  InputEvent TakeForPoll();
  bool Empty() const { return events_.empty(); }
  bool BreakWaiting() const {
    return !events_.empty() && events_.front().kind == InputEvent::Kind::Break;
  }

 private:
  InputEvent TakeFront();

  std::deque<InputEvent> events_;
  std::size_t held_ = 0;  // events at the front that only a wait takes
};

}  // namespace pc
