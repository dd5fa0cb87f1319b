// Whole-file writes where other users can reach: shared folders, links, special mode bits.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Owner given to the planted link, different from the root user running the test.
constexpr uid_t nobody = 65534;

fs::perms mode_of(const fs::path& path) {
  // Masks out the file-type bits, keeping the permission and special bits.
  return fs::status(path).permissions() & fs::perms::mask;
}

// /tmp-like: sticky and writable by all.
fs::path shared_folder(const TempDir& dir) {
  const fs::path folder = dir / "shared";
  fs::create_directory(folder);
  // all plus sticky gives mode 01777, a world-writable folder where only owners may remove
  // entries.
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  return folder;
}

TEST(ReplaceFile, LinksOfOtherUsersInSharedFoldersAreNotWrittenThrough) {
  // Only root can lchown a link to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  TempDir dir;
  const fs::path victim = dir / "victim.txt";
  write_file(victim, "original");
  const fs::path link = shared_folder(dir) / "report.csv";
  fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);

  // A link owned by another user in the sticky shared folder is refused with the EACCES text. The
  // target keeps its content and the link stays in place.
  const auto written = replace_file(link, "redirected");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(victim), "original");
  EXPECT_TRUE(fs::is_symlink(link)) << "the planted link is left as it was";

  // The user's own link in the same folder is followed, as the kernel would.
  const fs::path own = dir / "shared" / "own.csv";
  // A link owned by the running user in the same shared folder is followed.
  fs::create_symlink(victim, own);
  ASSERT_TRUE(replace_file(own, "mine"));
  EXPECT_EQ(read_file(victim), "mine");
}

TEST(ReplaceFile, LinksInTheUsersOwnFoldersAreWrittenThrough) {
  TempDir dir;
  const fs::path target = dir / "data" / "samples.csv";
  fs::create_directories(target.parent_path());
  write_file(target, "old");
  const fs::path link = dir / "latest.csv";
  fs::create_symlink(target, link);
  // In a non-shared folder the write goes through the link to the target, and the link itself
  // remains.
  ASSERT_TRUE(replace_file(link, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(ReplaceFile, PermissionBitsAreKeptButNeverSetuidOrSetgid) {
  TempDir dir;
  // Setuid and setgid are cleared and the other bits kept; for example 06750 becomes 0750.
  const std::pair<fs::perms, fs::perms> cases[] = {
      {fs::perms(04755), fs::perms(0755)},
      {fs::perms(02755), fs::perms(0755)},
      {fs::perms(06750), fs::perms(0750)},
      {fs::perms(0640), fs::perms(0640)},
  };
  for (const auto& [before, after] : cases) {
    const fs::path file = dir / "tool.sh";
    write_file(file, "#!/bin/sh\n");
    fs::permissions(file, before);
    ASSERT_TRUE(replace_file(file, "echo replaced\n"));
    EXPECT_EQ(mode_of(file), after) << std::oct << int(before);
    EXPECT_EQ(read_file(file), "echo replaced\n");
  }
}

TEST(ReplaceFile, OwnerOnlyFilesArePrivateWhateverTheyWere) {
  TempDir dir;
  const fs::path fresh = dir / "fresh.json";
  // owner_only gives 0600, both for a new file and for one that was 0666.
  ASSERT_TRUE(replace_file(fresh, "{}", FileAccess::owner_only));
  EXPECT_EQ(mode_of(fresh), fs::perms::owner_read | fs::perms::owner_write);
  const fs::path open_file = dir / "open.json";
  write_file(open_file, "{}");
  fs::permissions(open_file, fs::perms(0666));
  ASSERT_TRUE(replace_file(open_file, "{\"a\":1}", FileAccess::owner_only));
  EXPECT_EQ(mode_of(open_file), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace corvane::platform
