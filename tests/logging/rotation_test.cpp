#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The live file's rotation with a small size limit and a clock the test moves.
class Rotation : public ::testing::Test {
 protected:
  void SetUp() override { start(100); }
  void TearDown() override { shutdown(); }

  void start(std::uint64_t max_bytes) {
    init(Options{.file = FileOptions{.dir = dir.path(), .max_bytes = max_bytes}, .to_stdout = false,
                 .wall_clock = [this] { return system_clock::time_point(std::chrono::seconds(now.load())); }});
  }

  // Names of the rotated files, sorted.
  std::vector<std::string> rotated() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      auto name = e.path().filename().string();
      if (name != "Corvanta.log") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string stamp() const {
    return format_line(Level::info, "x", "", system_clock::time_point(std::chrono::seconds(now.load())))
        .substr(0, 22);  // "[YYYY-MM-DD][HH:MM:SS]"
  }
  // "YYYY-MM-DD_HH-MM-SS" for the current test time.
  std::string file_stamp() const {
    auto s = stamp();
    std::string out = s.substr(1, 10) + "_" + s.substr(13, 8);
    std::replace(out.begin() + 11, out.end(), ':', '-');
    return out;
  }

  TempDir dir;
  std::atomic<long long> now{1'800'000'000};
  const std::string line60 = std::string(40, 'a');  // ~80 bytes with the line's head
};

TEST_F(Rotation, RotatesBeforeAWriteWouldPassTheLimit) {
  info("desktop", "{}", line60);
  EXPECT_TRUE(rotated().empty());
  info("desktop", "{}", line60);  // would pass 100 bytes
  ASSERT_EQ(rotated(), std::vector<std::string>{"Corvanta_" + file_stamp() + ".log"});
  auto live = read_text(dir / "Corvanta.log");
  auto old = read_text(dir.path() / rotated()[0]);
  EXPECT_EQ(std::count(live.begin(), live.end(), '\n'), 1);
  EXPECT_EQ(std::count(old.begin(), old.end(), '\n'), 1);
}

TEST_F(Rotation, TwoRotationsInOneSecondTakeTheNextFreeNumber) {
  for (int i = 0; i < 4; ++i) info("desktop", "{}", line60);
  std::string base = "Corvanta_" + file_stamp();
  EXPECT_EQ(rotated(), (std::vector<std::string>{base + ".log", base + "_1.log", base + "_2.log"}));
}

TEST_F(Rotation, KeepsOnlyTheThreeNewestRotatedFiles) {
  // Older rotations, including one left with the .bak ending, and an unrelated file.
  write_text(dir / "Corvanta_2001-01-01_00-00-00.log", "old\n");
  write_text(dir / "Corvanta_2002-01-01_00-00-00.log.bak", "old\n");
  write_text(dir / "notes.txt", "keep me\n");
  for (int i = 0; i < 6; ++i) {
    info("desktop", "{}", line60);
    now += 1;
  }
  auto files = rotated();
  std::erase(files, "notes.txt");
  ASSERT_EQ(files.size(), 3u);
  // The newest three remain: the last three rotations of this run.
  for (const auto& f : files) EXPECT_NE(f.find("Corvanta_20"), std::string::npos);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("Corvanta_200"); }),
            0);
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST_F(Rotation, AnEmptyFileIsNeverRotatedHoweverLargeTheWrite) {
  info("desktop", "{}", std::string(5000, 'x'));
  EXPECT_TRUE(rotated().empty());
  EXPECT_GT(fs::file_size(dir / "Corvanta.log"), 5000u);
  info("desktop", "small");
  EXPECT_EQ(rotated().size(), 1u);
}

TEST_F(Rotation, AppendsToAnExistingLiveFileAndCountsItsSize) {
  shutdown();
  write_text(dir / "Corvanta.log", std::string(90, 'p') + "\n");
  start(100);
  info("desktop", "next");
  EXPECT_EQ(rotated().size(), 1u);
  EXPECT_EQ(read_text(dir.path() / rotated()[0]), std::string(90, 'p') + "\n");
}

TEST_F(Rotation, TellsListenersAfterEachRotation) {
  shutdown();
  start(200);  // room for a rotated line and the line re-logged after it
  std::atomic<int> calls{0};
  on_rotation([&] {
    ++calls;
    info("desktop::system_info_log", "re-logged after rotation");  // logging from the callback is safe
  });
  info("desktop", "{}", line60);
  info("desktop", "{}", line60);
  EXPECT_EQ(calls, 0);
  info("desktop", "{}", line60);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(read_text(dir / "Corvanta.log").find("re-logged after rotation"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::log
