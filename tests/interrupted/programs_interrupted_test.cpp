// SPANIX and KWIPE killed at any instant must leave the floppy sound: each test runs the whole
// program again and again, stopped dead right before its first, second, third ... write to a
// disk image, until a run gets to its end. After every stop fsck.fat finds at worst lost
// clusters, and every file the disk lists holds what it should: for SPANIX the bytes of its
// source, for KWIPE the bytes the disk held before, under a name the disk held before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kwipe/kwipe.h"
#include "platform/console/headless.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "spanix/spanix.h"
#include "tests/oracle/oracle_tools.h"
#include "tests/oracle/stopped_writes.h"

namespace {

// Bytes that differ from cluster to cluster, so that a cluster out of place shows.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 509 + seed) & 0xFF);
  return bytes;
}

void Tool(const std::vector<std::string>& argv) {
  const oracle::ToolResult result = oracle::RunTool(argv);
  ASSERT_EQ(result.exit_code, 0) << argv[0] << " " << argv.back() << ": " << result.err;
}

// Every file and folder (a trailing "/") on the image, long names where it has them, hidden
// and nested ones included, with what each file holds.
std::map<std::string, std::string> Contents(const std::string& image) {
  const oracle::ToolResult listed = oracle::RunTool({"mdir", "-i", image, "-/", "-b", "-a", "::"});
  std::map<std::string, std::string> contents;
  std::size_t at = 0;
  while (at < listed.out.size()) {
    std::size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string name = listed.out.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const bool folder = name.back() == '/';
    contents[name] = folder ? "" : oracle::RunTool({"mtype", "-i", image, name}).out;
  }
  return contents;
}

// Whether a live long-name slot is the last slot of a sector in the first cluster of the
// folder (in the root folder when the path is empty), so that the next sector holds the rest of
// that name or its entry.
bool LongNameAcrossSectors(const std::string& image, const std::string& folder) {
  const std::string bytes = oracle::ReadWholeFile(image);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
  const auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  const std::size_t sector = word(11), reserved = word(14), root_entries = word(17);
  const std::size_t root = (reserved + byte(16) * word(22)) * sector;
  std::size_t start = root, size = root_entries * 32;
  if (!folder.empty()) {
    // mshowfat lists the folder's clusters as "::/PATH <FIRST-LAST>".
    const std::string clusters = oracle::RunTool({"mshowfat", "-i", image, "::" + folder}).out;
    const std::size_t first = std::stoul(clusters.substr(clusters.find('<') + 1));
    size = byte(13) * sector;
    start = root + root_entries * 32 + (first - 2) * size;
  }
  for (std::size_t end = start + sector; end <= start + size; end += sector) {
    const std::size_t slot = end - 32;
    if (byte(slot + 11) == 0x0F && byte(slot) != 0x00 && byte(slot) != 0xE5) return true;
  }
  return false;
}

// A headless PC: C: a host folder with the built-in programs, LPT1 a file, a fixed date.
struct StoppablePc {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  dos::System system;

  explicit StoppablePc(const oracle::ScratchFolder& scratch) {
    machine.front_end = &front_end;
    machine.dos = &system;
    std::filesystem::create_directories(scratch.File("C"));
    system.SetDrive('C', dos::MakeFolderDrive(scratch.File("C")));
    system.SetPrinter(dos::MakeFilePrinter(scratch.File("LPT1.PRN")));
    system.SetFixedDate(dos::DosDate{1992, 1, 5, 0});
    dos::SetDefaultPrograms(system);
  }
};

TEST(ProgramsInterrupted, SpanixLeavesOnlyWholeCopiesOfItsSourceFiles) {
  oracle::ScratchFolder scratch;
  // The source disk in B:, with long-named files that SPANIX copies by their short names.
  const std::string source = scratch.File("source.img");
  Tool({"mkfs.fat", "-C", source, "720"});
  const std::map<std::string, std::string> files = {
      {"A long file name.txt", "letters\r\n"},
      {"Report for March.doc", Pattern(5000, 1)},
      {"README.TXT", Pattern(700, 2)},
      {"DATA.BIN", Pattern(20000, 3)},
      {"EMPTY.DAT", ""},
  };
  for (const auto& [name, bytes] : files) {
    oracle::WriteWholeFile(scratch.File("file"), bytes);
    Tool({"mcopy", "-i", source, scratch.File("file"), "::" + name});
  }
  Tool({"mmd", "-i", source, "::Old letters"});
  const std::string target = scratch.File("target.img");
  Tool({"mkfs.fat", "-C", target, "360"});
  const std::string blank = oracle::ReadWholeFile(target);

  long stop = 0;
  for (bool stopped = true; stopped; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
    stopped = oracle::StoppedBeforeWrite(target, blank, stop, [&] {
      StoppablePc pc(scratch);
      pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(target));
      pc.system.SetDrive('B', std::make_unique<dos::ImageDrive>(source));
      // Every file of B:\, to A:; Enter for the disk and at the end.
      pc.front_end.Type("\r\rb\r\r\r");
      pc::RunProgram(pc.machine, Spanix);
    });
    EXPECT_TRUE(oracle::AtWorstLostClusters(target));
    const std::map<std::string, std::string> copied = Contents(target);
    for (const auto& [name, bytes] : copied) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes, oracle::RunTool({"mtype", "-i", source, name}).out);
    }
    if (!stopped) {
      EXPECT_EQ(copied.size(), files.size()) << "the run that got to its end copied every file";
    }
  }
  // Stopped at least once in each file's copy: every file takes one write at least.
  EXPECT_GT(stop, static_cast<long>(files.size()));
}

TEST(ProgramsInterrupted, KwipeLeavesOnlyFilesAndFoldersTheDiskHeld) {
  oracle::ScratchFolder scratch;
  const std::string image = scratch.File("a.img");
  Tool({"mformat", "-C", "-f", "720", "-i", image, "::"});
  for (const char* folder :
       {"::Letters to the bank", "::Letters to the bank/Older letters",
        "::Letters to the bank/Older letters/Even older ones", "::GAMES", "::GAMES/SAVED"}) {
    Tool({"mmd", "-i", image, folder});
  }
  static const struct {
    const char* name;
    std::size_t size;
  } files[] = {
      {"::Letters to the bank/About the overdraft.txt", 900},
      {"::Letters to the bank/Older letters/A long named letter.doc", 3000},
      {"::Letters to the bank/Older letters/Even older ones/The oldest letter of all.doc", 1200},
      {"::Letters to the bank/Older letters/Even older ones/SHORT.TXT", 40},
      {"::GAMES/SAVED/Level one saved game.sav", 6000},
      {"::GAMES/CHESS.EXE", 10000},
      {"::A file in the root with a long name.txt", 100},
      {"::BACKUP.001", 2500},
  };
  unsigned seed = 10;
  for (const auto& file : files) {
    oracle::WriteWholeFile(scratch.File("file"), Pattern(file.size, seed++));
    Tool({"mcopy", "-i", image, scratch.File("file"), file.name});
  }
  // More long names, placed so that two of them run across a sector boundary, where one delete
  // writes two sectors: the long name of the folder of photographs ends a sector of the root and
  // its entry starts the next; the long name of the letter of complaint is split between the two
  // sectors of its folder's cluster.
  for (const char* file : {"::Minutes of the meeting.txt",
                           "::Letters to the bank/Older letters/Even older ones/"
                           "A letter about the new account we opened in the spring.doc",
                           "::Letters to the bank/Older letters/Even older ones/"
                           "Another letter of complaint about the charges.doc"}) {
    oracle::WriteWholeFile(scratch.File("file"), Pattern(1500, seed++));
    Tool({"mcopy", "-i", image, scratch.File("file"), file});
  }
  Tool({"mmd", "-i", image, "::Photographs of our summer holiday by the sea"});
  oracle::WriteWholeFile(scratch.File("file"), Pattern(4000, seed++));
  Tool({"mcopy", "-i", image, scratch.File("file"),
        "::Photographs of our summer holiday by the sea/On the beach.jpg"});
  ASSERT_TRUE(LongNameAcrossSectors(image, ""));
  ASSERT_TRUE(LongNameAcrossSectors(image, "Letters to the bank/Older letters/Even older ones"));
  Tool({"mattrib", "-i", image, "+r",
        "::Letters to the bank/Older letters/A long named letter.doc"});
  Tool({"mattrib", "-i", image, "+r", "::BACKUP.001"});
  Tool({"mattrib", "-i", image, "+h", "::GAMES/CHESS.EXE"});
  const std::map<std::string, std::string> held = Contents(image);
  ASSERT_EQ(held.size(), std::size(files) + 10);
  const std::string base = oracle::ReadWholeFile(image);

  long stop = 0;
  for (bool stopped = true; stopped; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
    stopped = oracle::StoppedBeforeWrite(image, base, stop, [&] {
      StoppablePc pc(scratch);
      pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
      pc.front_end.Type("\r");  // the first topic wipes A:; then the menu waits
      pc::RunProgram(pc.machine, Kwipe);
    });
    EXPECT_TRUE(oracle::AtWorstLostClusters(image));
    const std::map<std::string, std::string> left = Contents(image);
    for (const auto& [name, bytes] : left) {
      SCOPED_TRACE(name);
      const auto before = held.find(name);
      if (before == held.end()) {
        ADD_FAILURE() << "a name the disk never held";
      } else {
        EXPECT_EQ(bytes, before->second);
      }
    }
    if (!stopped) {
      EXPECT_TRUE(left.empty()) << "the run that got to its end emptied the disk";
    }
  }
  EXPECT_GT(stop, 10);
}

}  // namespace
