/*
 * Runs install_target against a local HTTPS update server, once per target OS, and checks the
 * files, the server's request counts, the progress events and the log it leaves. The shared class
 * publishes signed versions, gathers a StartupContext and drives the returned task to its end. Two
 * narrower classes hold the cases that make sense on only one road: the whole archive on macOS,
 * single files on Windows and Linux. One case skips the download and hands a hand-built zip
 * straight to the extractor.
 */
#include "base/fs_util.hpp"
#include "orchestrator_update/install_target.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orchestrator_install/publisher.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/sdk_version.hpp"
#include "orchestrator_update/update_driver.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using Step = testing::UpdateServer::Step;

DownloadServer server_of(const std::string& url) {
  // "https://127.0.0.1:<port>"
  auto colon = url.rfind(':');
  return {"https", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)))};
}

class InstallTarget_ : public testing::UpdateDriver, public ::testing::WithParamInterface<TargetOs> {
 protected:
  TargetOs os() const { return GetParam(); }
  // Each call builds a fresh context with its own Cancellation, so a case can alter one before
  // driving it, as the failing rename below does. It holds plain pointers to the app and the
  // blocking pool, so it must not outlive the fixture.
  StartupContext context() {
    StartupContext c;
    c.app = &app;
    c.client = client;
    c.build = publisher.build();
    c.os = os();
    c.baseline = std::string(sdk_version);
    c.server = server_of(server.url());
    // Only the fixture's key is trusted, which is what makes a signature from any other generated
    // key fail.
    c.trusted_keys = {key.public_key()};
    c.base_dir = base;
    c.blocking = &runtime.blocking_pool();
    c.cancel = std::make_shared<Cancellation>();
    return c;
  }
  // There are three outcomes: an error, true when the version was installed, and false when an
  // optional version could not be installed and the start may go on with what is there.
  Result<bool> install(const std::string& version, bool required = true) {
    auto c = context();
    return drive(install_target(c, {version, Source::Baseline, required}));
  }
  std::string installed_conf() const { return read_text(base / "orchestrator" / "fake_orchestrator.conf"); }
  // Every payload must carry an "error" key, null when nothing failed, because at() throws on a
  // missing one.
  std::vector<std::string> errors_reported() const {
    std::vector<std::string> out;
    for (const auto& p : app.payloads("LAUNCH_PROGRESS"))
      if (!p.at("error").is_null()) out.push_back(p.at("error"));
    return out;
  }

  testing::MinisignKey key = testing::MinisignKey::generate();
  // The publisher keeps references to server and key, so key has to stay declared above it.
  testing::Publisher publisher{server, key, GetParam()};
  testing::RecordingAppHandle app{dir.path(), clock};
  // One level below the temporary folder, so that a path climbing out with ".." still lands where
  // a case can look for it. It is not created here; each case does that first.
  fs::path base = dir.path() / "base";
};

TEST_P(InstallTarget_, InstallsTheBaselineOnItsRoad) {
  fs::create_directories(base);
  publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  auto installed = install("15.3.0");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(installed_conf(), "FAKE_ORCH_VERSION=15.3.0\n");
  auto exe = base / "orchestrator" / publisher.executable_name();
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // macOS is the one road that fetches the zip; the other two build the install from the published
  // objects, so their archive count stays 0.
  bool archive_road = os() == TargetOs::MacOs;
  if (archive_road) {
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
    // exactly read and execute for everyone, with no write bit.
    EXPECT_EQ(st.st_mode & 07777, 0555u);
  }
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), archive_road ? 1u : 0u);
  EXPECT_FALSE(fs::exists(base / "corvanta_orchestrator.zip"));
  auto progress = app.payloads("LAUNCH_PROGRESS");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().at("progressPercentage"), 0);
  EXPECT_EQ(progress.front().at("architecture"), publisher.build().arch);
  EXPECT_TRUE(errors_reported().empty());
}

TEST_P(InstallTarget_, AManifestThatDoesNotVerifyEndsARequiredInstall) {
  fs::create_directories(base);
  publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  auto other = testing::MinisignKey::generate();
  // This replaces the good signature that publish() stored, so it has to come after it. Both the
  // key and the signed text are wrong.
  server.put(publisher.manifest_path("15.3.0") + ".minisig", other.sign("x", "y"));
  auto installed = install("15.3.0");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message().starts_with(
      "Orchestrator download failed verification: orchestrator update manifest rejected: "))
      << installed.error().message();
  EXPECT_EQ(errors_reported(), std::vector<std::string>{installed.error().message()});
  // The manifest is checked before anything it describes is requested, so a rejected one costs no
  // archive download.
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 0u);

  // The server still holds the bad signature; only the required flag differs, and the same failure
  // now becomes false plus a log line.
  auto optional = install("15.3.0", false);
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);
  EXPECT_TRUE(logs.contains("; launching the installed orchestrator and trying again next time"));
}

INSTANTIATE_TEST_SUITE_P(Roads, InstallTarget_, ::testing::Values(TargetOs::MacOs, TargetOs::Windows, TargetOs::Linux),
                         [](const auto& info) { return std::string(target_os_name(info.param)); });

class ArchiveRoad : public InstallTarget_ {};

TEST_P(ArchiveRoad, AnArchiveThatFailsVerificationTwiceEndsTheInstall) {
  fs::create_directories(base);
  publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  // The size differs from the one in the signed manifest, so the message names the 4096 bytes
  // received.
  server.put(publisher.archive_path("15.3.0"), std::string(4096, 'x'));
  write_text(base / "current_orchestrator_metadata.json", R"({"version":"15.2.0"})");
  auto installed = install("15.3.0");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message().starts_with("Orchestrator download failed verification: orchestrator archive is 4096 bytes"))
      << installed.error().message();
  // One first attempt and one retry; the second failure is final.
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 2u);
  EXPECT_TRUE(logs.contains("Orchestrator archive failed verification (orchestrator archive is 4096 bytes"));
  EXPECT_FALSE(fs::exists(base / "corvanta_orchestrator.zip"));
  EXPECT_TRUE(fs::exists(base / "current_orchestrator_metadata.json")) << "nothing was replaced";
}

TEST_P(ArchiveRoad, AMatchingArchiveLeftOverIsNotFetchedAgain) {
  fs::create_directories(base);
  auto fixture = publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  // These are the very bytes the manifest describes, so the leftover passes verification and no
  // request for the archive is made.
  write_text(base / "corvanta_orchestrator.zip", fixture.archive);
  write_text(base / "current_orchestrator_metadata.json", R"({"version":"15.2.0"})");
  auto installed = install("15.3.0");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 0u);
  EXPECT_FALSE(fs::exists(base / "corvanta_orchestrator.zip"));
  // The record of the replaced install is gone; the caller writes the new one.
  EXPECT_FALSE(fs::exists(base / "current_orchestrator_metadata.json"));
}

TEST_P(ArchiveRoad, AnEntryLeadingOutsideTheBaseFolderIsRefused) {
  fs::create_directories(base);
  auto fixture = publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  // A zip with one stored entry "../escaped": local header, data, central directory, end.
  auto zip = [] {
    std::string name = "../escaped", data = "boom", out;
    // Zip fields are little-endian: 10 is written as 0a 00, and u32 likewise writes its four bytes
    // lowest first.
    auto u16 = [&out](unsigned v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
    auto u32 = [&out](unsigned long v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff); };
    unsigned long crc = 0x3f0a3f84;  // crc32("boom")
    u32(0x04034b50); u16(10); u16(0); u16(0); u16(0); u16(0); u32(crc); u32(4); u32(4); u16(name.size()); u16(0);
    out += name + data;
    // The directory starts after the 30-byte header, the 10-byte name and 4 bytes of data, so at
    // 44. Its one record is 46 + 10 = 56 bytes long, and the end record must repeat both numbers.
    auto central = out.size();
    u32(0x02014b50); u16(10); u16(10); u16(0); u16(0); u16(0); u16(0); u32(crc); u32(4); u32(4); u16(name.size());
    u16(0); u16(0); u16(0); u16(0); u32(0); u32(0);
    out += name;
    auto central_size = out.size() - central;
    u32(0x06054b50); u16(0); u16(0); u16(1); u16(1); u32(central_size); u32(central); u16(0);
    return out;
  }();
  write_text(base / "corvanta_orchestrator.zip", zip);
  // Called directly, because a manifest check would turn this zip away before its entry name was
  // looked at.
  auto status = extract_orchestrator(base / "corvanta_orchestrator.zip", base, app, "x86_64", "15.3.0");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("Failed to extract orchestrator archive: entry \"../escaped\""))
      << status.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
  (void)fixture;
}

INSTANTIATE_TEST_SUITE_P(MacOs, ArchiveRoad, ::testing::Values(TargetOs::MacOs),
                         [](const auto& info) { return std::string(target_os_name(info.param)); });

class PerFileRoad : public InstallTarget_ {};

// A swap that failed at its last rename left the installed orchestrator in
// `orchestrator.previous`; an optional target now puts it back before it is launched.
TEST_P(PerFileRoad, AFailedFinishOfAnOptionalTargetLeavesTheInstalledOneInPlace) {
  fs::create_directories(base);
  publisher.publish("15.3.0", "FAKE_ORCH_VERSION=15.3.0\n");
  ASSERT_TRUE(install("15.3.0"));
  // install_target leaves the record to its caller, so the case writes it by hand to have one that
  // must survive.
  write_text(base / "current_orchestrator_metadata.json", R"({"version":"15.3.0","source":"baseline"})");
  publisher.publish("15.4.0", "FAKE_ORCH_VERSION=15.4.0\n");
  // The staged folder cannot be renamed into place: "finish install" fails after the current
  // install was moved aside.
  auto c = context();
  // Both halves of the test are needed. Putting the old install back also renames onto
  // `orchestrator`, but from a source outside `versions`, so it reaches the real rename and
  // succeeds.
  c.file_ops.rename = [real = FileOps::real().rename, this](const fs::path& from, const fs::path& to) {
    if (to == base / "orchestrator" && from.parent_path() == base / "versions")
      return Status(fs_util::io_failure(std::make_error_code(std::errc::permission_denied)));
    return real(from, to);
  };
  auto installed = drive(install_target(c, {"15.4.0", Source::Feed, false}));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_FALSE(*installed);
  EXPECT_EQ(installed_conf(), "FAKE_ORCH_VERSION=15.3.0\n") << "the installed one is back in place";
  EXPECT_TRUE(fs::exists(base / "orchestrator" / publisher.executable_name()));
  EXPECT_EQ(read_text(base / "current_orchestrator_metadata.json"), R"({"version":"15.3.0","source":"baseline"})");
  EXPECT_TRUE(logs.contains("Could not install orchestrator 15.4.0 file by file; launching the installed one"));
  EXPECT_EQ(server.count(publisher.archive_path("15.4.0")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, PerFileRoad, ::testing::Values(TargetOs::Windows, TargetOs::Linux),
                         [](const auto& info) { return std::string(target_os_name(info.param)); });

}  // namespace
}  // namespace corvanta::orchestrator_update
