/*
 * Drives a TypeAhead through its adds and takes alone, without a terminal. Events taken are turned
 * into single characters, so their order can be compared as text. The order of calls matters
 * throughout: a wait holds whatever it leaves behind, which changes what the next poll gives.
 */
#include "platform/terminal/type_ahead.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

InputEvent KeyOf(char character) {
  return InputEvent::Key(BiosKey{static_cast<std::uint8_t>(character), 0});
}

// The marks for a break and for nothing differ from the letters the tests use as keys.
char CharacterOf(const InputEvent& event) {
  if (event.kind == InputEvent::Kind::Break) return '!';
  if (event.kind == InputEvent::Kind::None) return '-';
  return static_cast<char>(event.key.character);
}

TEST(TypeAhead, ABreakGoesAheadOfTheKeysWaitingAndEmptiesTheBuffer) {
  TypeAhead type_ahead;
  for (const char character : std::string("abc")) type_ahead.Add(KeyOf(character));
  type_ahead.Add(InputEvent::Break());
  type_ahead.Add(KeyOf('d'));
  EXPECT_EQ(CharacterOf(type_ahead.TakeForPoll()), '!');
  EXPECT_EQ(CharacterOf(type_ahead.TakeForWait()), 'd');
  EXPECT_TRUE(type_ahead.Empty());
}

TEST(TypeAhead, KeepsAFullBufferAndDropsWhatComesBeyondButNotABreak) {
  TypeAhead type_ahead;
  for (std::size_t key = 0; key < kKeyboardBufferKeys; ++key)
    ASSERT_TRUE(type_ahead.Add(KeyOf('x')));
  EXPECT_FALSE(type_ahead.Add(KeyOf('y')));
  // Mouse events count against the same limit as keys.
  EXPECT_FALSE(type_ahead.Add(InputEvent::Mouse({})));
  EXPECT_TRUE(type_ahead.Add(InputEvent::Break()));
  EXPECT_TRUE(type_ahead.BreakWaiting());
}

// Keys that came in one burst while the program waited reach its next waits one by one; a
// poll meanwhile sees only a break.
TEST(TypeAhead, ABurstIsHeldForTheNextWaitsAndAPollSeesOnlyABreak) {
  TypeAhead type_ahead;
  for (const char character : std::string("abc")) type_ahead.Add(KeyOf(character));
  std::string seen;
  seen += CharacterOf(type_ahead.TakeForWait());
  seen += CharacterOf(type_ahead.TakeForPoll());
  seen += CharacterOf(type_ahead.TakeForWait());
  type_ahead.Add(KeyOf('d'));  // typed while the program read the burst
  seen += CharacterOf(type_ahead.TakeForPoll());
  seen += CharacterOf(type_ahead.TakeForWait());
  // The wait that took c held all that was left, so d, though typed after the burst, is now hidden
  // from a poll too.
  seen += CharacterOf(type_ahead.TakeForPoll());
  type_ahead.Add(KeyOf('e'));
  type_ahead.Add(InputEvent::Break());
  // The break threw out d and e and ended the hold, so this poll gets it at once.
  seen += CharacterOf(type_ahead.TakeForPoll());
  EXPECT_EQ(seen, "a-b-c-!");
}

}  // namespace
}  // namespace pc
