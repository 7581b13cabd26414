// The pop-up menu: a framed box of up to 30 topics with a highlight bar that the user moves
// with the cursor keys or the mouse and picks with Enter. A program fills a MenuRecord
// (ResetMenu gives the defaults) and calls ShowMenu, which works on a copy of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text.h"

inline constexpr int kMaxTopics = 30;

// What goes in front of each topic, and which keys then pick a topic at once.
namespace prefix_style {
inline constexpr int kNone = 0;
inline constexpr int kNumbers = 1;       // "1 ", "2 "...: the digit keys
inline constexpr int kLetters = 2;       // "A ", "B "...: the letter keys
inline constexpr int kFunctionKeys = 3;  // "F1 "...: F1 to F10 and the digit keys
inline constexpr int kHotLetters = 4;    // no prefix: each topic's first capital is its key
}  // namespace prefix_style

// The menu's frame kinds: none, the toolkit's frame styles 1 to 4 (frame_style in the
// toolkit), a bar along the top and a line under the headings, or a frame of style 1 to 4
// with a shadow (frame_style::kShadowed + the style, 6 to 9).
namespace menu_box {
inline constexpr int kNone = 0;
inline constexpr int kBarAndLine = 5;
inline constexpr int kLastShadowedFrame = 9;
}  // namespace menu_box

// Called with every key before the menu handles it: the hook may change the key (0 ends the
// menu at once) and the return code; pick is the topic under the bar.
using MenuKeyHook = void (*)(std::uint8_t& key, std::int16_t pick, std::int16_t& code);

struct MenuRecord {
  Text<40> Heading1;
  Text<40> Heading2;
  std::array<Text<40>, kMaxTopics> Topics;  // Topics[0] is topic 1
  std::int16_t TopicCount = 0;
  std::uint8_t PerLine = 1;
  std::uint8_t PrefixStyle = 0;  // prefix_style
  std::uint8_t MenuLeft = 0;     // 0 centres the box across the screen
  std::uint8_t MenuTop = 0;      // 0 centres it down the screen
  std::uint8_t BoxStyle = 0;     // menu_box
  std::uint8_t HiForeground = 0;
  std::uint8_t HiBackground = 0;
  std::uint8_t LoForeground = 0;
  std::uint8_t LoBackground = 0;
  std::uint8_t BoxForeground = 0;
  std::uint8_t Gap = 0;  // each unit widens the box by two columns
  bool AllowEsc = false;
  MenuKeyHook KeyHook = nullptr;
  bool operator==(const MenuRecord&) const = default;
};

void NoKeyHook(std::uint8_t& key, std::int16_t pick, std::int16_t& code);
// Shared by all menus, called after the record's own hook; none when null.
extern MenuKeyHook GlobalKeyHook;

// The defaults: no headings, topic 1 empty (2 to 30 kept), digit prefixes, centred, style 5,
// the colour or monochrome set by ColourScreen; also clears GlobalKeyHook.
void ResetMenu(MenuRecord& menu);

// One menu as laid out for one ShowMenu call: the copy of the record and its geometry.
struct MenuLayout {
  MenuRecord Menu;
  std::uint8_t TopicWidth = 0;
  std::int16_t MenuRight = 0;
  std::int16_t MenuBottom = 0;
  std::int16_t HeadRows = 0;
};

// Settles the copy in layout.Menu (prefix style, prefixes, one topic width, topics per
// line, the box's edges, a list too long for the screen shortened).
void LayoutMenu(MenuLayout& layout);
// Paints area, frame, headings and topics with the bar on topic 1. In a window the screen
// under the menu is saved first; true when it was (only then may CloseWindow give it back).
bool DrawMenu(const MenuLayout& layout, bool in_window);
void DrawTopic(const MenuLayout& layout, int topic, bool highlighted);
// The first capital "A" to "Z" of text and its 1-based position; 0 and 0 when there is none.
std::uint8_t HotLetter(const Text<40>& text, std::size_t& position);
// Moves the bar until a topic is picked (code 0), Esc ends it (code 1) or a hook does. Where
// the mouse's cell is known, a left click picks the topic it is on and does nothing elsewhere,
// and the pointer moved onto a topic takes the bar there; the right button is Esc.
void MenuKeyLoop(const MenuLayout& layout, std::int16_t& pick, std::int16_t& code);

// Shows the menu and gives the topic under the bar when it ended and the return code. In a
// window the screen, the cursor's place and shape are given back afterwards.
void ShowMenu(const MenuRecord& menu, bool in_window, std::int16_t& pick, std::int16_t& code);
