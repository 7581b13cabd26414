#include "platform/dos/fat/fat_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/dos/fat/disk.h"
#include "platform/dos/fat/fat_test_support.h"

namespace dos {
namespace {

using namespace fat_test;

const DosStamp kStamp = Stamp(1994, 5, 6, 13, 45, 30);

std::uint64_t FreeBytes(FatVolume& volume) {
  DiskSpace space;
  EXPECT_EQ(volume.Space(space), Error::kNone);
  return std::uint64_t{space.free_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
}

std::vector<std::string> Names(FatVolume& volume, const VolumePath& directory) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(volume.List(directory, entries), Error::kNone);
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) names.push_back(entry.FullName());
  return names;
}

// What we write, mtools reads back byte for byte, with our attributes and dates, and
// fsck.fat finds nothing wrong.
TEST(FatVolume, WhatWeWriteMtoolsReads) {
  static const struct {
    VolumePath path;
    std::size_t size;
    std::uint8_t attributes;  // set after writing; 0 leaves the archive bit alone
    const char* mtools_path;
    const char* mattrib;  // mattrib's flags column
  } cases[] = {
      {{"README.TXT"}, 300, 0, "::/README.TXT", "A"},
      {{"EMPTY.DAT"}, 0, 0, "::/EMPTY.DAT", "A"},
      {{"SUB", "DATA.BIN"}, 5000, 0, "::/SUB/DATA.BIN", "A"},
      {{"SUB", "DEEP", "X"}, 1024, attribute::kReadOnly, "::/SUB/DEEP/X", "R"},
      {{"HIDDEN.SYS"}, 2048, attribute::kHidden | attribute::kSystem, "::/HIDDEN.SYS", "SH"},
  };
  for (const char* disk : {"our 720K", "mkfs.fat FAT16"}) {
    SCOPED_TRACE(disk);
    oracle::ScratchFolder folder;
    std::string image = folder.File("a.img");
    if (disk == std::string("our 720K")) {
      MakeBlankDisk(folder, "a.img", DiskSize::k720K);
    } else {
      ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-F", "16", "-C", image, "16384"}).exit_code, 0);
    }
    FatVolume volume(image);
    ASSERT_EQ(volume.MakeDirectory({"SUB"}, kStamp), Error::kNone);
    ASSERT_EQ(volume.MakeDirectory({"SUB", "DEEP"}, kStamp), Error::kNone);
    for (const auto& c : cases) {
      ASSERT_EQ(volume.WriteFile(c.path, Pattern(c.size), kStamp), Error::kNone) << c.mtools_path;
      if (c.attributes != 0) {
        ASSERT_EQ(volume.SetAttributes(c.path, c.attributes), Error::kNone);
      }
    }
    EXPECT_TRUE(FsckClean(image));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mtools_path);
      EXPECT_EQ(Mtools("mtype", image, {c.mtools_path}), Pattern(c.size));
      std::string flags = Mtools("mattrib", image, {c.mtools_path});
      flags = flags.substr(0, flags.find(':'));
      for (char flag : std::string("ASHR")) {
        bool set = std::string(c.mattrib).find(flag) != std::string::npos;
        EXPECT_EQ(flags.find(flag) != std::string::npos, set) << flag << " in " << flags;
      }
    }
    std::string listing = Mtools("mdir", image, {"::/SUB"});
    EXPECT_NE(listing.find("DATA     BIN      5000 1994-05-06  13:45"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("DEEP         <DIR>     1994-05-06  13:45"), std::string::npos)
        << listing;
  }
}

// What mkfs.fat and mtools write, we read: long names (skipped, their short names shown),
// subdirectories, hidden and system files, a volume label; on FAT12 and FAT16 alike.
TEST(FatVolume, WhatMtoolsWritesWeRead) {
  static const struct {
    const char* name;
    std::vector<std::string> mkfs;
    std::uint32_t total_clusters;
  } cases[] = {
      {"FAT12 1.44M", {"-F", "12", "-C", "IMAGE", "1440"}, 2847},
      {"FAT16 16M", {"-F", "16", "-C", "IMAGE", "16384"}, 8167},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oracle::ScratchFolder folder;
    std::string image = folder.File("m.img");
    std::vector<std::string> mkfs = {"mkfs.fat", "-n", "FLOPPYKIT"};
    for (const std::string& argument : c.mkfs)
      mkfs.push_back(argument == "IMAGE" ? image : argument);
    ASSERT_EQ(oracle::RunTool(mkfs).exit_code, 0);
    std::string plain = folder.File("PLAIN.TXT"), long_named = folder.File("A long name.text");
    oracle::WriteWholeFile(plain, "plain text\r\n");
    oracle::WriteWholeFile(long_named, Pattern(7000));
    Mtools("mmd", image, {"::/Some Folder"});
    Mtools("mcopy", image, {plain, long_named, "::/"});
    Mtools("mcopy", image, {plain, "::/Some Folder/"});
    Mtools("mattrib", image, {"+h", "+s", "::/PLAIN.TXT"});

    FatVolume volume(image);
    std::string label;
    ASSERT_EQ(volume.ReadLabel(label), Error::kNone);
    EXPECT_EQ(label, "FLOPPYKIT");
    std::vector<DirEntry> root;
    ASSERT_EQ(volume.List({}, root), Error::kNone);
    std::vector<std::string> names;
    for (const DirEntry& entry : root) {
      if (!entry.IsLabel()) names.push_back(entry.FullName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SOMEFO~1", "PLAIN.TXT", "ALONGN~1.TEX"}));
    DirEntry entry;
    ASSERT_EQ(volume.Stat({"PLAIN.TXT"}, entry), Error::kNone);
    EXPECT_EQ(entry.attributes & (attribute::kHidden | attribute::kSystem),
              attribute::kHidden | attribute::kSystem);
    std::string bytes;
    ASSERT_EQ(volume.ReadFile({"ALONGN~1.TEX"}, bytes), Error::kNone);
    EXPECT_EQ(bytes, Pattern(7000));
    ASSERT_EQ(volume.ReadFile({"SOMEFO~1", "PLAIN.TXT"}, bytes), Error::kNone);
    EXPECT_EQ(bytes, "plain text\r\n");
    EXPECT_EQ(Names(volume, {"SOMEFO~1"}), (std::vector<std::string>{".", "..", "PLAIN.TXT"}));
    DiskSpace space;
    ASSERT_EQ(volume.Space(space), Error::kNone);
    EXPECT_EQ(space.total_clusters, c.total_clusters);
    // mdir's free bytes and ours agree.
    std::string listing = Mtools("mdir", image, {"::"});
    std::string free_text = std::to_string(FreeBytes(volume));
    std::string mdir_free;
    for (char ch : listing.substr(0, listing.find(" bytes free"))) {
      if (ch == '\n') mdir_free.clear();
      if (ch >= '0' && ch <= '9') mdir_free += ch;
    }
    EXPECT_EQ(mdir_free, free_text) << listing;

    // Removing what has long names takes the long-name entries along: nothing is left over
    // for fsck.fat to complain about.
    ASSERT_EQ(volume.DeleteFile({"ALONGN~1.TEX"}), Error::kNone);
    ASSERT_EQ(volume.DeleteFile({"SOMEFO~1", "PLAIN.TXT"}), Error::kNone);
    ASSERT_EQ(volume.RemoveDirectory({"SOMEFO~1"}), Error::kNone);
    EXPECT_TRUE(FsckClean(image));
    std::string after = Mtools("mdir", image, {"-a", "::"});
    EXPECT_EQ(after.find("long name"), std::string::npos) << after;
    EXPECT_EQ(after.find("Some Folder"), std::string::npos) << after;
  }
}

TEST(FatVolume, ReplacingAFileReusesItsSpace) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k360K);
  FatVolume volume(image);
  std::uint64_t blank = FreeBytes(volume);
  // 300 KB fills most of the 354 KB disk: the 320 KB that replaces it fits only in the space
  // the old contents leave, a 400 KB one not at all.
  ASSERT_EQ(volume.WriteFile({"BIG.DAT"}, Pattern(300 * 1024, 1), kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"BIG.DAT"}, Pattern(320 * 1024, 2), kStamp), Error::kNone);
  EXPECT_TRUE(FsckClean(image));
  EXPECT_EQ(volume.WriteFile({"BIG.DAT"}, Pattern(400 * 1024, 3), kStamp), Error::kDiskFull);
  EXPECT_EQ(Mtools("mtype", image, {"::/BIG.DAT"}), Pattern(320 * 1024, 2));
  ASSERT_EQ(volume.WriteFile({"BIG.DAT"}, "short", kStamp), Error::kNone);
  EXPECT_EQ(Mtools("mtype", image, {"::/BIG.DAT"}), "short");
  EXPECT_EQ(FreeBytes(volume), blank - 1024);
  EXPECT_TRUE(FsckClean(image));
}

// A full disk or a full root directory refuses the file and leaves no trace of it.
TEST(FatVolume, FullDiskAndFullRootLeaveNoPartialFile) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k160K);
  FatVolume volume(image);
  ASSERT_EQ(volume.WriteFile({"FIRST.DAT"}, Pattern(100 * 1024), kStamp), Error::kNone);
  std::uint64_t free = FreeBytes(volume);
  EXPECT_EQ(volume.WriteFile({"SECOND.DAT"}, Pattern(free + 1), kStamp), Error::kDiskFull);
  DirEntry entry;
  EXPECT_EQ(volume.Stat({"SECOND.DAT"}, entry), Error::kFileNotFound);
  EXPECT_EQ(FreeBytes(volume), free);
  EXPECT_TRUE(FsckClean(image));
  // Exactly the free space fits.
  ASSERT_EQ(volume.WriteFile({"SECOND.DAT"}, Pattern(free), kStamp), Error::kNone);
  EXPECT_EQ(FreeBytes(volume), 0u);
  EXPECT_EQ(volume.MakeDirectory({"NOROOM"}, kStamp), Error::kDiskFull);
  EXPECT_TRUE(FsckClean(image));

  std::string second = MakeBlankDisk(folder, "b.img", DiskSize::k160K);
  FatVolume roomy(second);
  for (int i = 0; i < 64; ++i) {  // the root of a 160K disk holds 64 entries
    char name[16];
    std::snprintf(name, sizeof name, "F%02d", i);
    ASSERT_EQ(roomy.WriteFile({name}, "x", kStamp), Error::kNone) << name;
  }
  EXPECT_EQ(roomy.WriteFile({"ONEMORE"}, "x", kStamp), Error::kAccessDenied);
  EXPECT_EQ(roomy.MakeDirectory({"ONEMORE"}, kStamp), Error::kAccessDenied);
  EXPECT_EQ(roomy.Stat({"ONEMORE"}, entry), Error::kFileNotFound);
  EXPECT_TRUE(FsckClean(second));
}

// A subdirectory has no fixed size: it grows a cluster at a time.
TEST(FatVolume, SubdirectoriesGrow) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k160K);  // 16 entries a cluster
  FatVolume volume(image);
  ASSERT_EQ(volume.MakeDirectory({"MANY"}, kStamp), Error::kNone);
  std::vector<std::string> expected = {".", ".."};
  for (int i = 0; i < 40; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".TXT";
    ASSERT_EQ(volume.WriteFile({"MANY", name}, name, kStamp), Error::kNone);
    expected.push_back(name);
  }
  EXPECT_EQ(Names(volume, {"MANY"}), expected);
  EXPECT_TRUE(FsckClean(image));
  EXPECT_EQ(Mtools("mtype", image, {"::/MANY/FILE39.TXT"}), "FILE39.TXT");
  // Deleted slots are taken again before the directory grows any further.
  ASSERT_EQ(volume.DeleteFile({"MANY", "FILE3.TXT"}), Error::kNone);
  std::uint64_t free = FreeBytes(volume);
  ASSERT_EQ(volume.WriteFile({"MANY", "NEW.TXT"}, "", kStamp), Error::kNone);
  EXPECT_EQ(FreeBytes(volume), free);
  EXPECT_EQ(Names(volume, {"MANY"})[5], "NEW.TXT");
  EXPECT_TRUE(FsckClean(image));
}

TEST(FatVolume, RefusesWhatDosRefuses) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  FatVolume volume(image);
  ASSERT_EQ(volume.MakeDirectory({"DIR"}, kStamp), Error::kNone);
  ASSERT_EQ(volume.MakeDirectory({"FULL"}, kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"FULL", "IN.TXT"}, "x", kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"LOCKED.TXT"}, "keep", kStamp), Error::kNone);
  ASSERT_EQ(volume.SetAttributes({"LOCKED.TXT"}, attribute::kReadOnly), Error::kNone);
  std::string before = oracle::ReadWholeFile(image);

  std::string bytes;
  DirEntry entry;
  std::vector<DirEntry> entries;
  static const struct {
    const char* what;
    Error (*call)(FatVolume&);
    Error expected;
  } cases[] = {
      {"overwrite read-only",
       [](FatVolume& v) { return v.WriteFile({"LOCKED.TXT"}, "new", kStamp); },
       Error::kAccessDenied},
      {"delete read-only", [](FatVolume& v) { return v.DeleteFile({"LOCKED.TXT"}); },
       Error::kAccessDenied},
      {"write over a directory", [](FatVolume& v) { return v.WriteFile({"DIR"}, "x", kStamp); },
       Error::kAccessDenied},
      {"delete a directory", [](FatVolume& v) { return v.DeleteFile({"DIR"}); },
       Error::kAccessDenied},
      {"remove non-empty", [](FatVolume& v) { return v.RemoveDirectory({"FULL"}); },
       Error::kAccessDenied},
      {"remove a file", [](FatVolume& v) { return v.RemoveDirectory({"LOCKED.TXT"}); },
       Error::kPathNotFound},
      {"remove the root", [](FatVolume& v) { return v.RemoveDirectory({}); }, Error::kAccessDenied},
      {"make existing", [](FatVolume& v) { return v.MakeDirectory({"DIR"}, kStamp); },
       Error::kAccessDenied},
      {"make over a file", [](FatVolume& v) { return v.MakeDirectory({"LOCKED.TXT"}, kStamp); },
       Error::kAccessDenied},
      {"create bad name",
       [](FatVolume& v) { return v.WriteFile({"TOOLONGNAME.TXT"}, "x", kStamp); },
       Error::kAccessDenied},
      {"create device name", [](FatVolume& v) { return v.WriteFile({"CON"}, "x", kStamp); },
       Error::kAccessDenied},
      {"create in missing dir",
       [](FatVolume& v) {
         return v.WriteFile({"NONE", "A.TXT"}, "x", kStamp);
       },
       Error::kPathNotFound},
      {"create under a file",
       [](FatVolume& v) {
         return v.WriteFile({"LOCKED.TXT", "A"}, "x", kStamp);
       },
       Error::kPathNotFound},
      {"read missing",
       [](FatVolume& v) {
         std::string b;
         return v.ReadFile({"NONE.TXT"}, b);
       },
       Error::kFileNotFound},
      {"read a directory",
       [](FatVolume& v) {
         std::string b;
         return v.ReadFile({"DIR"}, b);
       },
       Error::kAccessDenied},
      {"read bad name",
       [](FatVolume& v) {
         std::string b;
         return v.ReadFile({"A*.TXT"}, b);
       },
       Error::kPathNotFound},
      {"list a file",
       [](FatVolume& v) {
         std::vector<DirEntry> e;
         return v.List({"LOCKED.TXT"}, e);
       },
       Error::kPathNotFound},
      {"delete missing",
       [](FatVolume& v) {
         return v.DeleteFile({"DIR", "NONE"});
       },
       Error::kFileNotFound},
      {"attributes missing", [](FatVolume& v) { return v.SetAttributes({"NONE"}, 0); },
       Error::kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(volume), c.expected);
  }
  EXPECT_EQ(oracle::ReadWholeFile(image), before);
  // Names are compared in capitals.
  ASSERT_EQ(volume.ReadFile({"locked.txt"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "keep");
}

// Another system may store a name in small letters: a lookup finds it by its capitals, in
// whichever of its 11 bytes they differ, and a leading E5h stored as 05h.
TEST(FatVolume, NamesStoredInSmallLettersAreFoundByTheirCapitals) {
  static const struct {
    const char* stored;  // the entry's 11 name bytes
    const char* typed;
    bool found;
  } cases[] = {
      {"readme  txt", "README.TXT", true},
      {"READMe  TXT", "README.TXT", true},
      {"README  txT", "README.TXT", true},
      {"ABCDEFGhTXT", "ABCDEFGH.TXT", true},
      {"READMF  TXT", "README.TXT", false},
      {"README  TXU", "README.TXT", false},
      {"README  TXT", "README", false},
      {"\x05"
       "BC     TXT",
       "\xE5"
       "BC.TXT",
       true},
      {"\x84"
       "BC     TXT",
       "\x8E"
       "BC.TXT",
       true},  // small and capital A with diaeresis
      {"\x8E"
       "BC     TXT",
       "\x8E"
       "BC.TXT",
       true},
      {"\x8F"
       "BC     TXT",
       "\x8E"
       "BC.TXT",
       false},
  };
  constexpr std::size_t kRootEntry = 19 * 512;  // the first root slot of a 1.44M disk
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    oracle::ScratchFolder folder;
    const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k1440K);
    ASSERT_EQ(FatVolume(image).WriteFile({"PLACE.TXT"}, "here", kStamp), Error::kNone);
    std::string bytes = oracle::ReadWholeFile(image);
    ASSERT_EQ(bytes.substr(kRootEntry, 11), "PLACE   TXT");
    bytes.replace(kRootEntry, 11, c.stored);
    oracle::WriteWholeFile(image, bytes);
    std::string read;
    EXPECT_EQ(FatVolume(image).ReadFile({c.typed}, read),
              c.found ? Error::kNone : Error::kFileNotFound);
    EXPECT_EQ(read, c.found ? "here" : "");
  }
}

TEST(FatVolume, DeletesAndRemovesLeaveACleanDisk) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  FatVolume volume(image);
  std::uint64_t blank = FreeBytes(volume);
  ASSERT_EQ(volume.MakeDirectory({"OLD"}, kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"OLD", "A.DAT"}, Pattern(9000), kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"B.DAT"}, Pattern(3000), kStamp), Error::kNone);
  ASSERT_EQ(volume.SetAttributes({"B.DAT"}, attribute::kReadOnly | attribute::kHidden),
            Error::kNone);
  // What KWIPE's helpers do: clear the attributes, delete, remove the emptied directory.
  ASSERT_EQ(volume.SetAttributes({"B.DAT"}, 0), Error::kNone);
  ASSERT_EQ(volume.DeleteFile({"B.DAT"}), Error::kNone);
  ASSERT_EQ(volume.DeleteFile({"OLD", "A.DAT"}), Error::kNone);
  ASSERT_EQ(volume.RemoveDirectory({"OLD"}), Error::kNone);
  EXPECT_EQ(Names(volume, {}), std::vector<std::string>{});
  EXPECT_EQ(FreeBytes(volume), blank);
  EXPECT_TRUE(FsckClean(image));
  EXPECT_NE(Mtools("mdir", image, {"-a", "::"}).find("No files"), std::string::npos);
}

// The directory whose entry is the root's slot `slot`, as the disk holds it now; `geometry`
// gets the disk's.
fat::Directory DirectoryInRootSlot(const std::string& image, std::size_t slot,
                                   fat::Geometry& geometry) {
  fat::DiskCache cache;
  fat::Disk disk(image, cache);
  fat::Directory root, directory;
  if (disk.Begin(false) != Error::kNone) {
    ADD_FAILURE() << "no disk in " << image;
    return directory;
  }
  geometry = disk.geometry();
  EXPECT_EQ(disk.LoadDirectory(0, root), Error::kNone);
  EXPECT_EQ(disk.LoadDirectory(root.Slot(slot).first_cluster(), directory), Error::kNone);
  return directory;
}

// Emptying a tree writes a directory's marks a run of neighbouring sectors at a time: on a
// 720K disk (two sectors a cluster, 32 slots) the root's sectors up to a subdirectory's entry
// in one write before the walk goes into it, each of the subdirectory's clusters (apart on the
// disk, files between them) in one write, then the root's rest, then the FAT.
TEST(FatVolume, EmptyingATreeWritesEachRunOfDirectorySectorsInOneGo) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  std::vector<VolumePath> expected_names;
  {
    FatVolume volume(image);
    const auto file = [&](const VolumePath& path) {
      ASSERT_EQ(volume.WriteFile(path, "x", kStamp), Error::kNone);
      expected_names.push_back(path);
    };
    for (int i = 0; i < 30; ++i) file({"F" + std::to_string(i)});    // root slots 0 to 29
    ASSERT_EQ(volume.MakeDirectory({"SUB"}, kStamp), Error::kNone);  // slot 30
    // "." and ".." and 70 files: three clusters, the last holding 8 slots.
    for (int i = 0; i < 70; ++i) file({"SUB", "S" + std::to_string(i)});
    expected_names.push_back({"SUB"});
    for (int i = 0; i < 10; ++i) file({"G" + std::to_string(i)});  // slots 31 to 40
  }
  fat::Geometry geometry;
  const std::vector<std::uint32_t> sub = DirectoryInRootSlot(image, 30, geometry).clusters;
  ASSERT_EQ(sub.size(), 3u);
  ASSERT_NE(sub[1], sub[0] + 1);
  ASSERT_NE(sub[2], sub[1] + 1);
  const auto cluster = [&](std::uint32_t number) {
    return std::uint64_t{geometry.data_start} + (number - 2) * geometry.sectors_per_cluster;
  };
  const std::uint64_t root = geometry.root_start;

  FatVolume volume(image);
  std::vector<VolumePath> told;
  TreeStop stop;
  WriteLog log;
  ASSERT_EQ(volume.RemoveTree(
                {}, [&](const VolumePath& path, std::size_t) { told.push_back(path); }, stop),
            Error::kNone);
  ASSERT_FALSE(log.writes.empty());
  const std::pair<std::uint64_t, std::uint64_t> fat = log.writes.back();
  log.writes.pop_back();
  EXPECT_EQ(log.writes, (Writes{{root, 2},
                                {cluster(sub[0]), 2},
                                {cluster(sub[1]), 2},
                                {cluster(sub[2]), 1},
                                {root + 1, 2}}));
  EXPECT_EQ(fat.first, geometry.reserved_sectors);
  EXPECT_LE(fat.first + fat.second, root);
  EXPECT_EQ(told, expected_names);
  EXPECT_TRUE(FsckClean(image));
  EXPECT_EQ(Names(volume, {}), std::vector<std::string>{});
}

// Emptying a tree tells each name as a listing shows it: in capitals (of the code page too),
// 05h read as the E5h (small sigma) it stands for, blanks cut, the full stop only before an
// extension.
TEST(FatVolume, EmptyingATreeTellsTheNamesAsAListingShowsThem) {
  static const struct {
    const char* name_bytes;  // the 11 bytes put in the entry
    const char* told;
  } cases[] = {
      {"readme  txt", "README.TXT"},
      {"\x05LEFT   DAT", "\xE4LEFT.DAT"},
      {"CAF\x82    DOC", "CAF\x90.DOC"},
      {"NOEXT      ", "NOEXT"},
      {"A       B  ", "A.B"},
      {"x1_9!   \x84"
       "a ",
       "X1_9!.\x8E"
       "A"},
  };
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  {
    FatVolume volume(image);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      ASSERT_EQ(volume.WriteFile({"F" + std::to_string(i)}, "x", kStamp), Error::kNone);
  }
  {
    fat::DiskCache cache;
    fat::Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(true), Error::kNone);
    fat::Directory root;
    ASSERT_EQ(disk.LoadDirectory(0, root), Error::kNone);
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      root.Slot(i).SetNameBytes(cases[i].name_bytes);
      slots.push_back(i);
    }
    ASSERT_EQ(disk.WriteSlots(root, slots), Error::kNone);
    ASSERT_EQ(disk.Finish(), Error::kNone);
  }
  FatVolume volume(image);
  const std::vector<std::string> listed = Names(volume, {});
  std::vector<std::string> told;
  TreeStop stop;
  ASSERT_EQ(volume.RemoveTree(
                {}, [&](const VolumePath& path, std::size_t) { told.push_back(path.back()); },
                stop),
            Error::kNone);
  ASSERT_EQ(told.size(), std::size(cases));
  EXPECT_EQ(told, listed);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(told[i], cases[i].told) << "entry " << cases[i].name_bytes;
}

// Refuses every write after the first that reaches the first FAT copy, as a medium that fails
// from then on.
class FailingAfterTheFirstFatWrite : public fat::WriteWatch {
 public:
  explicit FailingAfterTheFirstFatWrite(const fat::Geometry& geometry)
      : first_(std::uint64_t{geometry.reserved_sectors} * geometry.bytes_per_sector),
        end_(first_ + std::uint64_t{geometry.sectors_per_fat} * geometry.bytes_per_sector) {
    fat::SetWriteWatch(this);
  }
  ~FailingAfterTheFirstFatWrite() override { fat::SetWriteWatch(nullptr); }
  FailingAfterTheFirstFatWrite(const FailingAfterTheFirstFatWrite&) = delete;
  FailingAfterTheFirstFatWrite& operator=(const FailingAfterTheFirstFatWrite&) = delete;
  Error BeforeWrite(fat::ImageStore&, std::uint64_t offset, std::size_t) override {
    if (fat_written_) return Error::kWriteFault;
    fat_written_ = offset >= first_ && offset < end_;
    return Error::kNone;
  }

 private:
  const std::uint64_t first_, end_;
  bool fat_written_ = false;
};

// A long name across two clusters of a folder apart on the disk, met while emptying a tree
// after a file whose cluster lies right behind the first of them: the folder's clusters are
// moved to clusters that were free before the walk, and the removed file's bytes stay where
// they were (a way back need not save them); only where no such clusters are left do they
// take the one freed. Stopped right after the move, the folder is whole: fsck.fat finds the
// disk clean and mtools reads every file left in it.
TEST(FatVolume, AFolderMovedWhileEmptyingATreeTakesClustersFreeBeforeAndStaysWhole) {
  static const struct {
    const char* what;
    bool full;  // no cluster free but those the walk frees
  } cases[] = {{"clusters free elsewhere", false}, {"a full disk", true}};
  oracle::ScratchFolder folder;
  const std::string long_file = folder.File("a rather long file name here.txt");
  oracle::WriteWholeFile(long_file, "long\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 160K: a cluster is one sector of 16 slots.
    const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k160K);
    {
      FatVolume volume(image);
      ASSERT_EQ(volume.MakeDirectory({"D"}, kStamp), Error::kNone);
      for (int i = 0; i < 14; ++i)  // slots 2 to 15: the first cluster
        ASSERT_EQ(volume.WriteFile({"D", "E" + std::to_string(i)}, "", kStamp), Error::kNone);
      // R0 takes a cluster, then the folder its second; R1 the cluster behind that.
      ASSERT_EQ(volume.WriteFile({"D", "R0"}, Pattern(100, 1), kStamp), Error::kNone);
      ASSERT_EQ(volume.WriteFile({"D", "R1"}, Pattern(100, 2), kStamp), Error::kNone);
      for (int i = 0; i < 12; ++i)  // slots 18 to 29
        ASSERT_EQ(volume.WriteFile({"D", "M" + std::to_string(i)}, "", kStamp), Error::kNone);
    }
    Mtools("mcopy", image, {long_file, "::/D/"});  // slots 30 to 33, in a third cluster
    {
      FatVolume volume(image);
      ASSERT_EQ(volume.WriteFile({"D", "AFTER1"}, Pattern(700, 3), kStamp), Error::kNone);
      ASSERT_EQ(volume.WriteFile({"D", "AFTER2"}, Pattern(300, 4), kStamp), Error::kNone);
      if (c.full) {
        ASSERT_EQ(volume.WriteFile({"FILLER"}, Pattern(FreeBytes(volume), 5), kStamp),
                  Error::kNone);
      }
    }
    ASSERT_TRUE(FsckClean(image));
    const std::string before = oracle::ReadWholeFile(image);
    fat::Geometry geometry;
    const fat::Directory d = DirectoryInRootSlot(image, 0, geometry);
    const std::vector<std::uint32_t> clusters = d.clusters;
    const std::uint32_t behind = d.Slot(17).first_cluster();  // R1's cluster
    ASSERT_EQ(d.Slot(33).name_bytes(), "ARATHE~1TXT");
    std::vector<bool> free_before;
    {
      fat::DiskCache cache;
      fat::Disk disk(image, cache);
      ASSERT_EQ(disk.Begin(false), Error::kNone);
      for (std::uint32_t cluster = 0; cluster < geometry.cluster_count + 2; ++cluster)
        free_before.push_back(disk.IsCluster(cluster) && disk.Next(cluster) == 0);
    }
    ASSERT_EQ(clusters.size(), 3u);
    ASSERT_EQ(behind, clusters[1] + 1);
    ASSERT_NE(clusters[2], behind);

    {
      FatVolume volume(image);
      TreeStop stop;
      FailingAfterTheFirstFatWrite failing(geometry);
      EXPECT_EQ(volume.RemoveTree(
                    {}, [](const VolumePath&, std::size_t) {}, stop),
                Error::kWriteFault);
      EXPECT_EQ(stop.path, (VolumePath{"D", "ARATHE~1.TXT"}));
    }
    EXPECT_TRUE(FsckClean(image));
    EXPECT_EQ(Mtools("mtype", image, {"::/D/a rather long file name here.txt"}), "long\n");
    EXPECT_EQ(Mtools("mtype", image, {"::/D/AFTER1"}), Pattern(700, 3));
    EXPECT_EQ(Mtools("mtype", image, {"::/D/AFTER2"}), Pattern(300, 4));
    EXPECT_EQ(oracle::RunTool({"mtype", "-i", image, "::/D/R1"}).exit_code, 1);
    const std::vector<std::uint32_t> moved = DirectoryInRootSlot(image, 0, geometry).clusters;
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0], clusters[0]);
    const std::size_t cluster_bytes = geometry.ClusterBytes();
    const std::string r1_bytes = oracle::ReadWholeFile(image).substr(
        static_cast<std::size_t>(geometry.ClusterOffset(behind)), cluster_bytes);
    const std::string r1_before =
        before.substr(static_cast<std::size_t>(geometry.ClusterOffset(behind)), cluster_bytes);
    if (c.full) {
      EXPECT_EQ(moved, (std::vector<std::uint32_t>{clusters[0], clusters[1], behind}));
    } else {
      for (std::size_t i = 1; i < moved.size(); ++i)
        EXPECT_TRUE(free_before[moved[i]]) << "cluster " << moved[i];
      EXPECT_TRUE(r1_bytes == r1_before) << "R1's cluster was written over";
    }
  }
}

// A 720K disk of ours holding \SUB\DEEP, and what `inside` puts there.
std::string DiskWithSubDeep(const oracle::ScratchFolder& folder,
                            const std::function<Error(FatVolume&)>& inside) {
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  FatVolume volume(image);
  EXPECT_EQ(volume.MakeDirectory({"SUB"}, kStamp), Error::kNone);
  EXPECT_EQ(volume.MakeDirectory({"SUB", "DEEP"}, kStamp), Error::kNone);
  EXPECT_EQ(inside(volume), Error::kNone);
  return image;
}

// A damaged disk whose subdirectory points back at itself or at a directory above it must
// not be walked without end (KILLDIR descends into every directory it lists).
TEST(FatVolume, ADirectoryThatLeadsBackAboveItselfIsADataError) {
  static const struct {
    const char* name;
    const char* points_at;  // the directory whose first cluster the bad entry takes
  } cases[] = {
      {"itself", "DEEP       "},
      {"its parent", "SUB        "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oracle::ScratchFolder folder;
    std::string image = DiskWithSubDeep(folder, [](FatVolume& volume) {
      return volume.MakeDirectory({"SUB", "DEEP", "BACK"}, kStamp);
    });
    std::string bytes = oracle::ReadWholeFile(image);
    std::size_t target = bytes.find(std::string(c.points_at) + "\x10");
    std::size_t back = bytes.find(std::string("BACK       ") + "\x10");
    ASSERT_NE(target, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    bytes.replace(back + 26, 2, bytes.substr(target + 26, 2));
    oracle::WriteWholeFile(image, bytes);

    FatVolume volume(image);
    EXPECT_EQ(Names(volume, {"SUB", "DEEP"}), std::vector<std::string>({".", "..", "BACK"}));
    std::vector<DirEntry> entries;
    EXPECT_EQ(volume.List({"SUB", "DEEP", "BACK"}, entries), Error::kDataError);
    EXPECT_EQ(volume.List({"SUB", "DEEP", "BACK", "BACK"}, entries), Error::kDataError);
    EXPECT_EQ(volume.WriteFile({"SUB", "DEEP", "BACK", "X"}, "x", kStamp), Error::kDataError);
    // Emptying the tree stops where it would go round, having removed nothing.
    TreeStop stop;
    std::vector<VolumePath> removed;
    EXPECT_EQ(volume.RemoveTree(
                  {"SUB"}, [&](const VolumePath& path, std::size_t) { removed.push_back(path); },
                  stop),
              Error::kDataError);
    EXPECT_EQ(stop.path, (VolumePath{"SUB", "DEEP", "BACK"}));
    EXPECT_TRUE(stop.reading);
    EXPECT_TRUE(removed.empty());
  }
}

// A damaged disk whose file's chain reaches a cluster of a directory on its path: deleting or
// replacing the file would free the directory. The file is a data error for every call, as a
// chain that loops is, and nothing on the disk changes.
TEST(FatVolume, AFileWhoseChainReachesADirectoryOnItsPathIsADataError) {
  static const struct {
    const char* what;
    const char* directory;  // the directory the file's chain reaches
    bool starts_there;      // else the file's own cluster leads there
  } cases[] = {
      {"starts at its own directory's cluster", "DEEP       ", true},
      {"runs into its own directory", "DEEP       ", false},
      {"runs into a directory above", "SUB        ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder folder;
    std::string image = DiskWithSubDeep(folder, [](FatVolume& volume) {
      return volume.WriteFile({"SUB", "DEEP", "FILE.TXT"}, "file", kStamp);
    });
    std::string bytes = oracle::ReadWholeFile(image);
    const std::size_t directory = bytes.find(std::string(c.directory) + "\x10");
    const std::size_t file = bytes.find("FILE    TXT");
    ASSERT_NE(directory, std::string::npos);
    ASSERT_NE(file, std::string::npos);
    const auto cluster_at = [&](std::size_t entry) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[entry + 26]) |
                                        static_cast<unsigned char>(bytes[entry + 27]) << 8);
    };
    const std::uint32_t reached = cluster_at(directory), own = cluster_at(file);
    if (c.starts_there) {
      bytes.replace(file + 26, 2, bytes.substr(directory + 26, 2));
      oracle::WriteWholeFile(image, bytes);
    } else {
      fat::DiskCache cache;
      fat::Disk disk(image, cache);
      ASSERT_EQ(disk.Begin(true), Error::kNone);
      disk.SetNext(own, reached);
      ASSERT_EQ(disk.WriteFat(), Error::kNone);
    }
    const std::string damaged = oracle::ReadWholeFile(image);

    FatVolume volume(image);
    const VolumePath path = {"SUB", "DEEP", "FILE.TXT"};
    std::string read;
    EXPECT_EQ(volume.ReadFile(path, read), Error::kDataError);
    EXPECT_EQ(volume.DeleteFile(path), Error::kDataError);
    EXPECT_EQ(volume.WriteFile(path, "new", kStamp), Error::kDataError);
    TreeStop stop;
    EXPECT_EQ(volume.RemoveTree(
                  {"SUB"}, [](const VolumePath&, std::size_t) {}, stop),
              Error::kDataError);
    EXPECT_EQ(stop.path, path);
    EXPECT_TRUE(oracle::ReadWholeFile(image) == damaged) << "the disk changed";
    EXPECT_EQ(Names(volume, {"SUB", "DEEP"}), std::vector<std::string>({".", "..", "FILE.TXT"}));
  }
}

// A stop between the writes of the two FAT copies leaves the second one behind; the next
// completed write brings it back in step, even where that write changes other FAT sectors.
TEST(FatVolume, ASecondFatLeftBehindIsBroughtBackInStep) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  FatVolume volume(image);
  // A.DAT takes cluster 2, in the first FAT sector; FILLER.DAT the clusters up to 347.
  ASSERT_EQ(volume.WriteFile({"A.DAT"}, Pattern(1024), kStamp), Error::kNone);
  ASSERT_EQ(volume.WriteFile({"FILLER.DAT"}, Pattern(345 * 1024), kStamp), Error::kNone);
  const std::string before = oracle::ReadWholeFile(image);
  // LATE.DAT's cluster is in the second FAT sector; the stop left the second FAT as before.
  ASSERT_EQ(volume.WriteFile({"LATE.DAT"}, Pattern(100), kStamp), Error::kNone);
  std::string stopped = oracle::ReadWholeFile(image);
  const std::size_t second_fat = 4 * 512, fat_bytes = 3 * 512;
  stopped.replace(second_fat, fat_bytes, before.substr(second_fat, fat_bytes));
  oracle::WriteWholeFile(image, stopped);
  ASSERT_FALSE(FsckClean(image));

  // Deleting A.DAT changes only the first FAT sector.
  ASSERT_EQ(volume.DeleteFile({"A.DAT"}), Error::kNone);
  EXPECT_TRUE(FsckClean(image));
  const std::string after = oracle::ReadWholeFile(image);
  EXPECT_EQ(after.substr(512, fat_bytes), after.substr(second_fat, fat_bytes));
}

TEST(FatVolume, DisksThatAreNotReady) {
  oracle::ScratchFolder folder;
  std::string good = BlankImage(DiskSize::k720K);
  std::string no_bpb = good;
  no_bpb[13] = 3;  // sectors per cluster must be a power of two
  std::string fat32;
  {
    std::string path = folder.File("fat32.img");
    ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-F", "32", "-C", path, "40000"}).exit_code, 0);
    fat32 = oracle::ReadWholeFile(path);
  }
  static const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"missing", ""},
      {"zeros", std::string(737280, '\0')},
      {"bad parameter block", no_bpb},
      {"cut short", good.substr(0, 700000)},
      {"FAT32", fat32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.File(std::string(c.name) + ".img");
    if (!c.bytes.empty()) oracle::WriteWholeFile(path, c.bytes);
    std::unique_ptr<Volume> volume;
    EXPECT_EQ(FatVolume::Open(path, volume), Error::kNotReady);
    EXPECT_EQ(volume, nullptr);
    DiskSpace space;
    EXPECT_EQ(FatVolume(path).Space(space), Error::kNotReady);
    EXPECT_EQ(FatVolume(path).WriteFile({"X"}, "x", kStamp), Error::kNotReady);
    EXPECT_EQ(InspectDisk(path).present, std::string(c.name) != "missing");
  }
}

TEST(FatVolume, WriteProtectedImageReadsButRefusesWrites) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k360K);
  {
    FatVolume volume(image);
    ASSERT_EQ(volume.MakeDirectory({"DIR"}, kStamp), Error::kNone);
    ASSERT_EQ(volume.WriteFile({"A.TXT"}, "hello", kStamp), Error::kNone);
  }
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  std::string before = oracle::ReadWholeFile(image);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(FatVolume::Open(image, volume), Error::kNone);
  std::string bytes;
  ASSERT_EQ(volume->ReadFile({"A.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "hello");
  EXPECT_EQ(volume->WriteFile({"B.TXT"}, "x", kStamp), Error::kWriteProtected);
  EXPECT_EQ(volume->WriteFile({"A.TXT"}, "x", kStamp), Error::kWriteProtected);
  EXPECT_EQ(volume->DeleteFile({"A.TXT"}), Error::kWriteProtected);
  EXPECT_EQ(volume->MakeDirectory({"NEW"}, kStamp), Error::kWriteProtected);
  EXPECT_EQ(volume->RemoveDirectory({"DIR"}), Error::kWriteProtected);
  EXPECT_EQ(volume->SetAttributes({"A.TXT"}, attribute::kHidden), Error::kWriteProtected);
  TreeStop stop;
  EXPECT_EQ(volume->RemoveTree(
                {}, [](const VolumePath&, std::size_t) {}, stop),
            Error::kWriteProtected);
  EXPECT_EQ(volume->ReadFile({"A.TXT"}, bytes), Error::kNone);
  EXPECT_EQ(oracle::ReadWholeFile(image), before);
}

// Nothing is kept between calls: a volume opened on a path sees whatever disk is there now.
TEST(FatVolume, SeesADiskReplacedBetweenCalls) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(FatVolume::Open(image, volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"FIRST.TXT"}, "one", kStamp), Error::kNone);

  std::string other = MakeBlankDisk(folder, "b.img", DiskSize::k1440K);
  Mtools("mcopy", other, {"-b", folder.File("a.img"), "::/OTHER.IMG"});
  ASSERT_EQ(std::rename(other.c_str(), image.c_str()), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(volume->List({}, entries), Error::kNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FullName(), "OTHER.IMG");
  DiskSpace space;
  ASSERT_EQ(volume->Space(space), Error::kNone);
  EXPECT_EQ(space.total_clusters, 2847u);
  ASSERT_EQ(volume->WriteFile({"SECOND.TXT"}, "two", kStamp), Error::kNone);
  EXPECT_TRUE(FsckClean(image));

  std::filesystem::remove(image);
  EXPECT_EQ(volume->List({}, entries), Error::kNotReady);
}

// Another program that holds the image's lock (as mtools does while it writes) is waited
// for: nothing of ours reaches the image until it lets go.
TEST(FatVolume, WritesWaitForAnotherProgramsLock) {
  oracle::ScratchFolder folder;
  std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  std::string before = oracle::ReadWholeFile(image);
  int other = open(image.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::thread writer([&] {
    EXPECT_EQ(FatVolume(image).WriteFile({"LATE.TXT"}, "late", Stamp(2000, 1, 1, 0, 0, 0)),
              Error::kNone);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(oracle::ReadWholeFile(image), before);
  close(other);  // lets go of the lock
  writer.join();
  EXPECT_EQ(Mtools("mtype", image, {"::/LATE.TXT"}), "late");
}

}  // namespace
}  // namespace dos
