// DOS file names, wildcards and "\"-separated paths: the rules DOS applies to whatever is
// typed, before any drive is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/volume.h"
#include "platform/text.h"

namespace dos {

// DOS capitals, as a FAT file system of code page 437 folds names: each letter becomes its
// capital where the code page has that capital (a-z, e acute, u diaeresis, n tilde ...),
// every other code stays (a grave, y diaeresis, digits, signs).
char Capital(char character);
std::string Capitals(std::string_view text);

// True for a character DOS allows in a file name (letters, digits, ! # $ % & ' ( ) - @ ^ _ `
// { } ~ and codes 128-255). Not: blanks, control codes, " * + , . / : ; < = > ? [ \ ] |.
bool IsNameCharacter(char character);

// CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3, CLOCK$ (any letter case, with or without an
// extension): devices, never files.
bool IsDeviceName(std::string_view typed);

// A typed name in capitals: "readme.txt" -> "README.TXT", "Makefile" -> "MAKEFILE",
// "a." -> "A". Empty when it is not a valid 8.3 file name (empty base, base over 8 or
// extension over 3 characters, a character DOS does not allow, a wildcard, a device name).
// "." and ".." are not file names here.
std::string CanonicalName(std::string_view typed);

// The 11-character directory-entry form of a canonical name or "." / "..": base padded with
// blanks to 8, extension to 3 ("README.TXT" -> "README  TXT", ".." -> "..         ").
std::string EntryForm(std::string_view name);

// A typed wildcard parsed as DOS function 29h parses it into a file control block: 11
// characters, "?" for any character. A "*" fills the rest of its field (base or extension)
// with "?" and what follows it in that field is ignored; no "." gives a blank extension, so
// "*" is "????????   " (names without extension) and "*.*" is "???????????". Empty when the
// pattern holds a character DOS does not allow or a field is too long.
std::string WildcardForm(std::string_view pattern);

bool HasWildcard(std::string_view typed);

// DOS's match of a typed pattern ("*.*", "A*.T?T", "README.TXT") against an entry name
// ("NAME.EXT", "NAME", "." or ".."), compared in capitals, field by field; "?" also matches
// the blank padding of a shorter name. False for an invalid pattern.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
// The same match of a pattern's WildcardForm against a name's EntryForm: a pattern matched
// against a whole directory is made ready once. False for an empty (invalid) pattern.
bool MatchesWildcardForm(std::string_view wanted, std::string_view entry);

// A typed path split into its parts, nothing looked up: "a:\x\y.txt" -> drive 'A', absolute,
// {"X", "Y.TXT"}; "..\Z" -> no drive, relative, {"..", "Z"}; "B:" -> drive 'B', relative, {}.
// Components are in capitals but not checked as names.
struct TypedPath {
  std::optional<char> drive;  // 'A'..'Z'
  bool absolute = false;      // starts with "\" after the drive
  std::vector<std::string> components;
};
// kInvalidDrive for "d:" with d not a letter; kPathNotFound for "/", NUL, an empty
// component ("X\\Y") or a ":" anywhere but after the drive letter. One trailing "\" is
// allowed ("A:\X\").
Error SplitPath(std::string_view typed, TypedPath& path);

// Walks the components from a directory: "." stays, ".." goes up and stays at the root, a
// name must be a valid 8.3 name (else kPathNotFound, also for wildcards and device names).
// An absolute path starts from the root whatever `from` is.
Error WalkPath(const VolumePath& from, const TypedPath& path, VolumePath& result);

// Cuts a typed path before its last component: "A:\LETTERS\*.TXT" -> "A:\LETTERS\" and
// "*.TXT"; "A:*.*" -> "A:" and "*.*"; "X" -> "" and "X"; "A:\" -> "A:\" and "". The
// directory part resolves (System::Resolve) to the directory the last part lives in.
void SplitLastComponent(std::string_view typed, std::string& directory, std::string& last);

// "A:\LETTERS\OLD" for a drive and path; "A:\" for a root.
std::string DisplayPath(char drive, const VolumePath& path);

}  // namespace dos
