// The path gate of the file-system commands: what it resolves, and the descriptors the commands
// open beneath the checked folder, with openat2 and with the walk that stands in for it where
// the kernel has none. A path whose folder or last component is swapped for a link after the
// check is refused instead of followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin_fixture.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/path_gate.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

class PathGateTest : public testing::PluginTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    use_openat2(GetParam());
    host({fs_plugin()});
    write_text(outside / "secret.txt", "keep");
    write_text(local / "dir/sub/file.txt", "inside");
  }
  void TearDown() override { use_openat2(true); }

  Result<CheckedPath> admit(const fs::path& p, LastLink last = LastLink::follow) {
    return PathGate(*host_).admit_path(p, "plugin:fs|write_text_file", Caller{"main", testing::kOwnPage}, last);
  }

  const fs::path local = paths().local_data;
  const fs::path outside = root_ / "outside";
};

TEST_P(PathGateTest, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  auto checked = admit(local / "dir/sub/./file.txt");
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(checked->path, local / "dir/sub/file.txt");
  {
    Fd file(open_checked(*checked, O_RDONLY));
    ASSERT_TRUE(file) << std::strerror(errno);
  }

  // Between the check and the use the folder becomes a link to the outside.
  fs::rename(local / "dir/sub", local / "dir/real");
  fs::create_directory_symlink(outside, local / "dir/sub");
  write_text(outside / "file.txt", "keep");
  errno = 0;
  Fd swapped(open_checked(*checked, O_WRONLY | O_TRUNC));
  EXPECT_FALSE(swapped);
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
  EXPECT_EQ(read_text(outside / "file.txt"), "keep");
}

TEST_P(PathGateTest, ALastComponentSwappedForALinkIsRefused) {
  auto checked = admit(local / "dir/sub/file.txt");
  ASSERT_TRUE(checked) << checked.error().message();
  fs::remove(local / "dir/sub/file.txt");
  fs::create_symlink(outside / "secret.txt", local / "dir/sub/file.txt");
  for (int flags : {O_WRONLY | O_TRUNC, O_RDONLY, O_PATH}) {
    errno = 0;
    Fd file(open_checked(*checked, flags));
    EXPECT_FALSE(file) << flags;
    EXPECT_EQ(errno, ELOOP) << std::strerror(errno);
  }
  EXPECT_EQ(read_text(outside / "secret.txt"), "keep");

  // Nothing but one component is opened beneath a folder.
  Fd folder(open_folder(local / "dir"));
  ASSERT_TRUE(folder);
  for (const char* name : {"..", "sub/file.txt", "../dir"}) {
    errno = 0;
    EXPECT_LT(open_beneath(folder.get(), name, O_RDONLY), 0) << name;
  }
}

TEST_P(PathGateTest, ThePathIsResolvedBeforeItIsChecked) {
  fs::create_directory_symlink(local / "dir", local / "alias");
  fs::create_directory_symlink(outside, local / "door");
  // A link that stays inside is followed; the body sees where it leads.
  auto inside = admit(local / "alias/sub/file.txt");
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ(inside->path, local / "dir/sub/file.txt");
  EXPECT_EQ(inside->named, local / "alias/sub/file.txt");
  // One that leads out is refused, also through "..", and a missing part is taken as written.
  for (const fs::path& p : {local / "door/secret.txt", local / "door/../door/x", local / "door/new/deeper"}) {
    auto refused = admit(p);
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().message(), "forbidden path: " + p.string());
  }
  EXPECT_EQ(admit(local / "dir/missing/new.txt")->path, local / "dir/missing/new.txt");
  // Kept as a link, the link itself is the path (it may be removed, its target stays).
  auto link = admit(local / "door", LastLink::keep);
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->path, local / "door");
  EXPECT_FALSE(admit(local / "door", LastLink::follow));
  // A relative path or a control character never passes.
  EXPECT_FALSE(admit("dir/sub/file.txt"));
  EXPECT_FALSE(admit(local / std::string("x\0y", 3)));
}

INSTANTIATE_TEST_SUITE_P(Kernel, PathGateTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
}  // namespace corvanta::shell::plugins
