// Unpacking update objects into a staging folder: the bound on the decompressed stream, tar
// entries confined to the folder, every file checked while it is written, shared content placed
// by hard link or copy; the hash of a whole file and the check of a full archive.
#include "orchestrator_update/objects.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using corvanta::testing::read_text;
using corvanta::testing::sha256_hex;
using corvanta::testing::tar_archive;
using corvanta::testing::TarEntry;
using corvanta::testing::TempDir;
using corvanta::testing::write_text;
using corvanta::testing::zstd_compress;

// Size and hash are computed from `content`, so the record is correct by construction. Tests that
// want a mismatch alter the record afterwards or put other bytes into the object.
ManifestFile file_of(std::string path, std::string_view content, std::string object) {
  return {std::move(path), content.size(), sha256_hex(content), std::move(object)};
}

// Turns any seed into a well-formed key. The key is not the hash of the object's content, and
// unpacking accepts that, so it does not compare the two.
std::string key_of(std::string_view seed) { return sha256_hex(seed); }

// Two names on one file system with the same inode number are hard links to one content, which is
// how the placer tests tell a link from a copy.
ino_t inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Fixture that compresses a given stream into an object file and unpacks it into `staging`. The
// staging folder is not created here, so unpacking has to create it, and one placer serves all
// calls of a test.
class ObjectsUnpack : public ::testing::Test {
 protected:
  // Writes an object file holding the zstd of `plain`.
  fs::path object_file(std::string_view plain) {
    // The counter gives each call its own object file, so a second unpack in the same test does
    // not overwrite the first one's input.
    auto path = dir / fmt::format("object-{}.zst", objects_written++);
    write_text(path, zstd_compress(plain));
    return path;
  }

  // `plain` is the stream before compression: the content itself for a file object, a tar for a
  // chunk. `count` is passed apart from `files` because it feeds the size bound, and some tests
  // make the two differ. Windows is the default road, so backslashes separate unless a test says
  // otherwise.
  Status unpack(const ManifestObject& object, std::string_view plain, const std::vector<ManifestFile>& files,
                std::uint64_t count, TargetOs os = TargetOs::Windows) {
    return unpack_object(os, object, object_file(plain), files, count, staging, *placer);
  }

  TempDir dir;
  fs::path staging = dir / "versions/15.3.0-arm.partial";
  std::shared_ptr<Placer> placer = Placer::create();
  int objects_written = 0;
};

// For a file object the bound is the manifest's size with nothing added: 70,000 bytes pass and
// 70,001 do not.
TEST_F(ObjectsUnpack, FileObjectStreamIsBoundedByTheObjectSize) {
  const std::string content(70'000, 'x');  // more than one 64 KiB piece
  auto key = key_of("big");
  ManifestObject object{key, ObjectKind::File, content.size()};
  auto file = file_of("bin/big.dll", content, key);

  EXPECT_TRUE(unpack(object, content, {file}, 1)) << "exactly the size passes the bound";
  EXPECT_EQ(read_text(staging / "bin/big.dll"), content);

  // One byte over the bound. Staging still holds the good file from the first call, so its absence
  // below shows that a failed write leaves neither the old content nor the new under that name.
  auto longer = unpack(object, content + "y", {file}, 1);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "object " + key + " is larger than the manifest says")
      << "for a file object the bound speaks before the file's own size check";
  EXPECT_FALSE(fs::exists(staging / "bin/big.dll")) << "a file that failed its checks is removed";
}

// These streams stay within the object's bound, so it is the check of the file's own size and hash
// that has to refuse them. The later part covers an empty file list, a missing object file and
// bytes that are not zstd.
TEST_F(ObjectsUnpack, FileContentIsCheckedAgainstTheManifest) {
  auto key = key_of("k");
  struct Case {
    std::string name;
    std::string stream;
    ManifestFile file;
    std::string error;
  };
  const std::string good = "hello orchestrator";
  auto upper = file_of("a.txt", good, key);
  // Changes the case of the hash's letters and nothing else. The content is right, so the refusal
  // shows that hashes are compared as exact lower-case text.
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<Case> cases{
      {"one byte short", good.substr(1), file_of("a.txt", good, key), "content of a.txt does not match the manifest"},
      {"other bytes of the same length", std::string(good.size(), 'z'), file_of("a.txt", good, key),
       "content of a.txt does not match the manifest"},
      {"hash written in upper case", good, upper, "content of a.txt does not match the manifest"},
  };
  for (const auto& c : cases) {
    ManifestObject object{key, ObjectKind::File, good.size()};
    auto unpacked = unpack(object, c.stream, {c.file}, 1);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_EQ(unpacked.error().message(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(staging / "a.txt")) << c.name;
  }
  ManifestObject object{key, ObjectKind::File, good.size()};
  // An empty list is refused instead of counting as success with nothing to do.
  auto none = unpack(object, good, {}, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "object with no files");

  // replace_extension alters only the returned path; the file on disk keeps its `.zst` name, so
  // the path passed here does not exist.
  auto damaged = unpack_object(TargetOs::Windows, object, object_file(good).replace_extension(".none"),
                               {file_of("a.txt", good, key)}, 1, staging, *placer);
  EXPECT_FALSE(damaged) << "a missing object file is an error";
  write_text(dir / "junk.zst", "not zstd at all");
  auto junk = unpack_object(TargetOs::Windows, object, dir / "junk.zst", {file_of("a.txt", good, key)}, 1, staging, *placer);
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk.error().message(), HasSubstr("zstd"));
}

// Entries are matched to the manifest by normalised path, so `lib//a.dll` and `lib/./sub/b.dll`
// find their files although they are spelt differently.
TEST_F(ObjectsUnpack, ChunkWritesItsListedFilesAndPassesOverTheRest) {
  auto key = key_of("chunk");
  auto a = file_of("lib/a.dll", "aaa", key);
  auto b = file_of("lib/sub/b.dll", std::string(5000, 'b'), key);
  // Type '5' marks a directory in the tar format. Such an entry carries no file content and is
  // passed over like the unlisted one.
  auto tar = tar_archive({{"lib/", "", '5'},
                          {"extra/readme.txt", "not listed"},
                          {"lib//a.dll", "aaa"},  // a//b names the manifest's a/b
                          {"lib/./sub/b.dll", std::string(5000, 'b')}});
  // The size is the sum of the listed files, 3 + 5000. Tar headers, padding and the unlisted entry
  // have to fit into the extra room that a chunk's bound allows.
  ManifestObject object{key, ObjectKind::Chunk, 5003};
  ASSERT_TRUE(unpack(object, tar, {a, b}, 2));
  EXPECT_EQ(read_text(staging / "lib/a.dll"), "aaa");
  EXPECT_EQ(read_text(staging / "lib/sub/b.dll"), std::string(5000, 'b'));
  // Checks the folder, not just the file: a skipped entry must not leave an empty parent behind.
  EXPECT_FALSE(fs::exists(staging / "extra")) << "entries the manifest does not list are not written";
}

// Unpacking ends when the listed files are complete, not when the tar ends. The count of 2 against
// a single listed file does not matter for that, since completion goes by the list.
TEST_F(ObjectsUnpack, ChunkStopsReadingOnceEveryFileIsWritten) {
  auto key = key_of("chunk");
  auto a = file_of("a", "first", key);
  auto tar = tar_archive({{"a", "first"}, {"b", std::string(2000, 'b')}});
  // The first 1024 bytes are a's header and its data, padded to a full 512-byte block. The other
  // 700 hold b's header and 188 of its 2000 bytes.
  tar.resize(512 + 512 + 700);  // b's data broken off, no end blocks
  tar += std::string(300, '\x7f');
  ManifestObject object{key, ObjectKind::Chunk, 5};
  EXPECT_TRUE(unpack(object, tar, {a}, 2)) << "the damaged rest is never read";
}

// Two failures that the chunk's total bound does not catch: files that never turn up, and an entry
// longer than its own record.
TEST_F(ObjectsUnpack, ChunkMissingFilesAndOversizedEntries) {
  auto key = key_of("chunk");
  auto a = file_of("a", "A", key), b = file_of("b", "B", key), c = file_of("c", "C", key);
  ManifestObject object{key, ObjectKind::Chunk, 3};
  // Only b is in the tar, so a and c are counted as missing.
  auto missing = unpack(object, tar_archive({{"b", "B"}}), {a, b, c}, 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "chunk " + key + " is missing 2 files");

  // The record says zero bytes and the tar holds one. A chunk's bound leaves room for headers even
  // at size 0, so the file's own limit is what stops this.
  auto one = file_of("one", "", key);
  auto larger = unpack(ManifestObject{key, ObjectKind::Chunk, 0}, tar_archive({{"one", "x"}}), {one}, 1);
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.error().message(), "content of one is larger than the manifest's 0 bytes");
  EXPECT_FALSE(fs::exists(staging / "one"));
}

// The allowance is meant for tar headers, and unlisted entries use it up as well. Padding a chunk
// with entries that are not in the manifest therefore fails, even though those entries would not
// be written.
TEST_F(ObjectsUnpack, ChunkBoundAllowsRoomForHeadersOnly) {
  auto key = key_of("chunk");
  // size 10 with one file: the stream may hold 10 + 4096 + 4096 bytes.
  auto a = file_of("a", "0123456789", key);
  // The first entry alone takes a 512-byte header and 8192 bytes of data, 8704 in all. That is
  // past the bound of 8202 before `a` is reached.
  std::vector<TarEntry> entries{{"pad", std::string(8192, 'p')}, {"a", "0123456789"}};
  auto unpacked = unpack(ManifestObject{key, ObjectKind::Chunk, 10}, tar_archive(entries), {a}, 1);
  ASSERT_FALSE(unpacked);
  // Looks for a part of the message, which leaves room for other text around it.
  EXPECT_THAT(unpacked.error().message(), HasSubstr("object " + key + " is larger than the manifest says"));
  EXPECT_EQ(object_bound(ManifestObject{key, ObjectKind::Chunk, 10}, 1), 10u + 4096 + 4096);
  // Adding the header room to this size would wrap around to a small number and refuse everything,
  // so the sum stops at the largest value.
  EXPECT_EQ(object_bound(ManifestObject{key, ObjectKind::Chunk, UINT64_MAX - 1}, 3), UINT64_MAX) << "saturates";
  // A file object has no headers, so the count of 7 adds nothing.
  EXPECT_EQ(object_bound(ManifestObject{key, ObjectKind::File, 10}, 7), 10u);
}

// An unlisted entry is normally passed over, but one with a path that leaves the folder, starts at
// a root or is not UTF-8 makes the whole chunk fail.
TEST_F(ObjectsUnpack, ChunkEntriesWithUnsafePathsAreRefused) {
  auto key = key_of("chunk");
  auto a = file_of("a", "A", key);
  struct Case {
    std::string name;
    TargetOs os;
  };
  // Names with a backslash or a drive letter appear for Windows alone, since on the other roads
  // they are plain characters. Those with `/` are tried on several roads.
  std::vector<Case> cases{
      {"../escape", TargetOs::Windows}, {"../escape", TargetOs::MacOs}, {"/abs", TargetOs::Windows},
      {"/abs", TargetOs::Linux},        {"./x", TargetOs::Windows},     {"x/../../y", TargetOs::MacOs},
      {"bad\xff\xfe", TargetOs::Windows}, {"..\\escape", TargetOs::Windows}, {"\\abs", TargetOs::Windows},
      {"C:\\Windows\\x", TargetOs::Windows}, {"C:x", TargetOs::Windows},
  };
  for (const auto& c : cases) {
    // The refused entry comes first and the listed file after it, so a reader that merely skipped
    // the bad name would go on to succeed.
    auto unpacked = unpack(ManifestObject{key, ObjectKind::Chunk, 1}, tar_archive({{c.name, "A"}, {"a", "A"}}), {a}, 1, c.os);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_EQ(unpacked.error().message(), "unsafe path in chunk: " + c.name);
  }
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists("/abs"));
}

// The same tar is unpacked on both roads, once to success and once to failure, so the target
// system decides how an entry's name is split.
TEST_F(ObjectsUnpack, BackslashSeparatesOnTheWindowsRoadOnly) {
  auto key = key_of("chunk");
  auto file = file_of("bin/tool.dll", "T", key);
  ManifestObject object{key, ObjectKind::Chunk, 1};
  ASSERT_TRUE(unpack(object, tar_archive({{"bin\\tool.dll", "T"}}), {file}, 1, TargetOs::Windows));
  EXPECT_EQ(read_text(staging / "bin/tool.dll"), "T");

  // Removes the first run's file, so that the second run starts from an empty folder.
  fs::remove_all(staging);
  // On macOS `bin\tool.dll` is a single file name that the manifest does not list. The entry is
  // passed over, and the listed file counts as missing.
  auto unix_road = unpack(object, tar_archive({{"bin\\tool.dll", "T"}}), {file}, 1, TargetOs::MacOs);
  ASSERT_FALSE(unix_road);
  EXPECT_EQ(unix_road.error().message(), "chunk " + key + " is missing 1 files") << "one name on that road";
  // A manifest path with "\" is written where the Windows road splits it.
  auto windows_path = file_of("lib\\x.dll", "X", key_of("x"));
  ASSERT_TRUE(unpack(ManifestObject{key_of("x"), ObjectKind::File, 1}, "X", {windows_path}, 1, TargetOs::Windows));
  EXPECT_EQ(read_text(staging / "lib/x.dll"), "X");
}

TEST_F(ObjectsUnpack, WritingNeverGoesThroughAnExistingLink) {
  // A reused file is a hard link into the install in use: writing the same name again must
  // replace the name, not truncate the shared content.
  write_text(dir / "current/a.dll", "in use");
  fs::create_directories(staging);
  fs::create_hard_link(dir / "current/a.dll", staging / "a.dll");
  auto key = key_of("a");
  ASSERT_TRUE(unpack(ManifestObject{key, ObjectKind::File, 3}, "new", {file_of("a.dll", "new", key)}, 1));
  EXPECT_EQ(read_text(staging / "a.dll"), "new");
  // Both names shared one inode before the call, so this is where a write in place would show.
  EXPECT_EQ(read_text(dir / "current/a.dll"), "in use");
}

// Runs the same object, needed in three places, with working links and with refused ones. The
// content must be equal either way; the inodes, the placer's flag and the log tell the two apart.
TEST(ObjectsPlacer, SharedContentIsHardLinkedAndFallsBackToCopiesOnce) {
  struct Case {
    std::string name;
    bool links_work;
  };
  for (const auto& c : {Case{"links", true}, Case{"links refused", false}}) {
    TempDir dir;
    auto staging = dir / "staging";
    int link_calls = 0;
    FileOps ops = FileOps::real();
    if (!c.links_work) {
      // Replaces one operation and leaves the others real. The error is the one a system gives
      // when a link would cross file systems.
      ops.hard_link = [&link_calls](const fs::path&, const fs::path&) {
        ++link_calls;
        return std::make_error_code(std::errc::cross_device_link);
      };
    }
    auto placer = Placer::create(ops);
    auto key = key_of("shared");
    const std::string content = "same bytes in three files";
    // The three targets lie in different folders, none of which exists yet, so placing a file has
    // to create its parents.
    std::vector<ManifestFile> files{file_of("a.dll", content, key), file_of("x/b.dll", content, key),
                                    file_of("y/z/c.dll", content, key)};
    write_text(dir / "o.zst", zstd_compress(content));
    log::Capture logs;
    ASSERT_TRUE(unpack_object(TargetOs::Windows, ManifestObject{key, ObjectKind::File, content.size()}, dir / "o.zst",
                              files, 3, staging, *placer))
        << c.name;
    for (const auto& f : files) EXPECT_EQ(read_text(staging / f.path), content) << c.name;
    auto first = inode(staging / "a.dll");
    if (c.links_work) {
      EXPECT_EQ(inode(staging / "x/b.dll"), first);
      EXPECT_EQ(inode(staging / "y/z/c.dll"), first);
      EXPECT_FALSE(placer->links_failed());
      EXPECT_TRUE(logs.messages(objects_log_target).empty());
    } else {
      // A copy is a new file with an inode of its own.
      EXPECT_NE(inode(staging / "x/b.dll"), first);
      EXPECT_NE(inode(staging / "y/z/c.dll"), first);
      EXPECT_TRUE(placer->links_failed());
      // The first file is written from the stream. The second tries a link, is refused and gets
      // copied; the third is copied without trying, hence one call and one log record.
      EXPECT_EQ(link_calls, 1) << "after the first refusal every placement copies";
      EXPECT_THAT(logs.messages(objects_log_target),
                  ElementsAre("Hardlinking orchestrator files failed (" +
                              std::make_error_code(std::errc::cross_device_link).message() + "); copying instead"));
    }
  }
}

// Covers the copy road on its own. A hard link would share the mode along with the inode, so the
// link is refused here to make the copy carry the bits over itself.
TEST(ObjectsPlacer, CopyKeepsThePermissionBits) {
  TempDir dir;
  write_text(dir / "src/app", "#!/bin/sh\n");
  fs::permissions(dir / "src/app", fs::perms(0755));
  FileOps ops = FileOps::real();
  ops.hard_link = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::operation_not_permitted); };
  log::Capture logs;
  Placer placer(ops);
  // Neither `dst` nor `dst/deep` exists, so place() must create both.
  ASSERT_TRUE(placer.place(dir / "src/app", dir / "dst/deep/app"));
  EXPECT_EQ(fs::status(dir / "dst/deep/app").permissions(), fs::perms(0755));
  // With the source missing, the copy fails too, and the error has to reach the caller.
  auto missing = placer.place(dir / "src/none", dir / "dst/none");
  EXPECT_FALSE(missing);
}

// The archive check compares length and hash separately and gives each its own text; the cases
// below break one at a time.
TEST(ObjectsHash, WholeFileHashAndArchiveCheck) {
  TempDir dir;
  // Three MiB and 17 bytes: with the 4096-byte buffer that is 768 full reads and a short last one,
  // so a hash that took in the whole buffer at the end would differ.
  std::string content(3 * 1'048'576 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide 4096, so neighbouring buffers
  // differ and a piece that is lost or read twice changes the hash.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  write_text(dir / "archive.zip", content);
  // The caller owns the buffer, and its size sets how much is read at once.
  std::vector<char> small(4096);
  auto hash = sha256_file_with(dir / "archive.zip", small);
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, sha256_hex(content)) << "independent of the buffer size";
  EXPECT_FALSE(sha256_file_with(dir / "none", small));

  ManifestArchive record{"corvanta_orchestrator.zip", sha256_hex(content), content.size()};
  EXPECT_TRUE(verify_archive(dir / "archive.zip", record));

  auto longer = record;
  // The hash is still right, so the length check has to answer, with both numbers in its text.
  longer.size += 1;
  auto length = verify_archive(dir / "archive.zip", longer);
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().message(), fmt::format("orchestrator archive is {} bytes, expected {}", content.size(), content.size() + 1));

  auto other = record;
  // The length is right here, which leaves the hash as the only difference.
  other.sha256 = sha256_hex("another archive");
  auto mismatch = verify_archive(dir / "archive.zip", other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "orchestrator archive does not match its signed hash");

  auto upper = record;
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(verify_archive(dir / "archive.zip", upper)) << "an upper-case hash never matches";
  EXPECT_FALSE(verify_archive(dir / "none.zip", record));
}

// Checks the shared fixture builder itself, since other tests can trust its objects only if real
// unpacking accepts them and its zip agrees with the record in the manifest.
TEST(ObjectsFixture, BuiltObjectsUnpackAndTheZipMatchesItsRecord) {
  TempDir dir;
  corvanta::testing::write_tree(dir / "src", {{"corvanta_orchestrator.exe", "exe"},
                                              {"lib/a.dll", std::string(10'000, 'a')},
                                              {"lib/same-as-a.dll", std::string(10'000, 'a')},
                                              {"lib/small/x.txt", "x"},
                                              {"lib/small/y.txt", "yy"}});
  // With a threshold of 100 the files of 3, 1 and 2 bytes go into chunks, at most two in each,
  // which makes two chunks. The two files of 10,000 bytes have equal content and share one file
  // object, so there are three objects.
  auto fixture = corvanta::testing::build_update_fixture(dir / "src", {.chunk_threshold = 100, .files_per_chunk = 2});
  const auto& m = fixture.manifest;
  ASSERT_TRUE(m.validate("15.3.0", "arm", TargetOs::Windows));
  EXPECT_EQ(m.objects.size(), 3u) << "two chunks for the three small files, one object for the shared content";

  // Every object unpacks its own files.
  fixture.write_objects(dir / "objects");
  auto placer = Placer::create();
  for (const auto& object : m.objects) {
    std::vector<ManifestFile> files;
    // Files point to their object by key, so an object's list is gathered by scanning the
    // manifest.
    for (const auto& f : m.files)
      if (f.object == object.key) files.push_back(f);
    ASSERT_TRUE(unpack_object(TargetOs::Windows, object, dir / "objects" / (object.key + ".zst"), files, files.size(),
                              dir / "staged", *placer));
  }
  EXPECT_EQ(read_text(dir / "staged/lib/small/y.txt"), "yy");
  EXPECT_EQ(read_text(dir / "staged/lib/same-as-a.dll"), std::string(10'000, 'a'));

  // The zip holds everything below its top folder `orchestrator`.
  write_text(dir / m.archive.name, fixture.archive);
  EXPECT_TRUE(verify_archive(dir / m.archive.name, m.archive));
  // The deleter frees the libarchive reader even when an ASSERT leaves the test early.
  std::unique_ptr<struct archive, int (*)(struct archive*)> zip(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(zip.get());
  // libarchive reads straight from this memory, so `fixture.archive` has to outlive the reader.
  ASSERT_EQ(archive_read_open_memory(zip.get(), fixture.archive.data(), fixture.archive.size()), ARCHIVE_OK);
  std::vector<std::string> names;
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
    // The name belongs to the entry, which the next header overwrites, so it is copied into a
    // string.
    names.emplace_back(archive_entry_pathname(entry));
    if (names.back() == "orchestrator/corvanta_orchestrator.exe") {
      // 0111 masks the execute bits of owner, group and others; all three must be set.
      EXPECT_EQ(archive_entry_perm(entry) & 0111, 0111u) << "the executable carries its execute bits";
    }
  }
  for (const auto& f : m.files) EXPECT_THAT(names, ::testing::Contains("orchestrator/" + f.path));
  // Together with the line above: every manifest file is in the zip, and nothing lies outside the
  // top folder.
  for (const auto& name : names) EXPECT_TRUE(name.starts_with("orchestrator/")) << name;
}

}  // namespace
}  // namespace corvanta::orchestrator_update
