// Swapping a new version into the install folder with real files: archives that must not be
// installed leave the folder as it was, and a failed rename is undone.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>

#include "orchestrator_update/file_ops.hpp"
#include "shell/plugins/updater_install.hpp"
#include "support/app_update_feed.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;

// The defaults let a plain file be written as name and contents. For a folder `mode` has no
// effect, since `tar_of` gives each folder 0755.
struct Entry {
  std::string name;
  std::string contents;
  int mode = 0644;
  bool dir = false;
};

// A gzip'd tar of these entries exactly as named.
std::string tar_of(const std::vector<Entry>& entries) {
  std::string out;
  auto* w = archive_write_new();
  archive_write_add_filter_gzip(w);
  archive_write_set_format_pax_restricted(w);
  // libarchive takes a plain function pointer, so the lambda captures nothing and gets `out`
  // through the client data. Returning the full size reports the whole block as written.
  auto sink = [](struct archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(w, &out, nullptr, sink, nullptr);
  for (const auto& e : entries) {
    auto* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.dir ? 0755 : e.mode);
    // The tar header carries the size, so it has to be set before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
    archive_write_header(w, entry);
    if (!e.contents.empty()) archive_write_data(w, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing flushes what the gzip filter and the block buffer still hold into `out`; before this
  // the archive is incomplete.
  archive_write_close(w);
  archive_write_free(w);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UpdaterInstallTest : public ::testing::Test {
 protected:
  // `root_` is declared before `install_`, so the folder exists when the path is built from it.
  // The temporary streams close at the end of their statements, which puts the contents on disk
  // before a test starts.
  UpdaterInstallTest() : install_(root_.path() / "opt" / "corvanta") {
    fs::create_directories(install_ / "resources");
    std::ofstream(install_ / "corvanta") << "old program";
    std::ofstream(install_ / "resources" / "marker") << "old";
  }
  // The last check watches the place that `../../escaped` leads to: two levels up from
  // `root_/opt/corvanta` is `root_` itself.
  void expect_untouched() {
    EXPECT_EQ(read(install_ / "resources" / "marker"), "old");
    EXPECT_FALSE(fs::exists(update_staging_dir(install_)));
    EXPECT_FALSE(fs::exists(root_.path() / "escaped"));
  }

  corvanta::testing::TempDir root_;
  fs::path install_;
};

TEST_F(UpdaterInstallTest, ArchivesThatMustNotBeInstalledLeaveTheFolderAsItWas) {
  const Entry program{"corvanta", "#!/bin/sh\n", 0755};
  const Entry resources{"resources", "", 0755, true};
  // Each archive fails for one reason. A `corvanta` without its execute bit gets the same error as
  // none at all, because it could not be started after the swap.
  struct Case {
    std::string archive;
    const char* error;
  } cases[] = {
      {"not an archive at all", "the update archive cannot be"},
      {tar_of({}), "the update archive is empty"},
      {tar_of({resources, {"resources/marker", "new"}}), "the update archive holds no program corvanta"},
      {tar_of({{"corvanta", "not executable", 0644}, resources}), "the update archive holds no program corvanta"},
      {tar_of({program}), "the update archive holds no resources folder"},
      {tar_of({program, resources, {"../../escaped", "out"}}), "would lie outside"},
      {tar_of({program, resources, {"/tmp/escaped-absolute", "out"}}), "would lie outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto installed = install_update_archive(c.archive, install_, "corvanta");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find(c.error), std::string::npos) << installed.error().message();
    expect_untouched();
    // A folder for the previous version would mean that the old one had been moved aside for an
    // archive that was then refused.
    EXPECT_FALSE(fs::exists(previous_install_dir(install_)));
  }
}

TEST_F(UpdaterInstallTest, EachInstallKeepsTheVersionBeforeIt) {
  // The same archive serves both installs, so the marker tells the versions apart. The first
  // install moves "old" aside; "second" is then written into the new folder and must take the
  // place of "old" after the next install.
  auto archive = corvanta::testing::pack_layout(corvanta::testing::app_update_layout());
  ASSERT_TRUE(install_update_archive(archive, install_, "corvanta"));
  EXPECT_EQ(read(previous_install_dir(install_) / "resources" / "marker"), "old");
  std::ofstream(install_ / "resources" / "marker") << "second";
  ASSERT_TRUE(install_update_archive(archive, install_, "corvanta"));
  EXPECT_EQ(read(previous_install_dir(install_) / "resources" / "marker"), "second");
  EXPECT_EQ(read(install_ / "resources" / "update-version.txt"), "published by the local update feed\n");
  // The marker is not part of the packed layout. Its absence shows that the folder was replaced as
  // a whole and not unpacked over the old one.
  EXPECT_FALSE(fs::exists(install_ / "resources" / "marker"));
}

TEST_F(UpdaterInstallTest, AFailedSwapPutsTheInstallFolderBack) {
  auto ops = orchestrator_update::FileOps::real();
  const auto staging = update_staging_dir(install_);
  // The real rename is copied into the lambda before `ops.rename` is overwritten, so the wrapper
  // does not call itself. Only a move out of the staging folder fails; the other renames, among
  // them the one that puts the old folder back, still work.
  ops.rename = [real = ops.rename, staging](const fs::path& from, const fs::path& to) -> Status {
    if (from == staging) return fail("Device or resource busy");
    return real(from, to);
  };
  auto archive = corvanta::testing::pack_layout(corvanta::testing::app_update_layout());
  auto installed = install_update_archive(archive, install_, "corvanta", ops);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            fmt::format("cannot move the new version into {}: Device or resource busy", install_.string()));
  // Also requires the staging folder to be gone, so a failed swap leaves no half of an update
  // behind.
  expect_untouched();
  EXPECT_EQ(read(install_ / "corvanta"), "old program");
}

}  // namespace
}  // namespace corvanta::shell::plugins
