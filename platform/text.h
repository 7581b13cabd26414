// Text values of the PC programs: counted strings of 0 to 255 code page 437 characters.
// Every variable and result declares its maximum length; storing a longer text keeps its
// first characters. No operation fails because a text is too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// ASCII capitals, as DOS makes them: a-z become A-Z, every other code stays (the accented
// letters of the code page too).
template <typename Code>
constexpr Code AsciiCapital(Code character) {
  return character >= 'a' && character <= 'z' ? static_cast<Code>(character - 'a' + 'A')
                                              : character;
}

template <std::size_t Max = 255>
class Text {
  static_assert(Max >= 1 && Max <= 255, "a text holds at most 255 characters");

 public:
  static constexpr std::size_t kMaxLength = Max;

  Text() = default;
  Text(const char* chars) : Text(std::string_view(chars)) {}
  Text(std::string_view chars) : chars_(chars.substr(0, Max)) {}
  Text(const std::string& chars) : Text(std::string_view(chars)) {}
  Text(std::string&& chars) : chars_(std::move(chars)) {
    if (chars_.size() > Max) chars_.resize(Max);
  }
  explicit Text(char character) : chars_(1, character) {}
  template <std::size_t Other>
  Text(const Text<Other>& other) : Text(other.View()) {}

  std::size_t Length() const { return chars_.size(); }
  bool Empty() const { return chars_.empty(); }
  // The character at a 1-based position; 0 outside the text.
  std::uint8_t At(std::size_t position) const {
    return position >= 1 && position <= chars_.size()
               ? static_cast<std::uint8_t>(chars_[position - 1])
               : 0;
  }
  std::string_view View() const { return chars_; }
  const std::string& Str() const { return chars_; }

  // The characters from a 1-based position, at most count of them (fewer at the end).
  Text<Max> Part(std::size_t position, std::size_t count) const {
    if (position < 1 || position > chars_.size()) return {};
    return Text<Max>(std::string_view(chars_).substr(position - 1, count));
  }
  // The 1-based position of the first occurrence of what, 0 when it does not occur.
  std::size_t Find(std::string_view what) const {
    const auto at = chars_.find(what);
    return at == std::string::npos ? 0 : at + 1;
  }
  bool Contains(std::string_view what) const { return Find(what) != 0; }

  template <std::size_t Other>
  bool operator==(const Text<Other>& other) const {
    return View() == other.View();
  }
  bool operator==(std::string_view other) const { return View() == other; }
  bool operator==(const char* other) const { return View() == std::string_view(other); }

  // The two joined, as far as they fit: made in one piece, as the programs join texts for
  // every line they show and every command they run.
  static Text Joined(std::string_view left, std::string_view right) {
    Text joined;
    left = left.substr(0, Max);
    right = right.substr(0, Max - left.size());
    joined.chars_.reserve(left.size() + right.size());
    joined.chars_.append(left).append(right);
    return joined;
  }
  // What fits of `right` put at the end.
  Text& Append(std::string_view right) {
    chars_.append(right.substr(0, Max - chars_.size()));
    return *this;
  }

 private:
  std::string chars_;
};

// Joining texts gives a text of at most 255 characters. A join onto a join's result (a + b + c)
// goes on at its end.
template <std::size_t A, std::size_t B>
Text<255> operator+(const Text<A>& left, const Text<B>& right) {
  return Text<255>::Joined(left.View(), right.View());
}
template <std::size_t A>
Text<255> operator+(const Text<A>& left, std::string_view right) {
  return Text<255>::Joined(left.View(), right);
}
template <std::size_t A>
Text<255> operator+(std::string_view left, const Text<A>& right) {
  return Text<255>::Joined(left, right.View());
}
template <std::size_t B>
Text<255> operator+(Text<255>&& left, const Text<B>& right) {
  return std::move(left.Append(right.View()));
}
inline Text<255> operator+(Text<255>&& left, std::string_view right) {
  return std::move(left.Append(right));
}
inline Text<255> operator+(Text<255>&& left, const char* right) {
  return std::move(left.Append(right));
}
inline Text<255> operator+(Text<255>&& left, char right) {
  return std::move(left.Append(std::string_view(&right, 1)));
}
template <std::size_t A>
Text<255> operator+(const Text<A>& left, const char* right) {
  return left + std::string_view(right);
}
template <std::size_t A>
Text<255> operator+(const char* left, const Text<A>& right) {
  return std::string_view(left) + right;
}
template <std::size_t A>
Text<255> operator+(const Text<A>& left, char right) {
  return left + std::string_view(&right, 1);
}
template <std::size_t A>
Text<255> operator+(char left, const Text<A>& right) {
  return std::string_view(&left, 1) + right;
}
