/*
 * Checks the name, wildcard and path rules with tables of typed text and expected outcomes,
 * needing no disk or drive. Each table is run by one loop that names the row in its trace, so a
 * failure shows which input caused it. Paths go through SplitPath and then WalkPath, as one chain
 * with one expected error. Escapes such as \x82 are code page 437 codes, not UTF-8.
 */
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

namespace dos {
namespace {

// The refused rows each break one rule: a field's length, an empty base, a character or a device
// name. "NULL" and "COM5" come close to devices and must stay ordinary names.
TEST(DosNames, CanonicalNamesAndWhatIsNotAName) {
  static const struct {
    const char* typed;
    const char* expected;  // "" when not a file name
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"Makefile", "MAKEFILE"},
      {"a.", "A"},
      {"12345678.123", "12345678.123"},
      {"~$x{1}.@_!", "~$X{1}.@_!"},
      {"caf\x82.txt", "CAF\x90.TXT"},              // e acute takes its capital
      {"\x85\x8A\x98.\xA4", "\x85\x8A\x98.\xA5"},  // a and e grave, y diaeresis have none
      {"\xE5\xED", "\xE4\xE8"},                    // sigma, phi
      {"\xC9\xCD\xBB", "\xC9\xCD\xBB"},            // box drawing is no letter
      {"123456789", ""},
      {"a.1234", ""},
      {".txt", ""},
      {"", ""},
      {"a.b.c", ""},
      {"a b", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {"a:b", ""},
      {"a*.txt", ""},
      {"a?", ""},
      {"x+y", ""},
      {"a;b", ""},
      {"con", ""},
      {"NUL.TXT", ""},
      {"lpt1", ""},
      {"clock$", ""},
      {"NULL", "NULL"},
      {"COM5", "COM5"},
      {".", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(CanonicalName(c.typed), c.expected);
  }
  // The length is given because a plain literal would end at the NUL and test the valid name "a"
  // instead.
  EXPECT_EQ(CanonicalName(std::string_view("a\0b", 3)), "");
}

TEST(DosNames, WildcardsFollowTheFieldRulesOfFunction29h) {
  static const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "MAKEFILE", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*", "MAKEFILE", true},
      {"*", "README.TXT", false},
      {"*.", "MAKEFILE", true},
      {"*.", "README.TXT", false},
      {"A*.T?T", "ALPHA.TXT", true},
      {"A*.T?T", "A.TOT", true},
      {"A*.T?T", "BALPHA.TXT", false},
      {"A*.T?T", "ALPHA.TX", false},
      {"A*B.TXT", "AXYZ.TXT", true},  // what follows "*" in a field is ignored
      {"*.T*", "X.T", true},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"A?", "A", true},
      {"A??????", "ABCDEFGH", false},
      {"readme.txt", "README.TXT", true},
      {"caf\x82.*", "CAF\x90.TXT", true},
      {"caf\x82.*", "CAF\x82.TXT", true},  // an entry another system wrote in small letters
      {"README.TXT", "README.TX", false},
      {"*.TXT", "TXT", false},
      {"*.???", "X", true},
      {"", "X", false},
      {"a/b", "A", false},
      {"123456789", "12345678", false},
      {"A.B.C", "A.B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
  }
  // The forms are also checked directly, since a match only shows that two of them agree. In
  // "a*.t?t" the star adds seven "?" after the "A" to fill the 8 of the base.
  EXPECT_EQ(WildcardForm("*"), "????????   ");
  EXPECT_EQ(WildcardForm("a*.t?t"), "A???????T?T");
  EXPECT_EQ(EntryForm("AB.C"), "AB      C  ");
}

TEST(DosNames, PathsSplitAndWalkWithoutLeavingTheRoot) {
  static const struct {
    const char* typed;
    // The directory a relative path starts from. "..\z" from OLD\SUB drops SUB and ends in OLD\Z,
    // while "\..\x" ignores OLD, stays at the root and ends in X.
    VolumePath from;
    Error error;
    char drive;  // 0: none typed
    VolumePath expected;
  } cases[] = {
      {"a:\\x\\y.txt", {"OLD"}, Error::kNone, 'A', {"X", "Y.TXT"}},
      {"y.txt", {"OLD"}, Error::kNone, 0, {"OLD", "Y.TXT"}},
      {"..\\z", {"OLD", "SUB"}, Error::kNone, 0, {"OLD", "Z"}},
      {"..\\..\\..\\..", {"OLD"}, Error::kNone, 0, {}},
      {"\\..\\x", {"OLD"}, Error::kNone, 0, {"X"}},
      {".\\.\\x\\.", {}, Error::kNone, 0, {"X"}},
      {"B:", {"OLD"}, Error::kNone, 'B', {"OLD"}},
      {"c:\\", {"OLD"}, Error::kNone, 'C', {}},
      {"x\\", {}, Error::kNone, 0, {"X"}},
      {"", {"OLD"}, Error::kNone, 0, {"OLD"}},
      {"1:\\x", {}, Error::kInvalidDrive, 0, {}},
      {"a/b", {}, Error::kPathNotFound, 0, {}},
      {"/etc/passwd", {}, Error::kPathNotFound, 0, {}},
      {"x\\\\y", {}, Error::kPathNotFound, 0, {}},
      {"x:y:z", {}, Error::kPathNotFound, 0, {}},
      {"x\\*.txt", {}, Error::kPathNotFound, 0, {}},
      {"x\\nul", {}, Error::kPathNotFound, 0, {}},
      {"...", {}, Error::kPathNotFound, 0, {}},
      {"toolongname\\x", {}, Error::kPathNotFound, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TypedPath typed;
    VolumePath walked;
    Error error = SplitPath(c.typed, typed);
    // The walk needs a path that was split without error. "a/b" fails in the split, "x\*.txt" only
    // in the walk, and the table does not tell the two apart.
    if (error == Error::kNone) error = WalkPath(c.from, typed, walked);
    EXPECT_EQ(error, c.error);
    // After an error the drive and path are not compared: "x:y:z" fails with a drive already set,
    // though its row says 0.
    if (error != Error::kNone) continue;
    EXPECT_EQ(typed.drive.value_or(0), c.drive);
    EXPECT_EQ(walked, c.expected);
  }
  // As a plain literal this would end at the NUL and pass as the path "x".
  TypedPath with_nul;
  EXPECT_EQ(SplitPath(std::string_view("x\0y", 3), with_nul), Error::kPathNotFound);
}

TEST(DosNames, LastComponentAndDisplayPath) {
  static const struct {
    const char* typed;
    const char* directory;
    const char* last;
  } cases[] = {
      {"A:\\LETTERS\\*.TXT", "A:\\LETTERS\\", "*.TXT"},
      {"A:*.*", "A:", "*.*"},
      {"X", "", "X"},
      {"A:\\", "A:\\", ""},
      {"\\X", "\\", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string directory, last;
    SplitLastComponent(c.typed, directory, last);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(last, c.last);
  }
  // A root keeps its backslash at the end; a longer path has none there.
  EXPECT_EQ(DisplayPath('A', {}), "A:\\");
  EXPECT_EQ(DisplayPath('C', {"SYS", "ATTRIB.EXE"}), "C:\\SYS\\ATTRIB.EXE");
}

}  // namespace
}  // namespace dos
