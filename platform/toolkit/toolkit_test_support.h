// A headless PC for the tests of the window toolkit and of what draws through it: a machine
// with scripted input, programs run with the toolkit started, and a screen that shows any
// cell put back in the wrong place.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "platform/console/headless.h"
#include "platform/machine.h"
#include "platform/toolkit/toolkit.h"

namespace toolkit_test {

struct HeadlessPc {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;

  HeadlessPc() { machine.front_end = &front_end; }
  // A new machine for the next case of a table.
  void Reset() {
    machine = pc::Machine{};
    front_end = pc::HeadlessFrontEnd{};
    machine.front_end = &front_end;
  }
  pc::RunResult RunProgram(const std::function<void()>& program) {
    return pc::RunProgram(machine, [&] {
      StartToolkit();
      program();
    });
  }
  // Every cell differs from its neighbours in character and attribute.
  void FillWithPattern() {
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        machine.video.At(column, row) =
            pc::Cell{static_cast<std::uint8_t>('!' + (column + 3 * row) % 90),
                     static_cast<std::uint8_t>((column * 7 + row) & 0xFF)};
  }
};

// The first cells that differ, as "(column,row) is character/attribute not ...".
inline std::string Differences(const pc::VideoMemory& actual, const pc::VideoMemory& expected) {
  std::ostringstream out;
  int shown = 0;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      if (!(actual.At(column, row) == expected.At(column, row)) && shown++ < 8)
        out << "(" << column << "," << row << ") is " << int{actual.At(column, row).character}
            << "/0x" << std::hex << int{actual.At(column, row).attribute} << " not " << std::dec
            << int{expected.At(column, row).character} << "/0x" << std::hex
            << int{expected.At(column, row).attribute} << std::dec << "; ";
  return out.str();
}

}  // namespace toolkit_test
