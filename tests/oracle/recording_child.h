// Child programs for tests that look at how a program starts its children: Linux programs
// registered at DOS paths in place of the real children. Each run notes the child's name and
// its command tail on a line of one log, and writes a mark on the screen where the parent
// left the cursor.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/oracle/oracle_tools.h"

namespace oracle {

class ChildRecorder {
 public:
  explicit ChildRecorder(const ScratchFolder& folder)
      : folder_(folder), log_(folder.File("children.log")) {}

  // A program that notes "name tail" and writes the mark; gives its Linux path. Neither name
  // nor mark may hold a single quote.
  std::string Program(const std::string& name, const std::string& mark = "") const {
    std::string program = folder_.File(name + ".sh");
    WriteWholeFile(program, "#!/bin/sh\nprintf '%s %s\\n' '" + name + "' \"$1\" >> '" + log_ +
                                "'\nprintf '%s' '" + mark + "'\n");
    ::chmod(program.c_str(), 0755);
    return program;
  }

  // Every run so far, one line each; empty when no child ran.
  std::string Log() const {
    struct stat status {};
    return ::stat(log_.c_str(), &status) == 0 ? ReadWholeFile(log_) : std::string();
  }
  void Forget() const { ::unlink(log_.c_str()); }

 private:
  const ScratchFolder& folder_;
  std::string log_;
};

}  // namespace oracle
