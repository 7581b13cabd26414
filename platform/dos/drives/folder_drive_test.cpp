#include "platform/dos/drives/folder_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/cp437/cp437.h"
#include "platform/dos/dos_names.h"
#include "tests/oracle/oracle_tools.h"

namespace dos {
namespace {

class FolderDriveTest : public ::testing::Test {
 protected:
  FolderDriveTest() : drive_(MakeFolderDrive(folder_.File("disk"))) {
    ::mkdir(folder_.File("disk").c_str(), 0777);
    EXPECT_EQ(drive_->Open(volume_), Error::kNone);
  }

  std::string Host(const std::string& name) const { return folder_.File("disk/" + name); }
  void Put(const std::string& name, const std::string& bytes = "x") {
    oracle::WriteWholeFile(Host(name), bytes);
  }

  std::vector<std::string> Names(const VolumePath& directory = {}) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(volume_->List(directory, entries), Error::kNone);
    std::vector<std::string> names;
    for (const DirEntry& entry : entries) names.push_back(entry.FullName());
    return names;
  }

  oracle::ScratchFolder folder_;
  std::unique_ptr<Drive> drive_;
  std::unique_ptr<Volume> volume_;
};

TEST_F(FolderDriveTest, NamesFindHostFilesWhateverTheirCaseAndListInNameOrder) {
  Put("zeta.txt", "zz");
  Put("Alpha.Doc", "alpha");
  Put("readme");
  ::mkdir(Host("sub").c_str(), 0777);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ALPHA.DOC", "README", "SUB", "ZETA.TXT"}));
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({"ALPHA.DOC"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "alpha");
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"SUB"}, entry), Error::kNone);
  EXPECT_TRUE(entry.IsDirectory());
  EXPECT_EQ(Names({"SUB"}), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(volume_->ReadFile({"MISSING.TXT"}, bytes), Error::kFileNotFound);
  EXPECT_EQ(volume_->ReadFile({"NOPE", "X"}, bytes), Error::kPathNotFound);
  EXPECT_EQ(volume_->ReadFile({"ZETA.TXT", "X"}, bytes), Error::kPathNotFound);
}

TEST_F(FolderDriveTest, AliasesAreStableAndLeadBackToTheirFiles) {
  Put("long file name.txt", "one");
  Put("longfilename.text", "two");
  Put("README.TXT", "upper");
  Put("readme.txt", "lower");
  Put("caf\xc3\xa9.txt", "utf8");
  Put("a+b.c", "plus");
  Put("con.txt", "device");
  const std::vector<std::string> expected = {"A_B~1.C",      "CAF\x90.TXT",  "CON~1.TXT",
                                             "LONGFI~1.TEX", "LONGFI~1.TXT", "README.TXT",
                                             "README~1.TXT"};
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(Names(), expected);  // the same folder gives the same aliases again
  static const struct {
    const char* alias;
    const char* bytes;
  } cases[] = {{"LONGFI~1.TXT", "one"},   {"LONGFI~1.TEX", "two"}, {"README.TXT", "upper"},
               {"README~1.TXT", "lower"}, {"CAF\x90.TXT", "utf8"}, {"A_B~1.C", "plus"},
               {"CON~1.TXT", "device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    std::string bytes;
    EXPECT_EQ(volume_->ReadFile({c.alias}, bytes), Error::kNone);
    EXPECT_EQ(bytes, c.bytes);
  }
  // Writing through an alias replaces the host file it stands for.
  EXPECT_EQ(volume_->WriteFile({"LONGFI~1.TXT"}, "new", DosStamp{}), Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(Host("long file name.txt")), "new");
  EXPECT_EQ(Names(), expected);
}

TEST_F(FolderDriveTest, AliasNumbersPastNineShortenTheBase) {
  for (int i = 0; i < 10; ++i) Put("long name " + std::to_string(i) + ".txt", std::to_string(i));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "LONGNA~1.TXT");
  EXPECT_EQ(names.back(), "LONGN~10.TXT");
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({"LONGN~10.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "9");
}

TEST_F(FolderDriveTest, DotFilesAreHiddenAndOtherHostThingsAreNotShown) {
  Put(".profile");
  ASSERT_EQ(::mkfifo(Host("pipe").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", Host("broken").c_str()), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(volume_->List({}, entries), Error::kNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FullName(), "PROFIL~1");
  EXPECT_EQ(entries[0].attributes, attribute::kHidden | attribute::kArchive);
}

// Host names are UTF-8; their DOS names are in code page 437, as a FAT file system of that
// code page makes them.
TEST_F(FolderDriveTest, HostNamesKeepTheCharactersOfTheCodePageInTheirCapitals) {
  static const struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"caf\xC3\xA9.txt", "CAF\x90.TXT"},          // e acute has its capital
      {"\xC3\x89T\xC3\x89.TXT", "\x90T\x90.TXT"},  // and E acute is it
      {"na\xC3\xAFve.txt", "NA\x8BVE.TXT"},        // i diaeresis has none: kept small
      {"\xC3\xBF", "\x98"},                        // y diaeresis
      {"\xCF\x83.txt", "\xE4.TXT"},                // sigma
      {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.txt", "\xC9\xCD\xBB.TXT"},  // box drawing
      {"sm\xC3\xB6rg\xC3\xA5sbord.txt", "SM\x99RG\x8F~1.TXT"},           // too long: an alias
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1.TXT"},  // one "_" per character lost
      {"\xE2\x82\xACuro.txt", "_URO~1.TXT"},         // the euro sign is not there
      {"e\xCC\x81.txt", "E_~1.TXT"},                 // nor a combining accent
      {"\xE9t\xE9.txt", "_T_~1.TXT"},                // not UTF-8: "_" per byte
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    Put(c.host, c.host);
    expected.push_back(c.dos);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    std::string bytes;
    EXPECT_EQ(volume_->ReadFile({c.dos}, bytes), Error::kNone);
    EXPECT_EQ(bytes, c.host);
  }
  // A name typed in small letters finds the file in capitals.
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({CanonicalName("caf\x82.txt")}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "caf\xC3\xA9.txt");
  // What DOS makes reaches the host in UTF-8.
  EXPECT_EQ(volume_->WriteFile({"\x9A"
                                "BER.DOC"},
                               "new", DosStamp{}),
            Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(Host("\xC3\x9C"
                                       "BER.DOC")),
            "new");
  EXPECT_EQ(volume_->MakeDirectory({"\x8F"
                                    "R"},
                                   DosStamp{}),
            Error::kNone);
  EXPECT_TRUE(std::filesystem::is_directory(Host("\xC3\x85R")));
  EXPECT_EQ(volume_->WriteFile({"\x8F"
                                "R",
                                "\xE4.TXT"},
                               "in", DosStamp{}),
            Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(Host("\xC3\x85R/\xCE\xA3.TXT")), "in");
}

// Whatever names a folder holds, a lookup finds exactly what the listing shows under the name
// looked up: every name listed, typed in capitals or small letters, and every host name's
// bytes read as code page 437 (UTF-8 "\u00C9" is "\u251C\u00EB" there).
TEST_F(FolderDriveTest, LookupsOfOddHostNamesFindWhatTheListingShowsUnderThatName) {
  static const char* const hosts[] = {
      "\xC3\x89T\xC3\x89.TXT",                          // ETE with E acute
      "\xC3\x89T\xC3\x89.txt",                          // the same in other letters: an alias
      "\xE2\x94\x9C\xC3\xABT\xE2\x94\x9C\xC3\xAB.txt",  // the first one's bytes as glyphs
      "caf\xC3\xA9.txt",
      "CAF\xC3\x89.TXT",
      "Caf\xC3\xA9.Txt",
      "\xE6\x97\xA5\xE6\x9C\xAC.txt",
      "na\xC3\xAFve.txt",
      "\xC9T\xC9.TXT",  // Latin-1
      "\xC3\xBF",
      "a.",
      "A",
  };
  for (const char* host : hosts) Put(host, host);
  std::map<std::string, std::string> listed;  // DOS name, the bytes of its file
  std::vector<DirEntry> entries;
  ASSERT_EQ(volume_->List({}, entries), Error::kNone);
  ASSERT_EQ(entries.size(), std::size(hosts));
  std::set<std::string> typed;
  for (const DirEntry& entry : entries) {
    std::string bytes;
    EXPECT_EQ(volume_->ReadFile({entry.FullName()}, bytes), Error::kNone) << entry.FullName();
    listed[entry.FullName()] = bytes;
    typed.insert(entry.FullName());
  }
  EXPECT_EQ(listed.size(), std::size(hosts));  // every entry a name of its own
  for (const char* host : hosts) typed.insert(host);
  for (std::string name : std::set<std::string>(typed)) {
    for (char& code : name)
      code = static_cast<char>(pc::Cp437Small(static_cast<std::uint8_t>(code)));
    typed.insert(name);
  }
  for (const std::string& name : typed) {
    const std::string canonical = CanonicalName(name);
    if (canonical.empty()) continue;
    SCOPED_TRACE(name);
    std::string bytes;
    const auto shown = listed.find(canonical);
    if (shown == listed.end()) {
      EXPECT_EQ(volume_->ReadFile({canonical}, bytes), Error::kFileNotFound) << bytes;
    } else {
      EXPECT_EQ(volume_->ReadFile({canonical}, bytes), Error::kNone);
      EXPECT_EQ(bytes, shown->second);
    }
  }
}

// A lookup reads only what decides it (the entry's type, the name in capitals first), a
// listing looks at every entry: both must agree on what is shown and which alias it gets,
// whatever the entries are.
TEST_F(FolderDriveTest, LookupsFindExactlyWhatTheListingShows) {
  oracle::WriteWholeFile(folder_.File("target.txt"), "linked");
  ::mkdir(folder_.File("target").c_str(), 0777);
  Put("long name d.txt", "plain");
  Put("readme.txt", "lower");
  ::mkdir(Host("long name f.txt").c_str(), 0777);
  ASSERT_EQ(::symlink(folder_.File("target.txt").c_str(), Host("long name a.txt").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", Host("long name b.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(Host("long name c.txt").c_str(), 0666), 0);
  ASSERT_EQ(::symlink(folder_.File("target").c_str(), Host("long name e.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(Host("README.TXT").c_str(), 0666), 0);  // not shown: the next spelling is
  ASSERT_EQ(::symlink(folder_.File("target.txt").c_str(), Host("Link.Txt").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.File("target").c_str(), Host("DIRLINK").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP", Host("LOOP").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", Host("GONE.TXT").c_str()), 0);
  std::vector<DirEntry> listed;
  ASSERT_EQ(volume_->List({}, listed), Error::kNone);
  static const struct {
    const char* name;
    const char* bytes;  // nullptr for a directory
  } shown[] = {{"DIRLINK", nullptr},      {"LINK.TXT", "linked"},    {"LONGNA~1.TXT", "linked"},
               {"LONGNA~2.TXT", "plain"}, {"LONGNA~3.TXT", nullptr}, {"LONGNA~4.TXT", nullptr},
               {"README.TXT", "lower"}};
  ASSERT_EQ(listed.size(), std::size(shown));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(shown[i].name);
    EXPECT_EQ(listed[i].FullName(), shown[i].name);
    DirEntry entry;
    ASSERT_EQ(volume_->Stat({shown[i].name}, entry), Error::kNone);
    EXPECT_EQ(entry.attributes, listed[i].attributes);
    EXPECT_EQ(entry.size, listed[i].size);
    EXPECT_EQ(entry.stamp, listed[i].stamp);
    EXPECT_EQ(entry.IsDirectory(), shown[i].bytes == nullptr);
    std::string bytes;
    if (shown[i].bytes != nullptr) {
      EXPECT_EQ(volume_->ReadFile({shown[i].name}, bytes), Error::kNone);
      EXPECT_EQ(bytes, shown[i].bytes);
    } else {
      EXPECT_EQ(Names({shown[i].name}), (std::vector<std::string>{".", ".."}));
    }
  }
  static const char* const hidden[] = {"LOOP", "GONE.TXT", "LONGNA~5.TXT", "LONGNA~6.TXT"};
  for (const char* name : hidden) {
    SCOPED_TRACE(name);
    DirEntry entry;
    EXPECT_EQ(volume_->Stat({name}, entry), Error::kFileNotFound);
    EXPECT_EQ(volume_->Stat({name, "X.TXT"}, entry), Error::kPathNotFound);
  }
}

TEST_F(FolderDriveTest, LinksInTheFolderAreFollowedButTypedPathsStayInside) {
  oracle::WriteWholeFile(folder_.File("outside.txt"), "secret");
  ::mkdir(folder_.File("elsewhere").c_str(), 0777);
  oracle::WriteWholeFile(folder_.File("elsewhere/inner.txt"), "inner");
  ASSERT_EQ(::symlink(folder_.File("outside.txt").c_str(), Host("linked.txt").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.File("elsewhere").c_str(), Host("linkdir").c_str()), 0);
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({"LINKED.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "secret");
  EXPECT_EQ(volume_->ReadFile({"LINKDIR", "INNER.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "inner");
  // A write replaces the link by a file of the folder: the file it led to stays as it was,
  // and no temporary file is made beside it.
  for (const bool in_place : {false, true}) {
    ASSERT_EQ(::unlink(Host("linked.txt").c_str()), 0);
    ASSERT_EQ(::symlink(folder_.File("outside.txt").c_str(), Host("linked.txt").c_str()), 0);
    EXPECT_EQ(in_place ? volume_->WriteInPlace({"LINKED.TXT"}, "changed", DosStamp{})
                       : volume_->WriteFile({"LINKED.TXT"}, "changed", DosStamp{}),
              Error::kNone);
    EXPECT_FALSE(std::filesystem::is_symlink(Host("linked.txt")));
    EXPECT_EQ(oracle::ReadWholeFile(Host("linked.txt")), "changed");
  }
  // Names that are not entries of the folder never reach the host.
  static const VolumePath escapes[] = {
      {".."}, {"..", "OUTSIDE.TXT"}, {"/etc/passwd"}, {"A/B"}, {"."}};
  for (const VolumePath& path : escapes) {
    SCOPED_TRACE(path.back());
    EXPECT_NE(volume_->ReadFile(path, bytes), Error::kNone);
    EXPECT_NE(volume_->WriteFile(path, "x", DosStamp{}), Error::kNone);
    EXPECT_NE(volume_->MakeDirectory(path, DosStamp{}), Error::kNone);
  }
  EXPECT_EQ(oracle::ReadWholeFile(folder_.File("outside.txt")), "secret");
  EXPECT_FALSE(std::filesystem::exists(folder_.File("A")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}),
            3);  // disk, outside.txt, elsewhere
}

// What a linked folder holds lies outside the drive and must stay, while the folder's own
// files still go.
TEST_F(FolderDriveTest, NothingIsRemovedThroughALinkedFolder) {
  ::mkdir(folder_.File("elsewhere").c_str(), 0777);
  ::mkdir(folder_.File("elsewhere/deep").c_str(), 0777);
  oracle::WriteWholeFile(folder_.File("elsewhere/inner.txt"), "inner");
  ::chmod(folder_.File("elsewhere/inner.txt").c_str(), 0444);
  ASSERT_EQ(::symlink(folder_.File("elsewhere").c_str(), Host("linkdir").c_str()), 0);
  Put("own.txt");
  EXPECT_EQ(volume_->SetAttributes({"LINKDIR", "INNER.TXT"}, 0), Error::kAccessDenied);
  EXPECT_EQ(volume_->DeleteFile({"LINKDIR", "INNER.TXT"}), Error::kAccessDenied);
  EXPECT_EQ(volume_->RemoveDirectory({"LINKDIR", "DEEP"}), Error::kAccessDenied);
  EXPECT_EQ(oracle::ReadWholeFile(folder_.File("elsewhere/inner.txt")), "inner");
  struct stat status {};
  ASSERT_EQ(::stat(folder_.File("elsewhere/inner.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("elsewhere/deep")));
  EXPECT_EQ(volume_->DeleteFile({"OWN.TXT"}), Error::kNone);
  EXPECT_FALSE(std::filesystem::exists(Host("own.txt")));
}

// KILLDIR's walk takes a linked folder, at any depth, as one entry of the drive: the drive
// ends empty, the links are gone, and what they led to stays as it was.
TEST_F(FolderDriveTest, EmptyingTheDriveRemovesLinkedFoldersAsEntries) {
  const std::string outside = folder_.File("outside");
  ::mkdir(outside.c_str(), 0777);
  ::mkdir((outside + "/deep").c_str(), 0777);
  oracle::WriteWholeFile(outside + "/inner.txt", "inner");
  oracle::WriteWholeFile(outside + "/deep/x.txt", "x");
  ::chmod((outside + "/inner.txt").c_str(), 0444);
  ::mkdir(Host("sub").c_str(), 0777);
  ASSERT_EQ(::symlink(outside.c_str(), Host("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/deep").c_str(), Host("sub/deep").c_str()), 0);
  Put("own.txt");
  Put("sub/mine.txt");
  ::chmod(Host("own.txt").c_str(), 0444);
  const std::string before = oracle::DescribeTree(outside);

  std::vector<std::string> told;
  TreeStop stop;
  ASSERT_EQ(
      volume_->RemoveTree(
          {}, [&](const VolumePath& path, std::size_t) { told.push_back(DisplayPath('A', path)); },
          stop),
      Error::kNone);
  EXPECT_EQ(told, (std::vector<std::string>{"A:\\LINKDIR", "A:\\OWN.TXT", "A:\\SUB\\DEEP",
                                            "A:\\SUB\\MINE.TXT", "A:\\SUB"}));
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(oracle::DescribeTree(outside), before);
}

// Every call that changes something, on every kind of link into a tree outside the folder:
// the outside tree stays byte for byte and bit for bit as it was. A link is an entry of the
// folder (replaced or removed itself); what lies below a linked folder is only read.
TEST_F(FolderDriveTest, NothingOutsideTheFolderChangesThroughALink) {
  const std::string outside = folder_.File("outside");
  ::mkdir(outside.c_str(), 0777);
  ::mkdir((outside + "/dir").c_str(), 0777);
  ::mkdir((outside + "/empty").c_str(), 0777);
  oracle::WriteWholeFile(outside + "/ro.txt", "read-only");
  oracle::WriteWholeFile(outside + "/rw.txt", "writable");
  oracle::WriteWholeFile(outside + "/hard.txt", "hard");
  oracle::WriteWholeFile(outside + "/dir/inner.txt", "inner");
  ::chmod((outside + "/ro.txt").c_str(), 0444);
  ::chmod((outside + "/hard.txt").c_str(), 0444);
  ::chmod((outside + "/dir/inner.txt").c_str(), 0444);
  ASSERT_EQ(::symlink((outside + "/ro.txt").c_str(), Host("ro.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/rw.txt").c_str(), Host("file1.dat").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/rw.txt").c_str(), Host("lock.txt").c_str()), 0);
  ASSERT_EQ(::link((outside + "/hard.txt").c_str(), Host("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/dir").c_str(), Host("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/empty").c_str(), Host("emptydir").c_str()), 0);
  struct stat hard {};
  ASSERT_EQ(::stat(Host("hard.txt").c_str(), &hard), 0);
  const std::string before = oracle::DescribeTree(outside);

  // Reading through a link stays as it was; a link is never read-only.
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({"RO.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "read-only");
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"RO.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kArchive);
  ASSERT_EQ(volume_->Stat({"HARD.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kArchive | attribute::kReadOnly);

  static const struct {
    const char* what;
    Error (*call)(Volume&);
    Error expected;
  } cases[] = {
      {"clear read-only of a link", [](Volume& v) { return v.SetAttributes({"RO.TXT"}, 0); },
       Error::kNone},
      {"set read-only of a link",
       [](Volume& v) { return v.SetAttributes({"LOCK.TXT"}, attribute::kReadOnly); }, Error::kNone},
      {"clear read-only of a hard link", [](Volume& v) { return v.SetAttributes({"HARD.TXT"}, 0); },
       Error::kNone},
      {"clear read-only below a linked folder",
       [](Volume& v) {
         return v.SetAttributes({"LINKDIR", "INNER.TXT"}, 0);
       },
       Error::kAccessDenied},
      {"delete below a linked folder",
       [](Volume& v) {
         return v.DeleteFile({"LINKDIR", "INNER.TXT"});
       },
       Error::kAccessDenied},
      {"write a file below a linked folder",
       [](Volume& v) {
         return v.WriteFile({"LINKDIR", "NEW.TXT"}, "x", DosStamp{});
       },
       Error::kAccessDenied},
      {"write a file below a linked folder in place",
       [](Volume& v) {
         return v.WriteInPlace({"LINKDIR", "NEW.TXT"}, "x", DosStamp{});
       },
       Error::kAccessDenied},
      {"make a directory below a linked folder",
       [](Volume& v) {
         return v.MakeDirectory({"LINKDIR", "NEW"}, DosStamp{});
       },
       Error::kAccessDenied},
      {"remove a linked folder that holds something",
       [](Volume& v) { return v.RemoveDirectory({"LINKDIR"}); }, Error::kAccessDenied},
      {"write over a link",
       [](Volume& v) { return v.WriteFile({"FILE1.DAT"}, "copied", DosStamp{}); }, Error::kNone},
      {"delete a link to a read-only file", [](Volume& v) { return v.DeleteFile({"RO.TXT"}); },
       Error::kNone},
      {"remove a link to an empty folder",
       [](Volume& v) { return v.RemoveDirectory({"EMPTYDIR"}); }, Error::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(*volume_), c.expected);
    EXPECT_EQ(oracle::DescribeTree(outside), before);
  }
  EXPECT_EQ(oracle::ReadWholeFile(Host("file1.dat")), "copied");
  EXPECT_FALSE(std::filesystem::is_symlink(Host("file1.dat")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"FILE1.DAT", "HARD.TXT", "LINKDIR", "LOCK.TXT"}));
  // The entries whose read-only bit changed are files of their own now, with the same bytes
  // and time.
  EXPECT_FALSE(std::filesystem::is_symlink(Host("lock.txt")));
  EXPECT_EQ(oracle::ReadWholeFile(Host("lock.txt")), "writable");
  ASSERT_EQ(volume_->Stat({"LOCK.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kArchive | attribute::kReadOnly);
  ASSERT_EQ(volume_->Stat({"HARD.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kArchive);
  struct stat own {};
  ASSERT_EQ(::stat(Host("hard.txt").c_str(), &own), 0);
  EXPECT_EQ(own.st_nlink, 1u);
  EXPECT_EQ(own.st_mtim.tv_sec, hard.st_mtim.tv_sec);
  EXPECT_EQ(own.st_mtim.tv_nsec, hard.st_mtim.tv_nsec);
  EXPECT_EQ(oracle::ReadWholeFile(Host("hard.txt")), "hard");
}

TEST_F(FolderDriveTest, WritesCreateCapitalNamesStampedAndLeaveNoTemporaryFiles) {
  const DosStamp stamp = DosStamp::From(1991, 5, 2, 14, 30, 10);
  ASSERT_EQ(volume_->MakeDirectory({"LETTERS"}, stamp), Error::kNone);
  ASSERT_EQ(volume_->WriteFile({"LETTERS", "MEMO.TXT"}, "hello", stamp), Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(Host("LETTERS/MEMO.TXT")), "hello");
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"LETTERS", "MEMO.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.stamp, stamp);
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.attributes, attribute::kArchive);
  ASSERT_EQ(volume_->WriteFile({"LETTERS", "MEMO.TXT"}, "again", stamp), Error::kNone);
  EXPECT_EQ(Names({"LETTERS"}), (std::vector<std::string>{".", "..", "MEMO.TXT"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("LETTERS")), {}), 1);
  EXPECT_EQ(volume_->MakeDirectory({"LETTERS"}, stamp), Error::kAccessDenied);
  EXPECT_EQ(volume_->RemoveDirectory({"LETTERS"}), Error::kAccessDenied);
  EXPECT_EQ(volume_->DeleteFile({"LETTERS"}), Error::kAccessDenied);
  EXPECT_EQ(volume_->DeleteFile({"LETTERS", "MEMO.TXT"}), Error::kNone);
  EXPECT_EQ(volume_->DeleteFile({"LETTERS", "MEMO.TXT"}), Error::kFileNotFound);
  EXPECT_EQ(volume_->RemoveDirectory({"LETTERS"}), Error::kNone);
  EXPECT_EQ(volume_->RemoveDirectory({"LETTERS"}), Error::kPathNotFound);
  EXPECT_EQ(volume_->WriteFile({"NOPE", "X.TXT"}, "x", stamp), Error::kPathNotFound);
}

// The same bytes and time written in place again leave a file that still is as our write
// left it alone; whatever changed it meanwhile (even to the same size and time) is written
// over, as the write would have been.
TEST_F(FolderDriveTest, AWriteInPlaceOverWhatItLeftFindsEveryChangeSince) {
  const DosStamp stamp = DosStamp::From(1991, 5, 2, 14, 30, 10), later = {stamp.date, 0};
  const std::string line = "        1 File(s) copied\r\n";
  struct Change {
    const char* what;
    std::function<void(const std::string& file)> make;
    DosStamp stamp;  // of the second write
  };
  const auto same_time = [](const std::string& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    oracle::WriteWholeFile(file, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const Change changes[] = {
      {"nothing", [](const std::string&) {}, stamp},
      {"nothing, but another time", [](const std::string&) {}, later},
      {"rewritten to the same size and time",
       [&](const std::string& file) { same_time(file, std::string(line.size(), 'x')); }, stamp},
      {"replaced by another file of that size and time",
       [&](const std::string& file) {
         struct stat old {};
         ASSERT_EQ(::stat(file.c_str(), &old), 0);
         oracle::WriteWholeFile(file + ".new", std::string(line.size(), 'y'));
         const timespec times[2] = {old.st_atim, old.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (file + ".new").c_str(), times, 0), 0);
         ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
       },
       stamp},
      {"removed", [](const std::string& file) { ASSERT_EQ(::unlink(file.c_str()), 0); }, stamp},
      {"renamed away",
       [](const std::string& file) {
         ASSERT_EQ(::rename(file.c_str(), (file + ".old").c_str()), 0);
       },
       stamp},
      {"given a second name",
       [](const std::string& file) { ASSERT_EQ(::link(file.c_str(), (file + ".2").c_str()), 0); },
       stamp},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_EQ(volume_->WriteInPlace({"NULL"}, line, stamp), Error::kNone);
    change.make(Host("NULL"));
    ASSERT_EQ(volume_->WriteInPlace({"NULL"}, line, change.stamp), Error::kNone);
    EXPECT_EQ(oracle::ReadWholeFile(Host("NULL")), line);
    DirEntry entry;
    ASSERT_EQ(volume_->Stat({"NULL"}, entry), Error::kNone);
    EXPECT_EQ(entry.stamp, change.stamp);
  }
  // Written in place under another spelling, the name goes to a file spelt as it that comes
  // beside it, which comes first in host name order.
  std::filesystem::remove(Host("NULL"));
  Put("null", "old");
  ASSERT_EQ(volume_->WriteInPlace({"NULL"}, line, stamp), Error::kNone);
  Put("NULL", "beside");
  ASSERT_EQ(drive_->Open(volume_), Error::kNone);  // a volume remembers its last lookup
  ASSERT_EQ(volume_->WriteInPlace({"NULL"}, line, stamp), Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(Host("NULL")), line);
  EXPECT_EQ(oracle::ReadWholeFile(Host("null")), line);
  std::filesystem::remove(Host("null"));
  ASSERT_EQ(::chmod(Host("NULL").c_str(), 0444), 0);
  ASSERT_EQ(drive_->Open(volume_), Error::kNone);
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"NULL"}, entry), Error::kNone);
  EXPECT_NE(entry.attributes & attribute::kReadOnly, 0);
  EXPECT_EQ(volume_->WriteInPlace({"NULL"}, line, later), Error::kAccessDenied);
  EXPECT_EQ(oracle::ReadWholeFile(Host("NULL.old")), line);
}

// A volume remembers the entry it looked up last, and forgets it at every change it makes.
TEST_F(FolderDriveTest, AVolumeSeesEveryChangeItMakes) {
  DirEntry entry;
  std::string bytes;
  EXPECT_EQ(volume_->Stat({"NOTE.TXT"}, entry), Error::kFileNotFound);
  ASSERT_EQ(volume_->WriteFile({"NOTE.TXT"}, "one", DosStamp{}), Error::kNone);
  ASSERT_EQ(volume_->Stat({"NOTE.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.size, 3u);
  ASSERT_EQ(volume_->WriteInPlace({"NOTE.TXT"}, "three", DosStamp{}), Error::kNone);
  ASSERT_EQ(volume_->ReadFile({"NOTE.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "three");
  ASSERT_EQ(volume_->SetAttributes({"NOTE.TXT"}, attribute::kReadOnly), Error::kNone);
  ASSERT_EQ(volume_->Stat({"NOTE.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kArchive | attribute::kReadOnly);
  EXPECT_EQ(volume_->DeleteFile({"NOTE.TXT"}), Error::kAccessDenied);
  ASSERT_EQ(volume_->SetAttributes({"NOTE.TXT"}, 0), Error::kNone);
  ASSERT_EQ(volume_->DeleteFile({"NOTE.TXT"}), Error::kNone);
  EXPECT_EQ(volume_->ReadFile({"NOTE.TXT"}, bytes), Error::kFileNotFound);
  ASSERT_EQ(volume_->MakeDirectory({"NOTE"}, DosStamp{}), Error::kNone);
  ASSERT_EQ(volume_->Stat({"NOTE"}, entry), Error::kNone);
  EXPECT_TRUE(entry.IsDirectory());
  ASSERT_EQ(volume_->RemoveDirectory({"NOTE"}), Error::kNone);
  EXPECT_EQ(volume_->Stat({"NOTE"}, entry), Error::kFileNotFound);
}

TEST_F(FolderDriveTest, AFailedWriteKeepsTheOldFileAndLeavesNoPartialOne) {
  Put("old.txt", "old bytes");
  // A file size limit makes the host refuse the write part way through, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Error replaced = volume_->WriteFile({"OLD.TXT"}, std::string(10000, 'n'), DosStamp{});
  const Error created = volume_->WriteFile({"NEW.TXT"}, std::string(10000, 'n'), DosStamp{});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(replaced, Error::kDiskFull);
  EXPECT_EQ(created, Error::kDiskFull);
  EXPECT_EQ(oracle::ReadWholeFile(Host("old.txt")), "old bytes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.File("disk")), {}), 1);
}

TEST_F(FolderDriveTest, ReadOnlyIsTheWritePermission) {
  Put("keep.txt", "kept");
  ASSERT_EQ(volume_->SetAttributes({"KEEP.TXT"}, attribute::kReadOnly), Error::kNone);
  struct stat status {};
  ASSERT_EQ(::stat(Host("keep.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0222, 0u);
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"KEEP.TXT"}, entry), Error::kNone);
  EXPECT_EQ(entry.attributes, attribute::kReadOnly | attribute::kArchive);
  // Refused even when the host would allow it (as for root).
  EXPECT_EQ(volume_->WriteFile({"KEEP.TXT"}, "lost", DosStamp{}), Error::kAccessDenied);
  EXPECT_EQ(volume_->DeleteFile({"KEEP.TXT"}), Error::kAccessDenied);
  EXPECT_EQ(oracle::ReadWholeFile(Host("keep.txt")), "kept");
  ASSERT_EQ(volume_->SetAttributes({"KEEP.TXT"}, attribute::kArchive), Error::kNone);
  EXPECT_EQ(volume_->DeleteFile({"KEEP.TXT"}), Error::kNone);
}

// The figures stay within a signed 32-bit byte count however much the host has free, yet
// what the folder holds keeps capacity and free space apart, as on a disk: only a folder
// with no allocation unit in use passes for an empty disk.
TEST_F(FolderDriveTest, SpaceIsCappedAndTellsAFolderThatHoldsSomethingFromAnEmptyOne) {
  static const struct {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> files;  // host name, size
    bool directory;
    std::uint32_t used;  // clusters of 32 KiB
  } cases[] = {
      {"nothing", {}, false, 0},
      {"a file of length 0", {{"empty.txt", 0}}, false, 0},
      {"one byte", {{"one.txt", 1}}, false, 1},
      {"a hidden file", {{".hidden", 10}}, false, 1},
      {"a cluster and a byte", {{"big.dat", 32769}}, false, 2},
      {"an empty directory", {}, true, 1},
      {"two files and a directory", {{"a.txt", 5}, {"b.txt", 32768}}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Host(""));
    ::mkdir(Host("").c_str(), 0777);
    for (const auto& [name, size] : c.files) Put(name, std::string(size, 'x'));
    if (c.directory) ::mkdir(Host("sub").c_str(), 0777);
    ASSERT_EQ(drive_->Open(volume_), Error::kNone);
    DiskSpace space;
    ASSERT_EQ(volume_->Space(space), Error::kNone);
    EXPECT_EQ(space.sectors_per_cluster * space.bytes_per_sector, 32768u);
    EXPECT_LE(std::uint64_t{32768} * space.total_clusters, 2147483647u);
    EXPECT_EQ(space.total_clusters - space.free_clusters, c.used);
    EXPECT_GT(space.free_clusters, 0u);
  }
}

// A folder's DOS names are worked out once and kept while the folder stays as it was; every
// change, made through DOS or not, by the folder or by what a link in it leads to, shows at
// once in the listing and in the lookups alike. With inotify and with the folder's times.
class FolderNamesKeptTest : public ::testing::TestWithParam<FolderWatching> {
 protected:
  FolderNamesKeptTest() : drive_(MakeFolderDrive(folder_.File("disk"), GetParam())) {
    ::mkdir(folder_.File("disk").c_str(), 0777);
  }

  std::string Host(const std::string& name) const { return folder_.File("disk/" + name); }
  void Put(const std::string& name) {
    oracle::WriteWholeFile(Host(name), name.substr(name.find_last_of("/ ") + 1, 1));
  }
  // Long enough for the host's clock to tick on: the names read after it are kept.
  static void Tick() { ::usleep(30000); }

  // Each name a fresh volume lists in a directory, with what a fresh volume reads under it:
  // "LONGNA~1.TXT=a LONGNA~2.TXT=b".
  std::string Named(const VolumePath& directory = {}) {
    std::unique_ptr<Volume> volume;
    std::vector<DirEntry> entries;
    if (drive_->Open(volume) != Error::kNone || volume->List(directory, entries) != Error::kNone)
      return "not listed";
    std::string named;
    for (const DirEntry& entry : entries) {
      if (entry.IsDirectory()) continue;
      VolumePath path = directory;
      path.push_back(entry.FullName());
      std::string bytes = "not found";
      drive_->Open(volume);
      volume->ReadFile(path, bytes);
      named += (named.empty() ? "" : " ") + entry.FullName() + "=" + bytes;
    }
    return named;
  }

  oracle::ScratchFolder folder_;
  std::unique_ptr<Drive> drive_;
};

TEST_P(FolderNamesKeptTest, AliasesFollowEveryChange) {
  Put("long name b.txt");
  Put("long name d.txt");
  Tick();
  EXPECT_EQ(Named(), "LONGNA~1.TXT=b LONGNA~2.TXT=d");
  EXPECT_EQ(Named(), "LONGNA~1.TXT=b LONGNA~2.TXT=d");
  // A name before the others moves their aliases on; taken away at once, in the same tick
  // of the clock as the names were read, it moves them back.
  Put("long name a.txt");
  EXPECT_EQ(Named(), "LONGNA~1.TXT=a LONGNA~2.TXT=b LONGNA~3.TXT=d");
  ::unlink(Host("long name a.txt").c_str());
  EXPECT_EQ(Named(), "LONGNA~1.TXT=b LONGNA~2.TXT=d");
  // A link is shown while what it leads to is there; that goes without the folder changing.
  oracle::WriteWholeFile(folder_.File("target"), "t");
  ASSERT_EQ(::symlink(folder_.File("target").c_str(), Host("long name 0.txt").c_str()), 0);
  Tick();
  EXPECT_EQ(Named(), "LONGNA~1.TXT=t LONGNA~2.TXT=b LONGNA~3.TXT=d");
  ::unlink(folder_.File("target").c_str());
  EXPECT_EQ(Named(), "LONGNA~1.TXT=b LONGNA~2.TXT=d");
  // What DOS changes.
  Tick();
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive_->Open(volume), Error::kNone);
  ASSERT_EQ(volume->DeleteFile({"LONGNA~1.TXT"}), Error::kNone);
  EXPECT_EQ(Named(), "LONGNA~1.TXT=d");
  // A folder put in the place of another is read afresh.
  ::mkdir(Host("sub").c_str(), 0777);
  Put("sub/long name x.txt");
  Tick();
  EXPECT_EQ(Named({"SUB"}), "LONGNA~1.TXT=x");
  ASSERT_EQ(::rename(Host("sub").c_str(), Host("old").c_str()), 0);
  ::mkdir(Host("sub").c_str(), 0777);
  Put("sub/long name y.txt");
  EXPECT_EQ(Named({"SUB"}), "LONGNA~1.TXT=y");
  EXPECT_EQ(Named({"OLD"}), "LONGNA~1.TXT=x");
}

INSTANTIATE_TEST_SUITE_P(Watching, FolderNamesKeptTest,
                         ::testing::Values(FolderWatching::kInotify, FolderWatching::kTimes),
                         [](const auto& watching) {
                           return watching.param == FolderWatching::kInotify ? "Inotify" : "Times";
                         });

// DIR lists a directory, then asks for the space: a listing of the root counts what the root
// holds for it, and nothing else does (a listing of another directory, a volume that changed
// something since).
TEST_F(FolderDriveTest, SpaceCountsTheRootAsItIsAfterListingsAndChanges) {
  Put("a.dat", std::string(40000, 'a'));  // 2 clusters
  ::mkdir(Host("sub").c_str(), 0777);     // 1
  Put("sub/b.dat", std::string(100000, 'b'));
  const auto used = [this] {
    DiskSpace space;
    EXPECT_EQ(volume_->Space(space), Error::kNone);
    return space.total_clusters - space.free_clusters;
  };
  std::vector<DirEntry> entries;
  ASSERT_EQ(volume_->List({"SUB"}, entries), Error::kNone);
  EXPECT_EQ(used(), 3u);
  ASSERT_EQ(volume_->List({}, entries), Error::kNone);
  EXPECT_EQ(used(), 3u);
  ASSERT_EQ(volume_->WriteFile({"C.DAT"}, std::string(70000, 'c'), DosStamp{}), Error::kNone);
  EXPECT_EQ(used(), 6u);
  ASSERT_EQ(volume_->List({}, entries), Error::kNone);
  ASSERT_EQ(volume_->DeleteFile({"A.DAT"}), Error::kNone);
  EXPECT_EQ(used(), 4u);
}

// A drive takes its folder as the first call found it while lookups in it succeed: once the
// folder is gone, every call that needs it finds the drive not ready, and a folder put back
// is used as it is now.
TEST_F(FolderDriveTest, AFolderTakenAwayAfterTheFirstCallIsNotReady) {
  Put("a.txt", "first");
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"A.TXT"}, entry), Error::kNone);
  std::filesystem::remove_all(Host(""));
  std::string bytes;
  std::vector<DirEntry> entries;
  const struct {
    const char* call;
    std::function<Error(Volume&)> make;
  } calls[] = {
      {"Stat of a file", [&](Volume& v) { return v.Stat({"A.TXT"}, entry); }},
      {"Stat of the root", [&](Volume& v) { return v.Stat({}, entry); }},
      {"ReadFile", [&](Volume& v) { return v.ReadFile({"A.TXT"}, bytes); }},
      {"List", [&](Volume& v) { return v.List({}, entries); }},
      {"WriteFile", [&](Volume& v) { return v.WriteFile({"B.TXT"}, "b", DosStamp{}); }},
      {"MakeDirectory", [&](Volume& v) { return v.MakeDirectory({"SUB"}, DosStamp{}); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    std::unique_ptr<Volume> volume;
    if (drive_->Open(volume) != Error::kNone) continue;
    EXPECT_EQ(c.make(*volume), Error::kNotReady);
  }
  ::mkdir(Host("").c_str(), 0777);
  Put("A.TXT", "again");
  ASSERT_EQ(drive_->Open(volume_), Error::kNone);
  ASSERT_EQ(volume_->ReadFile({"A.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "again");
}

// Whether this process holds anything open at the host path.
bool HeldOpen(const std::string& path) {
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  for (const auto& open : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;  // the iterator's own descriptor is closed by now
    if (std::filesystem::read_symlink(open.path(), gone) == wanted) return true;
  }
  return false;
}

// A drive holds its folder from its first call until the program lets its drives go, and
// finds the entries in it relative to that, whatever the path's ending; let go, nothing of
// the folder is held (the host may unmount what it lies on), and the next call takes the
// folder at the drive's path as it is then.
TEST(FolderDrive, AFolderIsHeldUntilTheDrivesAreLetGo) {
  for (const char* ending : {"", "/", "//"}) {
    SCOPED_TRACE(std::string("the drive's path ends in \"") + ending + "\"");
    oracle::ScratchFolder folder;
    ::mkdir(folder.File("disk").c_str(), 0777);
    ::mkdir(folder.File("disk/sub").c_str(), 0777);
    oracle::WriteWholeFile(folder.File("disk/a.txt"), "first");
    const std::unique_ptr<Drive> drive = MakeFolderDrive(folder.File("disk") + ending);
    std::unique_ptr<Volume> volume;
    std::string bytes;
    ASSERT_EQ(drive->Open(volume), Error::kNone);
    ASSERT_EQ(volume->ReadFile({"A.TXT"}, bytes), Error::kNone);
    EXPECT_EQ(bytes, "first");
    ASSERT_EQ(volume->WriteFile({"SUB", "B.TXT"}, "b", DosStamp{}), Error::kNone);
    EXPECT_EQ(oracle::ReadWholeFile(folder.File("disk/sub/B.TXT")), "b");
    ASSERT_EQ(volume->WriteInPlace({"NULL"}, "output", DosStamp{}), Error::kNone);
    ASSERT_EQ(volume->WriteInPlace({"NULL"}, "output", DosStamp{}), Error::kNone);
    EXPECT_TRUE(HeldOpen(folder.File("disk")));
    EXPECT_EQ(drive->Sync(), Error::kNone);
    EXPECT_FALSE(HeldOpen(folder.File("disk")));
    EXPECT_FALSE(HeldOpen(folder.File("disk/NULL")));
    ASSERT_EQ(::rename(folder.File("disk").c_str(), folder.File("old").c_str()), 0);
    ::mkdir(folder.File("disk").c_str(), 0777);
    oracle::WriteWholeFile(folder.File("disk/a.txt"), "second");
    ASSERT_EQ(drive->Open(volume), Error::kNone);
    ASSERT_EQ(volume->ReadFile({"A.TXT"}, bytes), Error::kNone);
    EXPECT_EQ(bytes, "second");
    // The output file written in the folder now, not the one held before.
    DirEntry entry;
    EXPECT_EQ(volume->Stat({"NULL"}, entry), Error::kFileNotFound);
    ASSERT_EQ(volume->WriteInPlace({"NULL"}, "output", DosStamp{}), Error::kNone);
    EXPECT_EQ(oracle::ReadWholeFile(folder.File("disk/NULL")), "output");
  }
}

// A file read right after its lookup is read as the lookup found it only while it reads so:
// a device put in its place meanwhile is refused, never read without end.
TEST_F(FolderDriveTest, AFileReplacedByADeviceAfterItsLookupIsNotRead) {
  Put("data.bin", "four");
  DirEntry entry;
  ASSERT_EQ(volume_->Stat({"DATA.BIN"}, entry), Error::kNone);
  ASSERT_EQ(entry.size, 4u);
  ASSERT_EQ(::unlink(Host("data.bin").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", Host("data.bin").c_str()), 0);
  std::string bytes;
  EXPECT_EQ(volume_->ReadFile({"DATA.BIN"}, bytes), Error::kAccessDenied);
  EXPECT_EQ(bytes, "");
}

TEST(FolderDrive, AMissingFolderAndAnEmptyDriveAreNotReady) {
  oracle::ScratchFolder folder;
  std::unique_ptr<Volume> volume;
  EXPECT_EQ(MakeFolderDrive(folder.File("gone"))->Open(volume), Error::kNotReady);
  EXPECT_EQ(MakeEmptyDrive()->Open(volume), Error::kNotReady);
  std::string why;
  EXPECT_FALSE(MakeEmptyDrive()->InsertBlankDisk(why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace dos
