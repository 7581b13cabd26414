#include "platform/posix/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/oracle/oracle_tools.h"

namespace {

mode_t Permissions(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A file is replaced with its permissions kept, a link's target is replaced and the link kept,
// a new file gets the permissions of any new file, and nothing else is left in the folder.
TEST(ReplaceFile, ReplacesTheFileALinkPointsToAndKeepsItsPermissions) {
  oracle::ScratchFolder scratch;
  const std::string file = scratch.File("old.pdf"), link = scratch.File("link.pdf");
  oracle::WriteWholeFile(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("old.pdf", link.c_str()), 0);
  int reason = 0;
  ASSERT_TRUE(posix::ReplaceFile(link, "new", reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(oracle::ReadWholeFile(file), "new");
  EXPECT_EQ(Permissions(file), 0640u);

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(posix::ReplaceFile(scratch.File("fresh.pdf"), "fresh", reason)) << reason;
  ::umask(mask);
  EXPECT_EQ(Permissions(scratch.File("fresh.pdf")), 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 3);

  EXPECT_FALSE(posix::ReplaceFile(scratch.File("missing/a.pdf"), "x", reason));
  EXPECT_EQ(reason, ENOENT);
}

}  // namespace
