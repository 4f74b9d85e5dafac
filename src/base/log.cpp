/*
 * Sends each accepted line to a spdlog logger with a rotating file and standard output as sinks,
 * and to the registered captures. write() copies the logger and clock out of one mutex-guarded
 * global state, logs without holding that mutex, runs the rotation callbacks if a rotation
 * happened meanwhile, then hands a record to the captures. init() and shutdown() swap the logger
 * under the same mutex, so a write already under way finishes on the logger it copied. File,
 * console and capture lines share format_line() and hence one layout.
 */
#include "base/log.hpp"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <atomic>

#include <date/tz.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace corvanta::log {
namespace {

namespace fs = std::filesystem;
using wall = std::chrono::system_clock;

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Levels without a counterpart here, such as spdlog's critical, become error.
Level from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    default: return Level::error;
  }
}

// The local zone, looked up once; null means UTC (the local offset cannot be found).
const date::time_zone* local_zone() {
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::current_zone();
    } catch (...) {
      return nullptr;
    }
  }();
  return zone;
}

// Broken-down local time (UTC when the zone is unknown), to the second.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil civil(wall::time_point when) {
  // Floor drops the fraction towards the past, also for times before 1970, where a plain cast
  // would round up.
  auto secs = std::chrono::floor<std::chrono::seconds>(when);
  // Starts as UTC relabelled as local time; this value stays in use if there is no zone or the
  // conversion below throws.
  date::local_seconds local{secs.time_since_epoch()};
  if (const auto* zone = local_zone()) {
    try {
      local = zone->to_local(secs);
    } catch (...) {
    }
  }
  // Splits the time into whole days for the date and the remainder since midnight for the clock
  // fields.
  auto days = std::chrono::floor<date::days>(local);
  date::year_month_day ymd{days};
  date::hh_mm_ss<std::chrono::seconds> hms{local - days};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
          unsigned(hms.minutes().count()), unsigned(hms.seconds().count())};
}

// Zero-padded from year down to second, so that sorting the names as text also sorts them by time,
// which prune() relies on. Colons are avoided in the file name.
std::string rotation_stamp(wall::time_point when) {
  auto c = civil(when);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Formats spdlog messages as the product's lines. The logger name carries the target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto line = format_line(from_spd(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                            std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  // spdlog gives each sink its own formatter and clones this one for that; the class has no state
  // to copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Counts successful rotations across sinks. write() compares it before and after logging to learn
// that the file was moved, since the sink has no other link back to it.
std::atomic<unsigned> rotations{0};

// The live log file with the product's rotation: before a write would take a non-empty file
// past the limit, keep only the newest keep-1 rotated files, move the live file aside under a
// time-stamped name (a free _N suffix on a clash) and start a new one.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(FileOptions options, std::function<wall::time_point()> clock)
      : options_(std::move(options)), clock_(std::move(clock)) {
    std::error_code ec;
    fs::create_directories(options_.dir, ec);
    open();
  }
  ~RotatingFileSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  // The base class calls this with its mutex held, which also guards file_ and size_.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // The size includes the line break. With a limit of 100, a file of 80 takes a 20-byte line,
    // but one of 90 rotates first. An empty file takes a line of any length, so an oversized line
    // cannot cause endless rotation.
    if (file_ && size_ > 0 && size_ + buf.size() > options_.max_bytes) rotate();
    if (!file_) return;
    if (std::fwrite(buf.data(), 1, buf.size(), file_) == buf.size()) size_ += buf.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  fs::path live() const { return options_.dir / (options_.stem + ".log"); }

  // Append mode keeps what an earlier run wrote, so the counter must start from the size on disk.
  // If the file cannot be opened, file_ stays null and sink_it_() drops the lines.
  void open() {
    file_ = std::fopen(live().c_str(), "ab");
    if (!file_) return;
    std::error_code ec;
    auto size = fs::file_size(live(), ec);
    size_ = ec ? 0 : size;
  }

  // Runs before the live file is renamed, so it leaves room for one more: with keep = 3 and five
  // rotated files, the three oldest go and two stay.
  void prune() {
    const std::string prefix = options_.stem + "_";
    std::vector<std::pair<std::string, fs::path>> rotated;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options_.dir, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with(prefix)) continue;
      std::string_view rest(name);
      rest.remove_prefix(prefix.size());
      // Only the time stamp is left as the sort key, so .log and .log.bak files are ordered
      // together by age.
      if (rest.ends_with(".log.bak")) rest.remove_suffix(8);
      else if (rest.ends_with(".log")) rest.remove_suffix(4);
      else continue;
      rotated.emplace_back(std::string(rest), entry.path());
    }
    std::sort(rotated.begin(), rotated.end());
    // Guards against zero, where the unsigned subtraction would wrap to a huge count.
    std::size_t keep = options_.keep > 0 ? options_.keep - 1 : 0;
    if (rotated.size() <= keep) return;
    for (std::size_t i = 0; i + keep < rotated.size(); ++i) fs::remove(rotated[i].second, ec);
  }

  void rotate() {
    std::fflush(file_);
    std::fclose(file_);
    // Cleared so that neither the destructor nor a later write can use the closed handle if
    // reopening fails.
    file_ = nullptr;
    prune();
    std::string stamp = rotation_stamp(clock_());
    fs::path target = options_.dir / (options_.stem + "_" + stamp + ".log");
    for (unsigned n = 1; fs::exists(target); ++n)
      target = options_.dir / fmt::format("{}_{}_{}.log", options_.stem, stamp, n);
    std::error_code ec;
    fs::rename(live(), target, ec);
    // Reopens even if the rename failed; logging then goes on at the end of the old live file, and
    // the rotation is not counted.
    open();
    if (!ec) rotations.fetch_add(1);
  }

  FileOptions options_;
  std::function<wall::time_point()> clock_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// Lets a line name its target: spdlog keeps the logger name in each message, so the target
// rides there and the formatter prints it.
class TargetLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;
  // Builds the message by hand to set its name and time, then calls sink_it_() directly, which
  // skips the logger's own level check. Filtering is done by enabled() before this point. The
  // message only views the caller's text, which must outlive the call.
  void log_target(std::string_view target, Level level, std::string_view text, wall::time_point when) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spd(level), spdlog::string_view_t(text.data(), text.size()));
    msg.time = when;
    sink_it_(msg);
  }
};

// The mutex guards every field. Captures are borrowed pointers: each Capture adds itself on
// construction and removes itself on destruction.
struct State {
  std::mutex mutex;
  std::shared_ptr<TargetLogger> logger;
  std::function<wall::time_point()> clock = [] { return wall::now(); };
  std::vector<std::function<void()>> rotation_callbacks;
  std::vector<Capture*> captures;
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

bool enabled(Level level, std::string_view target) {
  // The HTTP client library logs under "curl"; it is kept to info and above.
  if (target == "curl" || target.starts_with("curl::")) return level >= Level::info;
  return true;
}

std::string format_line(Level level, std::string_view target, std::string_view message, wall::time_point when) {
  auto c = civil(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, level_name(level), target, message);
}

// Builds the new logger before taking the lock, so other threads wait only for the swap. Rotation
// callbacks and captures survive a second call.
void init(const Options& options) {
  auto& s = state();
  // The file sink gets the same clock, so rotated file names follow the same time source as the
  // lines.
  auto clock = options.wall_clock ? options.wall_clock : std::function<wall::time_point()>([] { return wall::now(); });
  std::vector<spdlog::sink_ptr> sinks;
  if (options.file) sinks.push_back(std::make_shared<RotatingFileSink>(*options.file, clock));
  if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto logger = std::make_shared<TargetLogger>("corvanta", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<LineFormatter>());
  logger->set_level(spdlog::level::trace);
  // Flushes after every line, as trace is the lowest level.
  logger->flush_on(spdlog::level::trace);
  std::shared_ptr<TargetLogger> old;
  {
    std::lock_guard g(s.mutex);
    old = std::move(s.logger);
    s.logger = std::move(logger);
    s.clock = std::move(clock);
  }
  if (old) old->flush();
}

// Also drops the rotation callbacks, so they must be registered again after a later init(). The
// clock stays, and write() still serves the captures.
void shutdown() {
  auto& s = state();
  std::shared_ptr<TargetLogger> old;
  {
    std::lock_guard g(s.mutex);
    old = std::move(s.logger);
    s.rotation_callbacks.clear();
  }
  if (old) old->flush();
}

void flush() {
  auto& s = state();
  std::shared_ptr<TargetLogger> logger;
  {
    std::lock_guard g(s.mutex);
    logger = s.logger;
  }
  if (logger) logger->flush();
}

void on_rotation(std::function<void()> callback) {
  auto& s = state();
  std::lock_guard g(s.mutex);
  s.rotation_callbacks.push_back(std::move(callback));
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  auto& s = state();
  std::shared_ptr<TargetLogger> logger;
  std::function<wall::time_point()> clock;
  std::vector<Capture*> captures;
  {
    std::lock_guard g(s.mutex);
    logger = s.logger;
    clock = s.clock;
  }
  // Read once, so the file line and the captured line carry the same stamp.
  auto when = clock();
  if (logger) {
    unsigned before = rotations.load();
    logger->log_target(target, level, message, when);
    if (rotations.load() != before) {
      std::vector<std::function<void()>> callbacks;
      {
        std::lock_guard g(s.mutex);
        // Copied so that the callbacks run without the lock; one that calls write() or
        // on_rotation() would otherwise deadlock on this non-recursive mutex.
        callbacks = s.rotation_callbacks;
      }
      for (auto& cb : callbacks) cb();
    }
  }
  {
    std::lock_guard g(s.mutex);
    if (s.captures.empty()) return;
    Record rec{level, std::string(target), std::string(message), format_line(level, target, message, when)};
    // Holding the state mutex keeps each capture alive during add(), because ~Capture() needs the
    // same mutex to unregister. The lock order is state first, then capture.
    for (auto* c : s.captures) c->add(rec);
  }
}

Capture::Capture() {
  auto& s = state();
  std::lock_guard g(s.mutex);
  s.captures.push_back(this);
}

Capture::~Capture() {
  auto& s = state();
  std::lock_guard g(s.mutex);
  std::erase(s.captures, this);
}

void Capture::add(Record record) {
  {
    std::lock_guard g(mutex_);
    records_.push_back(std::move(record));
  }
  // Notifies after the lock is released, so a woken waiter need not block on it again.
  changed_.notify_all();
}

std::vector<Record> Capture::records() const {
  std::lock_guard g(mutex_);
  return records_;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_)
    if (target.empty() || r.target == target) out.push_back(r.message);
  return out;
}

// Searches the formatted line, so a needle such as "[ERROR]" or a target name matches too.
bool Capture::contains(std::string_view needle) const {
  std::lock_guard g(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& r) { return r.line.find(needle) != std::string::npos; });
}

bool Capture::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so a line captured earlier returns true at once. The
  // mutex is released during the wait, which lets add() in; the result is false if the time runs
  // out without a match.
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(records_.begin(), records_.end(),
                       [&](const Record& r) { return r.line.find(needle) != std::string::npos; });
  });
}

void Capture::clear() {
  std::lock_guard g(mutex_);
  records_.clear();
}

}  // namespace corvanta::log
