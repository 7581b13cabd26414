/*
 * These tests write small machine files into a scratch folder, load them into a System, and then
 * check the drives, printer, clock and programs that come out, or the exact error text. The
 * fixture redirects the environment variables that decide which file is read and where default
 * data goes, so a test never touches the user's own folders. Tests of rejected text compare whole
 * messages, while tests of accepted text go on to open volumes and print through the loaded
 * machine. Paper is drawn only when the port is released or the System is destroyed, so the
 * printing tests depend on scopes and on the order of calls. Finished pages and disk images are
 * then examined with outside tools, which must be installed.
 */
#include "platform/dos/machine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dos/print_queue.h"
#include "tests/oracle/oracle_tools.h"

namespace dos {
namespace {

// Points HOME, the XDG folders and FLOPPYKIT_MACHINE into a scratch folder for one test.
class MachineFileTest : public ::testing::Test {
 protected:
  // Saves the old values before changing them, then leaves FLOPPYKIT_MACHINE unset so that a test
  // starts from the config folder or the built-in machine. The home and config folders are created
  // here but "data" is not, so a test that finds files there knows they were made after this
  // point.
  MachineFileTest() {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The value is copied into a string because the pointer from getenv may no longer be good
      // once setenv has run.
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::mkdir(folder_.File("home").c_str(), 0777);
    ::mkdir(folder_.File("config").c_str(), 0777);
    ::setenv("HOME", folder_.File("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
    ::unsetenv("FLOPPYKIT_MACHINE");
  }
  // Puts the environment back by index, so saved_ must hold its entries in the order of
  // kVariables. A variable that was unset is removed again, which is not the same as setting it to
  // an empty string.
  ~MachineFileTest() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i])
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVariables[i]);
    }
  }

  // Loads a machine file with these contents from the scratch folder.
  bool Load(const std::string& contents, std::string& error) {
    return Load(contents, error, system_);
  }
  // FLOPPYKIT_MACHINE stays set after the call, so a later LoadMachine or FindPrintQueue in the
  // same test reads this same machine.ini unless it is given a name. A second Load overwrites the
  // file.
  bool Load(const std::string& contents, std::string& error, System& machine) {
    oracle::WriteWholeFile(folder_.File("machine.ini"), contents);
    ::setenv("FLOPPYKIT_MACHINE", folder_.File("machine.ini").c_str(), 1);
    return LoadMachine(machine, error);
  }

  // Gives the free bytes on a drive of system_, or -1 when the volume cannot be opened or its
  // space cannot be read, so that a full disk (0) and an unready drive stay distinct. A blank 360K
  // floppy has 354 free clusters of 1024 bytes, which gives 362496.
  std::int64_t FreeOn(char letter) {
    std::unique_ptr<Volume> volume;
    DiskSpace space;
    if (system_.OpenVolume(letter, volume) != Error::kNone || volume->Space(space) != Error::kNone)
      return -1;
    // Widening the first factor makes the whole product 64-bit, so a large host folder behind a
    // drive does not overflow it.
    return std::int64_t{space.sectors_per_cluster} * space.bytes_per_sector * space.free_clusters;
  }

  // The destructor pairs these with saved_ by position. A variable that a test changes must be
  // listed here, or its value leaks into the tests that follow.
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                               "FLOPPYKIT_MACHINE"};
  // An empty optional means that the variable was not set at all.
  std::vector<std::optional<std::string>> saved_;
  // Declared before system_ so that it is destroyed after it: a printer may still write its paper
  // into this folder while system_ goes away.
  oracle::ScratchFolder folder_;
  System system_;
};

TEST_F(MachineFileTest, MistakesAreReportedWithTheirLine) {
  static const struct {
    const char* contents;
    const char* expected;  // after "<file>:"
  } cases[] = {
      {"[drives]\nC = folder .\n[disks]\n", "3: unknown section [disks]"},
      {"; comment\nA = none\n", "2: \"A\" stands before any section"},
      {"[drives]\nAB = none\n", "2: unknown key \"AB\" in [drives] (a drive letter A to Z)"},
      {"[drives]\nA = floppy x\n",
       "2: bad value \"floppy x\" for drive A: (folder PATH, image PATH, images FOLDER SIZE or none)"},
      {"[drives]\nA = folder\n",
       "2: bad value \"folder\" for drive A: (folder PATH, image PATH, images FOLDER SIZE or none)"},
      {"[drives]\nA = images box 1.4M\n",
       "2: bad value \"images box 1.4M\" for drive A: (images FOLDER SIZE, SIZE one of 160K 180K 320K 360K "
       "720K 1.2M 1.44M 2.88M)"},
      {"[drives]\nA = none\na = none\n", "3: \"a\" is given twice in [drives]"},
      {"[drives]\nA none\n", "2: \"key = value\" expected, not \"A none\""},
      {"[drives]\nA = image /nonexistent/a.img\nC = folder /nonexistent/floppykit\n",
       "3: drive C: the folder /nonexistent/floppykit cannot be used: No such file or directory"},
      {"[drives]\nC = folder /etc/passwd\n", "2: drive C: /etc/passwd is not a folder"},
      {"[printer\n", "1: a section name must end with \"]\""},
      {"[printer]\nLPT2 = none\n", "2: unknown key \"LPT2\" in [printer] (LPT1)"},
      {"[printer]\nLPT1 = serial x\n",
       "2: bad value \"serial x\" for LPT1 (file PATH, device PATH, pdf PATH, png PATH, queue "
       "FOLDER [pdf|png|none] or none)"},
      {"[printer]\n\nLPT1 = pdf\n",
       "3: bad value \"pdf\" for LPT1 (file PATH, device PATH, pdf PATH, png PATH, queue FOLDER "
       "[pdf|png|none] or none)"},
      {"[printer]\nLPT1 = queue\n",
       "2: bad value \"queue\" for LPT1 (file PATH, device PATH, pdf PATH, png PATH, queue FOLDER "
       "[pdf|png|none] or none)"},
      {"[printer]\nLPT1 = queue PNG\n",
       "2: bad value \"queue PNG\" for LPT1 (queue FOLDER [pdf|png|none])"},
      {"[clock]\ndate = 1991-02-29\n",
       "2: bad value \"1991-02-29\" for date (YYYY-MM-DD, 1980 to 2099)"},
      {"[clock]\ndate = 1979-12-31\n",
       "2: bad value \"1979-12-31\" for date (YYYY-MM-DD, 1980 to 2099)"},
      {"[clock]\ndate = 1991-+5-02\n",
       "2: bad value \"1991-+5-02\" for date (YYYY-MM-DD, 1980 to 2099)"},
      {"[clock]\ndate = 1991- 5-02\n",
       "2: bad value \"1991- 5-02\" for date (YYYY-MM-DD, 1980 to 2099)"},
      {"[clock]\ntime = 12:00\n", "2: unknown key \"time\" in [clock] (date)"},
      {"[undo]\nkeep = some\n", "2: bad value \"some\" for keep (a number of runs: 50 runs)"},
      {"[undo]\nkeep = 5 days\n", "2: bad value \"5 days\" for keep (a number of runs: 50 runs)"},
      {"[undo]\nsize = 64\n", "2: bad value \"64\" for size (a size with K, M or G: 64M)"},
      {"[undo]\nsize = 0M\n", "2: bad value \"0M\" for size (a size with K, M or G: 64M)"},
      {"[undo]\nfolder = /x\n", "2: unknown key \"folder\" in [undo] (keep, size)"},
      {"[dos]\nverify = yes\n", "2: bad value \"yes\" for verify (on or off)"},
      {"[dos]\nbreak = on\n", "2: unknown key \"break\" in [dos] (verify)"},
      {"[programs]\nCOMMAND.COM = builtin command\n",
       "2: unknown key \"COMMAND.COM\" in [programs] (a full DOS path such as C:\\COMMAND.COM)"},
      {"[programs]\nC:\\COMMAND.COM = builtin format\n",
       "2: bad value \"builtin format\" for C:\\COMMAND.COM (builtin command, builtin attrib, builtin killdir, "
       "host PATH or none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    // A new System for each row, since the last check asks whether this very load set anything up.
    System fresh;
    std::string error;
    oracle::WriteWholeFile(folder_.File("machine.ini"), c.contents);
    ::setenv("FLOPPYKIT_MACHINE", folder_.File("machine.ini").c_str(), 1);
    EXPECT_FALSE(LoadMachine(fresh, error));
    EXPECT_EQ(error, folder_.File("machine.ini") + ":" + c.expected);
    EXPECT_EQ(fresh.DriveFor('C'), nullptr);  // nothing is set up from a faulty file
  }
}

// A message echoes the file's text: what could move the cursor, change the terminal or cut
// the message short is shown escaped, and readable UTF-8 is kept.
TEST(MachineFileText, ControlBytesInAMistakeAreShownEscaped) {
  using namespace std::string_literals;
  // The contents are a std::string because one row holds a NUL byte, at which a plain C string
  // would end. In the UTF-8 rows, e2 94 80 is a complete character and is kept, while e2 94 cut
  // off by the bracket is escaped byte by byte. The overlong c0 af and the surrogate ed a0 80 are
  // escaped too, as neither is valid UTF-8.
  static const struct {
    std::string contents;
    const char* expected;  // after "m.ini:"
  } cases[] = {
      {"[drives]\nA = floppy \x1b[2J\n",
       "2: bad value \"floppy \\x1b[2J\" for drive A: (folder PATH, image PATH, "
       "images FOLDER SIZE or none)"},
      {"[disks\0]\n"s, "1: unknown section [disks\\x00]"},
      {"[a\rb\x7f\tc]\n", "1: unknown section [a\\x0db\\x7f\\x09c]"},
      // C1 controls as UTF-8 (U+009B is a CSI to some terminals) and broken UTF-8.
      {"[\xc2\x9b\xc3\xa9]\n", "1: unknown section [\\xc2\\x9b\xc3\xa9]"},
      {"[\xff\xe2\x94\x80\xe2\x94]\n", "1: unknown section [\\xff\xe2\x94\x80\\xe2\\x94]"},
      {"[\xc0\xaf\xed\xa0\x80]\n", "1: unknown section [\\xc0\\xaf\\xed\\xa0\\x80]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string error;
    // The name "m.ini" only labels the message. No such file has to exist, because the text is
    // handed over directly, and so this test needs no fixture.
    EXPECT_FALSE(CheckMachineText(c.contents, "m.ini", error));
    EXPECT_EQ(error, std::string("m.ini:") + c.expected);
  }
}

// No line has been read in these cases, so the message carries the file name without a line
// number. "home" is the folder made by the fixture, which stands for a path that exists but is no
// file.
TEST_F(MachineFileTest, AFileThatCannotBeReadIsReported) {
  static const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"missing.ini", "No such file or directory"}, {"home", "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FLOPPYKIT_MACHINE", folder_.File(c.name).c_str(), 1);
    std::string error;
    EXPECT_FALSE(LoadMachine(system_, error));
    EXPECT_EQ(error, folder_.File(c.name) + ": cannot be read: " + c.reason);
  }
}

TEST_F(MachineFileTest, AMachineFileDescribesDrivesPrinterClockAndPrograms) {
  ::mkdir(folder_.File("work").c_str(), 0777);
  std::string error;
  // Section names, keys and words such as ON are matched without regard to case, and the byte
  // order mark does not hide the first line. A plain path is relative to the machine file's folder
  // and "~" is HOME. The size is the last word of an images value, so "~/my box 360K" is the
  // folder "my box" with 360K disks.
  ASSERT_TRUE(
      Load("\xEF\xBB\xBF; the test PC, saved with a byte order mark\n"
           "[Drives]\n"
           "c = folder work        ; relative to this file\n"
           "A = images ~/my box 360K\n"
           "B = image missing.img  # not there: not ready\n"
           "E = none\n"
           "[printer]\n"
           "LPT1 = file ~/labels.prn\n"
           "[clock]\n"
           "date = 1992-01-05\n"
           "[DOS]\n"
           "Verify = ON\n"
           "[programs]\n"
           "c:\\tools\\dir.exe = host /bin/ls\n"
           "C:\\SYS\\KILLDIR.EXE = none\n"
           "[undo]\n"
           "keep = 7 runs\n"
           "size = 3m\n",
           error))
      << error;
  EXPECT_EQ(system_.undo_limits().runs, 7u);
  // "3m" counts in units of 1024 * 1024, so the limit is 3145728 bytes.
  EXPECT_EQ(system_.undo_limits().bytes, 3u << 20);
  EXPECT_EQ(system_.DriveFor('D'), nullptr);
  EXPECT_EQ(FreeOn('A'), 362496);  // a blank 360K disk put into the empty box
  EXPECT_TRUE(std::filesystem::exists(folder_.File("home/my box/disk001.img")));
  EXPECT_EQ(FreeOn('B'), -1);
  EXPECT_EQ(FreeOn('E'), -1);
  // Written after the machine was loaded and under a lower-case name, so the volume must look at
  // the host folder as it is now and find the file as SEEN.TXT.
  oracle::WriteWholeFile(folder_.File("work/seen.txt"), "x");
  std::unique_ptr<Volume> volume;
  DirEntry entry;
  ASSERT_EQ(system_.OpenVolume('C', volume), Error::kNone);
  EXPECT_EQ(volume->Stat({"SEEN.TXT"}, entry), Error::kNone);

  ASSERT_NE(system_.printer(), nullptr);
  ASSERT_EQ(system_.printer()->Open(), Error::kNone);
  ASSERT_EQ(system_.printer()->Send("\x0e"), Error::kNone);
  // Read while the machine still holds the port: a "file" printer passes bytes on as they are
  // sent, unlike the pdf printer, which waits for the end.
  EXPECT_EQ(oracle::ReadWholeFile(folder_.File("home/labels.prn")), "\x0e");

  EXPECT_EQ(system_.Today().year, 1992);
  // 5 January 1992 was a Sunday, and days of the week count from Sunday as 0.
  EXPECT_EQ(system_.Today().day_of_week, 0);
  EXPECT_TRUE(system_.DriveFor('A')->Verifies());  // an image box, verified when told
  EXPECT_EQ(system_.ProgramAt("C:\\TOOLS\\DIR.EXE")->kind, ProgramSpec::Kind::kHost);
  EXPECT_EQ(system_.ProgramAt("C:\\TOOLS\\DIR.EXE")->host_path, "/bin/ls");
  // A program set to none still has an entry, of kind kNone, so the lookup must not return null
  // here. COMMAND.COM, which the file leaves out, keeps its default beside it.
  EXPECT_EQ(system_.ProgramAt("C:\\SYS\\KILLDIR.EXE")->kind, ProgramSpec::Kind::kNone);
  EXPECT_EQ(system_.ProgramAt("C:\\COMMAND.COM")->kind, ProgramSpec::Kind::kCommand);
  EXPECT_EQ(system_.current_drive(), 'C');
  const std::string status = system_.StatusLine();
  EXPECT_TRUE(status.starts_with("Shift+F11 A: disk001.img 360K")) << status;
  EXPECT_NE(status.find("  Shift+F12 B: empty"), std::string::npos) << status;
}

// The paper of the stream is drawn when the machine lets go of the port, whole, and read back
// with poppler; the PNG printer writes a file per page.
TEST_F(MachineFileTest, APdfOrPngPrinterDrawsThePaperWhenTheMachineEnds) {
  // The literal is split after \x1b and \x0f because a hex escape takes in all the hex digits that
  // follow: "\x1bED" would otherwise be read as a single number. The 0xCD bytes are double lines
  // in the PC character set, and the form feed starts the second page.
  const std::string stream =
      "\x1b"
      "EDISK 1\r\n\xcd\xcd\xcd\xcd\xcd\xcd\r\n\x0f"
      "A.TXT\fDISK 2\r\n";
  ::mkdir(folder_.File("out").c_str(), 0777);
  {
    // The inner scope is what ends the machine. The PDF is looked for after the closing brace,
    // when the destructor has drawn it.
    System machine;
    std::string error;
    ASSERT_TRUE(Load("[printer]\nLPT1 = pdf out/labels.pdf\n", error, machine)) << error;
    EXPECT_EQ(machine.printer()->Describe(), "labels.pdf");
    EXPECT_NE(machine.StatusLine().find("LPT1: labels.pdf"), std::string::npos)
        << machine.StatusLine();
    ASSERT_EQ(machine.printer()->Open(), Error::kNone);
    // The first 9 bytes end between the CR and the LF of the first line, so the printer must carry
    // its state from one Send to the next.
    ASSERT_EQ(machine.printer()->Send(stream.substr(0, 9)), Error::kNone);
    ASSERT_EQ(machine.printer()->Send(stream.substr(9)), Error::kNone);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out/labels.pdf")));
  }
  const std::string pdf = folder_.File("out/labels.pdf");
  const oracle::ToolResult info = oracle::RunTool({"pdfinfo", pdf});
  EXPECT_NE(info.out.find("Pages:           2\n"), std::string::npos) << info.out << info.err;
  // US Letter paper: 8.5 by 11 inches at 72 points to the inch.
  EXPECT_NE(info.out.find("612 x 792 pts"), std::string::npos) << info.out;
  const oracle::ToolResult text = oracle::RunTool({"pdftotext", "-layout", pdf, "-"});
  // The six 0xCD bytes come back as six U+2550 characters and the control codes leave no text
  // behind. The form feed after each page is added by pdftotext, which is why there is one at the
  // end too.
  EXPECT_EQ(text.out, "DISK 1\n\u2550\u2550\u2550\u2550\u2550\u2550\nA.TXT\n\fDISK 2\n\f")
      << text.err;
  // Written under another name and renamed: nothing else is left beside it.
  const auto left = std::distance(std::filesystem::directory_iterator(folder_.File("out")), {});
  EXPECT_EQ(left, 1);

  {
    System machine;
    std::string error;
    ASSERT_TRUE(Load("[printer]\nLPT1 = png labels.png\n", error, machine)) << error;
    ASSERT_EQ(machine.printer()->Open(), Error::kNone);
    ASSERT_EQ(machine.printer()->Send(stream), Error::kNone);
  }
  // The first page takes the name as given and the second gets "-2" before the extension. 1275 by
  // 1650 pixels is the same Letter page at 150 dots to the inch.
  for (const char* page : {"labels.png", "labels-2.png"}) {
    const oracle::ToolResult file = oracle::RunTool({"file", "-b", folder_.File(page)});
    EXPECT_TRUE(file.out.starts_with("PNG image data, 1275 x 1650")) << page << ": " << file.out;
  }

  // A folder that is not there cannot take the paper: the printer is off from the start.
  System machine;
  std::string error;
  // Loading still succeeds, because a printer that cannot be used is no mistake in the file. It
  // shows only when the port is opened.
  ASSERT_TRUE(Load("[printer]\nLPT1 = pdf missing/labels.pdf\n", error, machine)) << error;
  EXPECT_EQ(machine.printer()->Open(), Error::kNotReady);
}

TEST_F(MachineFileTest, TheDefaultMachineHasTwoFloppyBoxesAFolderAndAPrintQueue) {
  // C: is the folder the program was started in.
  const std::filesystem::path started_in = std::filesystem::current_path();
  ::mkdir(folder_.File("start").c_str(), 0777);
  // The working folder belongs to the whole process, so it is changed for the load alone.
  std::filesystem::current_path(folder_.File("start"));
  std::string error;
  const bool loaded = LoadMachine(system_, error);
  // Restored before the result is asserted, since a failed ASSERT returns at once and would leave
  // the other tests in the scratch folder. The drive must remember its folder from the load, as
  // the probe file is looked up after this change back.
  std::filesystem::current_path(started_in);
  ASSERT_TRUE(loaded) << error;
  // A blank 720K disk has 713 free clusters of 1024 bytes, which gives 730112.
  EXPECT_EQ(FreeOn('A'), 730112);
  EXPECT_EQ(FreeOn('B'), 362496);
  EXPECT_EQ(system_.DriveFor('D'), nullptr);
  const std::string data = folder_.File("data/floppykit");
  EXPECT_TRUE(std::filesystem::exists(data + "/A/disk001.img"));
  EXPECT_TRUE(std::filesystem::exists(data + "/B/disk001.img"));
  oracle::WriteWholeFile(folder_.File("start/probe.txt"), "");
  std::unique_ptr<Volume> volume;
  DirEntry entry;
  ASSERT_EQ(system_.OpenVolume('C', volume), Error::kNone);
  EXPECT_EQ(volume->Stat({"PROBE.TXT"}, entry), Error::kNone);
  // The queue is there once the port is open, and a run that printed nothing leaves no job.
  ASSERT_EQ(system_.printer()->Open(), Error::kNone);
  std::string printed_to, failure;
  EXPECT_TRUE(system_.printer()->Release(printed_to, failure)) << failure;
  EXPECT_EQ(printed_to, "");
  EXPECT_TRUE(std::filesystem::is_directory(data + "/printed"));
  EXPECT_TRUE(std::filesystem::is_empty(data + "/printed"));
  std::string queue;
  EXPECT_TRUE(FindPrintQueue(queue, error)) << error;
  // FindPrintQueue works from the same choice of file as LoadMachine, so it must name the very
  // folder that the open printer created.
  EXPECT_EQ(queue, data + "/printed");
  EXPECT_EQ(system_.ProgramAt("C:\\SYS\\ATTRIB.EXE")->kind, ProgramSpec::Kind::kAttrib);
  EXPECT_FALSE(system_.Verifying());  // image files are not verified unless DOS is told
  // On 80 columns the two boxes' facts leave no room for the keys; on 110 they have it.
  const std::string status = system_.StatusLine(80);
  EXPECT_TRUE(status.starts_with("A: disk001.img 720K 0% used  B: disk001.img 360K 0% used"))
      << status;
  const std::string wide = system_.StatusLine(110);
  EXPECT_TRUE(wide.starts_with("Shift+F11 A: disk001.img 720K")) << wide;
  EXPECT_NE(wide.find("  Shift+F12 B: disk001.img 360K"), std::string::npos) << wide;

  // F11's new disk is one that mtools reads.
  std::string why;
  // The box already holds disk001.img, so the new disk becomes disk002.img.
  ASSERT_TRUE(system_.DriveFor('A')->InsertBlankDisk(why)) << why;
  const oracle::ToolResult listing = oracle::RunTool({"mdir", "-i", data + "/A/disk002.img", "::"});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
}

TEST_F(MachineFileTest, TheConfigFolderFileIsUsedAndLeftOutSectionsKeepTheirDefaults) {
  ::mkdir(folder_.File("config/floppykit").c_str(), 0777);
  oracle::WriteWholeFile(folder_.File("config/floppykit/machine.ini"),
                         "[clock]\ndate = 2001-09-30\n");
  std::string error;
  // The fixture has unset FLOPPYKIT_MACHINE and no name is passed, so the search goes on to the
  // config folder. The file there has only a clock section, and the drives and printer checked
  // below come from the defaults.
  ASSERT_TRUE(LoadMachine(system_, error)) << error;
  EXPECT_EQ(system_.Today().year, 2001);
  EXPECT_NE(system_.DriveFor('A'), nullptr);
  EXPECT_NE(system_.DriveFor('C'), nullptr);
  EXPECT_EQ(system_.printer()->Describe(), "printed/");
}

// Each machine's run that prints makes a job of its own in the queue, named by the time it
// began and the program, exclusively: a name taken (here the plain one of this second and
// the next minute's, made beforehand) gets "-2". The paper is drawn beside each job with only
// its bytes; "png" draws pages, "none" nothing.
TEST_F(MachineFileTest, AQueueMakesOneJobPerRunWithItsOwnPaper) {
  const std::string queue = folder_.File("jobs");
  ::mkdir(queue.c_str(), 0777);
  const std::time_t now = std::time(nullptr);
  // The clock may tick between here and the moment the port is opened, so the plain names of 60
  // seconds in a row are taken. The "spanix" run then meets a taken name as long as it begins
  // within that minute.
  for (int second = 0; second < 60; ++second) {
    const std::time_t then = now + second;
    std::tm local{};
    localtime_r(&then, &local);
    oracle::WriteWholeFile(queue + "/" + JobName(local, "spanix", 1) + ".prn", "older");
  }
  // Counted through ListJobs so that the later check measures only what the two runs add.
  const std::size_t jobs_before = ListJobs(queue).size();
  System first, second;
  std::string error;
  ASSERT_TRUE(Load("[printer]\nLPT1 = queue jobs\n", error, first)) << error;
  // Reads the machine.ini just written by Load, through FLOPPYKIT_MACHINE. Only the program name
  // differs: the first machine has the default "dos", whose plain name is free.
  ASSERT_TRUE(LoadMachine(second, error, {}, "spanix")) << error;
  // Both runs print before either lets go of the port.
  for (System* machine : {&first, &second}) {
    ASSERT_EQ(machine->printer()->Open(), Error::kNone);
    EXPECT_EQ(machine->printer()->Describe(), "jobs/");
  }
  ASSERT_EQ(first.printer()->Send("FIRST RUN\r\n"), Error::kNone);
  ASSERT_EQ(second.printer()->Send("SECOND RUN\r\n"), Error::kNone);
  // The sends of the two machines are interleaved and the ports are released in the opposite
  // order, so bytes kept in the wrong job would show up in the comparisons below.
  ASSERT_EQ(first.printer()->Send("\fPAGE 2\r\n"), Error::kNone);
  std::string printed_to[2], failure;
  EXPECT_TRUE(second.printer()->Release(printed_to[1], failure)) << failure;
  EXPECT_TRUE(first.printer()->Release(printed_to[0], failure)) << failure;

  std::vector<QueuedJob> made;
  for (const QueuedJob& job : ListJobs(queue))
    if (oracle::ReadWholeFile(job.path) != "older") made.push_back(job);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(ListJobs(queue).size(), jobs_before + 2);
  // Puts the "dos" job first whatever order ListJobs used, so that index 0 is the first machine in
  // made, printed_to and texts alike.
  if (made[0].program != "dos") std::swap(made[0], made[1]);
  EXPECT_EQ(made[0].program, "dos");
  EXPECT_EQ(made[1].program, "spanix");
  EXPECT_EQ(made[1].number, 2) << made[1].path;
  EXPECT_TRUE(made[1].path.ends_with("_spanix-2.prn")) << made[1].path;
  EXPECT_EQ(oracle::ReadWholeFile(made[0].path), "FIRST RUN\r\n\fPAGE 2\r\n");
  EXPECT_EQ(oracle::ReadWholeFile(made[1].path), "SECOND RUN\r\n");
  const std::string texts[] = {"FIRST RUN\n\fPAGE 2\n\f", "SECOND RUN\n\f"};
  for (int run = 0; run < 2; ++run) {
    // The last 4 characters are ".prn". The paper shares the rest of the name with its stream, so
    // the "-2" of a second job carries over to its PDF.
    const std::string pdf = made[run].path.substr(0, made[run].path.size() - 4) + ".pdf";
    EXPECT_EQ(printed_to[run], pdf);
    EXPECT_EQ(oracle::RunTool({"pdftotext", "-layout", pdf, "-"}).out, texts[run]) << pdf;
  }

  const std::string pictures = folder_.File("pictures"), streams = folder_.File("streams");
  // The paper's format is matched without regard to case, as "PNG" shows. With the folder as the
  // only other word, each queue here starts empty and must end with exactly one job.
  for (const auto& [line, folder] :
       {std::pair{"queue pictures PNG", pictures}, std::pair{"queue streams none", streams}}) {
    System machine;
    ASSERT_TRUE(Load(std::string("[printer]\nLPT1 = ") + line + "\n", error, machine)) << error;
    ASSERT_EQ(machine.printer()->Open(), Error::kNone);
    ASSERT_EQ(machine.printer()->Send("ONE\fTWO"), Error::kNone);
    EXPECT_TRUE(
        machine.printer()->Describe().starts_with(folder.substr(folder.rfind('/') + 1) + "/"));
    std::string where;
    EXPECT_TRUE(machine.printer()->Release(where, failure)) << failure;
    ASSERT_EQ(ListJobs(folder).size(), 1u) << line;
    const std::string stream = ListJobs(folder)[0].path;
    const std::string stem = stream.substr(0, stream.size() - 4);
    // Release reports the first page's picture when paper is drawn. With "none" there is no paper,
    // so it reports the stream itself.
    EXPECT_EQ(where, folder == pictures ? stem + ".png" : stem + ".prn");
  }
  // The stream and a picture of each page.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 3);
  // Just the stream, where the png queue above has three files: one stream and the pictures of
  // pages ONE and TWO.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(streams), {}), 1);

  // A machine whose LPT1 is no queue has no jobs to list.
  oracle::WriteWholeFile(folder_.File("machine.ini"), "[printer]\nLPT1 = pdf labels.pdf\n");
  std::string folder;
  // FLOPPYKIT_MACHINE still names the machine.ini that was overwritten just above, so that file is
  // the one examined. The error shows the path after it was resolved against the file's folder.
  EXPECT_FALSE(FindPrintQueue(folder, error));
  EXPECT_EQ(error, "the machine's LPT1 is no print queue (pdf " + folder_.File("labels.pdf") + ")");
  oracle::WriteWholeFile(folder_.File("queue.ini"), "[printer]\nLPT1 = queue jobs png\n");
  // A name passed in wins over FLOPPYKIT_MACHINE, which still leads to the machine with the pdf
  // printer.
  EXPECT_TRUE(FindPrintQueue(folder, error, folder_.File("queue.ini"))) << error;
  EXPECT_EQ(folder, queue);
}

}  // namespace
}  // namespace dos
