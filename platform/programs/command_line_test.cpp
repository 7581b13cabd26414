/*
 * Checks the text handling that turns a typed command line into commands, redirections, parameters
 * and copy names. The functions under test take strings and give strings back, so no drive or
 * machine is set up. Most tests walk a table of cases, with a trace naming the row that failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/programs/command_interpreter.h"
#include "platform/programs/copy_command.h"
#include "platform/programs/program_io.h"

namespace {

using programs::Redirection;

TEST(CommandLine, RedirectionsAreTakenOutOfTheCommand) {
  static const struct {
    const char* line;
    const char* command;
    const char* output;
    bool append;
    const char* input;
  } cases[] = {
      {"DIR A:\\LETTERS\\*.TXT > DIR.LST", "DIR A:\\LETTERS\\*.TXT ", "DIR.LST", false, ""},
      {"COPY C:\\README.TXT A:\\*.* > NULL", "COPY C:\\README.TXT A:\\*.* ", "NULL", false, ""},
      {"DIR>X", "DIR", "X", false, ""},
      {"DIR >> LOG.TXT A:", "DIR  A:", "LOG.TXT", true, ""},
      {"DIR < IN.TXT > OUT.TXT", "DIR  ", "OUT.TXT", false, "IN.TXT"},
      // The first of each kind counts; the later ones are taken out all the same.
      {"DIR > FIRST > SECOND >> THIRD", "DIR   ", "FIRST", false, ""},
      {"DIR >A:\\X<B", "DIR ", "A:\\X", false, "B"},
      {"DIR A:", "DIR A:", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string command;
    Redirection redirection;
    ASSERT_TRUE(programs::TakeRedirections(c.line, command, redirection));
    // Blanks around a redirection stay in the command: "DIR < IN.TXT > OUT.TXT" leaves "DIR " and
    // the blank before ">", so two blanks follow DIR.
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(redirection.output, c.output);
    // The append flag belongs to the output that counts, so ">> THIRD" after "> FIRST" leaves it
    // false.
    EXPECT_EQ(redirection.append, c.append);
    EXPECT_EQ(redirection.input, c.input);
  }
  // A zero byte ends a file name, as it ends a C string, and stays in the command.
  std::string command;
  Redirection redirection;
  // The length is given because a view made from the bare literal would end at the zero byte.
  ASSERT_TRUE(programs::TakeRedirections(std::string_view("DIR >X\0Y", 8), command, redirection));
  EXPECT_EQ(command, std::string("DIR \0Y", 6));
  EXPECT_EQ(redirection.output, "X");
}

TEST(CommandLine, AnOperatorWithoutAFileNameIsRefused) {
  // Blanks after an operator are skipped, then "|", ">" or the end of the line leaves the name
  // empty. In "DIR > >Y" the blank keeps the two signs from being read as ">>".
  for (const char* line : {"DIR >", "DIR >>  ", "DIR <", "DIR > | X", "DIR > >Y"}) {
    SCOPED_TRACE(line);
    std::string command;
    Redirection redirection;
    EXPECT_FALSE(programs::TakeRedirections(line, command, redirection));
  }
}

TEST(CommandLine, PipesSplitTheLineIntoCommands) {
  EXPECT_EQ(programs::SplitPipe("DIR"), (std::vector<std::string>{"DIR"}));
  EXPECT_EQ(programs::SplitPipe("DIR A: | MORE|X"),
            (std::vector<std::string>{"DIR A: ", " MORE", "X"}));
}

TEST(CommandLine, ParametersSplitAtDosSeparatorsAndBeforeSwitches) {
  // A slash starts a new parameter without a separator before it, while "-" and "&&" are ordinary
  // characters.
  static const struct {
    const char* line;
    std::vector<std::string> parameters;
  } cases[] = {
      {"  A:*.* -R", {"A:*.*", "-R"}},           {"DIR/W", {"DIR", "/W"}},
      {"A:*.*/S/p", {"A:*.*", "/S", "/p"}},      {"X,Y;Z=W\tV", {"X", "Y", "Z", "W", "V"}},
      {"&& rm -rf /", {"&&", "rm", "-rf", "/"}}, {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(programs::SplitParameters(c.line), c.parameters);
  }
  // A zero byte separates as a blank does.
  EXPECT_EQ(programs::SplitParameters(std::string_view("A\0\0B", 4)),
            (std::vector<std::string>{"A", "B"}));
}

TEST(CommandLine, WildcardDestinationsNameTheCopies) {
  // Names are matched by position in eight base and three extension characters, with "*" filling
  // the rest of its field with "?". "A*.T?T" on README.DOC keeps A, T and T and takes EADME and O
  // from the source: AEADME.TOT.
  static const struct {
    const char* pattern;
    const char* source;
    const char* name;
  } cases[] = {
      {"*.*", "JONES.DOC", "JONES.DOC"},      {"*.*", "NOTES", "NOTES"},
      {"*.BAK", "JONES.DOC", "JONES.BAK"},    {"*", "JONES.DOC", "JONES"},
      {"X?????.*", "JONES.DOC", "XONES.DOC"}, {"??.*", "JONES.DOC", "JO.DOC"},
      {"A*.T?T", "README.DOC", "AEADME.TOT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.source);
    EXPECT_EQ(programs::NameFromPattern(c.pattern, c.source), c.name);
  }
}

}  // namespace
