// The log upload: the copy and its cut on sparse files (no 100 MiB of real data), the fallback
// to the newest rotated log, and the multipart upload to a loopback server, directly and through
// a forwarding proxy, with its answers and its time-out.
#include "jobs/log_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/forward_proxy.hpp"
#include "support/http_server.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::testing::read_text;
using corvanta::testing::write_text;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks how the log is copied for upload and how the copy is sent. The first cases write a live
// log, run the preparation or the cutting function on it and compare the copy with text built from
// numbered lines, so that a lost or repeated line shows at once. The later ones start from a ready
// copy and post it to a loopback server, then look together at the returned result, at what the
// server received and at whether the copy is still on disk.
std::string lines(int from, int count) {
  std::string out;
  for (int n = from; n < from + count; ++n) out += "line " + std::to_string(n) + "\n";
  return out;
}

// A file of `size` bytes: `head` at its start, `tail` at its end, a hole of zeros between.
void sparse_file(const fs::path& path, std::uint64_t size, const std::string& head, const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The order matters: the head is written, ftruncate then extends the file to its full size
  // without storing data, and the tail lands at size - tail.size(). The size must cover head and
  // tail together, or they would overlap.
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// The folder and the clock are declared before app_, which is constructed from both. The names in
// live() and copy() must match those the code under test uses, since prepare_log_file_upload gets
// only the application handle.
class LogUpload : public ::testing::Test {
 protected:
  fs::path live() const { return app_.paths().log / "Corvanta.log"; }
  fs::path copy() const { return app_.paths().log / "for-upload.log"; }

  testing::TempDir dir_;
  testing::VirtualClock clock_;
  testing::RecordingAppHandle app_{dir_.path(), clock_};
  log::Capture logs_;
};

// Tries both sides of the limit with the same head and tail. `first` is 17 bytes long, so at limit
// + 1 the cut is at offset 1, inside its first character, and the kept tail starts at offset 17.
TEST_F(LogUpload, ALogOfExactlyTheLimitIsCopiedWholeAndOneByteMoreIsCut) {
  // The first line begins with a two-byte character: one byte past the limit, the cut falls
  // between its two bytes.
  const std::string first = "\xc3\xa9t\xc3\xa9 first line\n";
  const std::string head = first + lines(1, 59);
  const std::string tail = "the middle of a line\n" + lines(1000, 3);
  sparse_file(live(), cut_limit_bytes, head, tail);
  auto size = prepare_log_file_upload(app_);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, cut_limit_bytes);
  EXPECT_EQ(fs::file_size(copy()), cut_limit_bytes);
  fs::remove(copy());

  sparse_file(live(), cut_limit_bytes + 1, head, tail);
  size = prepare_log_file_upload(app_);
  ASSERT_TRUE(size) << size.error().message();
  // The first 50 lines and the banner, then the last 100 MiB from its first line start: the
  // broken first line is dropped whole, so the tail begins with "line 1".
  const std::string front = first + lines(1, 49) + std::string(truncation_banner) + lines(1, 59);
  EXPECT_EQ(*size, fs::file_size(copy())) << "the answer is the copy's size";
  EXPECT_EQ(*size, first.size() + lines(1, 49).size() + truncation_banner.size() + cut_limit_bytes + 1 - first.size());
  // Only the two ends are read, since nearly 100 MiB of zeros lie between them. If the copy is too
  // short, part of a buffer stays zero and the comparison fails.
  std::string start(front.size(), '\0');
  std::string end(tail.size(), '\0');
  {
    std::ifstream in(copy(), std::ios::binary);
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
  }
  EXPECT_TRUE(start == front) << "head, banner, then the tail from line 1";
  EXPECT_TRUE(end == tail) << "the tail ends as the log ends";
  fs::remove(copy());
  fs::remove(live());
}

TEST_F(LogUpload, ACutInsideAMultiByteCharacterDropsThatLineWhole) {
  // The cut position (size - limit) falls on the second byte of "é" in the line "caf\xc3\xa9 au lait".
  std::string text = lines(1, 60);
  const std::string broken = "caf\xc3\xa9 au lait\n";
  const std::uint64_t cut = text.size() + 4;  // the byte after \xc3
  text += broken + lines(100, 40);
  ASSERT_GT(text.size(), cut + 10);
  write_text(live(), text);
  // The limit is chosen so that the cut lands at `cut`.
  auto size = process_log_file(live(), copy(), text.size() - cut);
  ASSERT_TRUE(size) << size.error().message();
  const std::string copied = read_text(copy());
  EXPECT_EQ(copied, lines(1, 50) + std::string(truncation_banner) + lines(100, 40));
}

TEST_F(LogUpload, ACutAtALineStartDropsThatLineAndAShortLogIsNotCut) {
  const std::string text = lines(1, 80);
  write_text(live(), text);
  const std::string last_ten = lines(71, 10);
  auto size = process_log_file(live(), copy(), last_ten.size());
  ASSERT_TRUE(size);
  EXPECT_EQ(read_text(copy()), lines(1, 50) + std::string(truncation_banner) + lines(72, 9));

  ASSERT_TRUE(process_log_file(live(), copy(), text.size()));
  EXPECT_EQ(read_text(copy()), text) << "exactly the limit: whole";
}

// The byte 0xff cannot occur in valid UTF-8, and the log is well over the limit of 100 bytes, so
// the cut has to read its head lines. A bad one ends the call with an error, not with a replaced
// character.
TEST_F(LogUpload, AHeadLineThatIsNotUtf8FailsTheCut) {
  write_text(live(), "bad \xff line\n" + lines(1, 100));
  auto size = process_log_file(live(), copy(), 100);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message(), "Could not read line: stream did not contain valid UTF-8");
}

// The empty log is copied first, and its zero size leads to the search for a rotated one. When
// that finds nothing the call fails, and later calls overwrite the empty copy.
TEST_F(LogUpload, AnEmptyLiveLogFallsBackToTheNewestRotatedOne) {
  write_text(live(), "");
  auto none = prepare_log_file_upload(app_);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message(),
              StartsWith("Could not find log file to upload - the expected file had 0 bytes and only found these files: "));
  EXPECT_TRUE(fs::exists(copy()) && fs::file_size(copy()) == 0) << "the empty copy stays";

  write_text(app_.paths().log / "Corvanta_2025-01-01_09-00-00.log", "older\n");
  write_text(app_.paths().log / "Corvanta_2025-01-02_08-00-00.log", "newer\n");
  EXPECT_EQ(*prepare_log_file_upload(app_), 6u);
  EXPECT_EQ(read_text(copy()), "newer\n");
  // Same second as the file before, with a counter added. '_' sorts after '.', so this file is the
  // newest by name as well as by time of writing.
  write_text(app_.paths().log / "Corvanta_2025-01-02_08-00-00_1.log", "the clash\n");
  EXPECT_EQ(*prepare_log_file_upload(app_), 10u);
  EXPECT_EQ(read_text(copy()), "the clash\n");
}

TEST_F(LogUpload, NoLiveLogIsACopyFailure) {
  auto size = prepare_log_file_upload(app_);
  ASSERT_FALSE(size);
  EXPECT_THAT(size.error().message(), StartsWith("Could not copy log file: "));
}

// ---- the upload -------------------------------------------------------------------------------

struct Part {
  std::string head;
  std::string body;
};

// The parts of a multipart/form-data body.
std::vector<Part> form_parts(const testing::HttpRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return {};
  // 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it must be
  // the last parameter and stand without quotes.
  const std::string delimiter = "--" + type.substr(at + 9);
  std::vector<Part> parts;
  std::size_t pos = request.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (request.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    // The CRLF before a delimiter belongs to the delimiter, so searching for both together keeps
    // it out of the body. A part with no delimiter after it is not returned.
    const auto next = request.body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) break;
    const std::string part = request.body.substr(pos, next - pos);
    const auto split = part.find("\r\n\r\n");
    parts.push_back({part.substr(0, split), part.substr(split + 4)});
    // Skips just the CRLF, so that pos is at a delimiter again, as the top of the loop expects.
    pos = next + 2;
  }
  return parts;
}

class LogUploadRequests : public LogUpload {
 protected:
  // Writes the copy directly, so these cases test the upload without the preparation. The base
  // class is built first, so copy() can already use app_.
  LogUploadRequests() { write_text(copy(), "the prepared copy\n"); }

  LogUploadOptions quick() const { return LogUploadOptions{{2s, 3s}, std::nullopt}; }

  orchestrator::ManagedProxyConfig proxy_;
  // The order counts: the accepted case expects key at part 0, x-amz-signature at part 2 and the
  // file after them at part 3.
  UploadFields fields_{{"key", "logs/abc.log"}, {"policy", "c2VjcmV0"}, {"x-amz-signature", "deadbeef"}};
};

TEST_F(LogUploadRequests, AnAcceptedUploadCarriesTheFieldsThenTheFileAndDeletesTheCopy) {
  testing::HttpServer server([](const testing::HttpRequest&) { return testing::HttpResponse::text(204, ""); });
  auto uploaded = upload_log_file(app_, proxy_, server.url("/bucket?X-Amz-Credential=secret-cred"), fields_, quick());
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_FALSE(fs::exists(copy()));

  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/bucket?X-Amz-Credential=secret-cred");
  const auto parts = form_parts(request);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].head, "Content-Disposition: form-data; name=\"key\"");
  EXPECT_EQ(parts[0].body, "logs/abc.log");
  EXPECT_THAT(parts[2].head, HasSubstr("name=\"x-amz-signature\""));
  EXPECT_EQ(parts[3].head, "Content-Disposition: form-data; name=\"file\"\r\nContent-Type: text/plain")
      << "the file last, text/plain, no file name";
  EXPECT_EQ(parts[3].body, "the prepared copy\n");

  EXPECT_THAT(logs_.messages(log_upload_log_target),
              Contains("Going to upload log file to " + server.url("/bucket") + " with fields: key,policy,x-amz-signature"));
  EXPECT_THAT(logs_.messages(log_upload_log_target), Contains("Log upload finished with code 204 No Content, removing uploaded file"));
  // Searches the captured messages of every target for the query's credential and for the values
  // of the policy and signature fields. Field names may be logged.
  for (const auto& line : logs_.messages())
    for (const char* secret : {"secret-cred", "c2VjcmV0", "deadbeef"}) EXPECT_THAT(line, Not(HasSubstr(secret)));
}

TEST_F(LogUploadRequests, ARefusedUploadKeepsTheCopyAndLogsTheServersAnswer) {
  testing::HttpServer server([](const testing::HttpRequest&) {
    return testing::HttpResponse::text(403, "<Error>AccessDenied</Error>", "application/xml");
  });
  auto uploaded = upload_log_file(app_, proxy_, server.url("/bucket"), fields_, quick());
  ASSERT_FALSE(uploaded);
  // The server's body goes to the log only; the returned error holds just the status.
  EXPECT_EQ(uploaded.error().message(), "Log upload failed with code 403 Forbidden");
  EXPECT_TRUE(fs::exists(copy()));
  EXPECT_THAT(logs_.messages(log_upload_log_target),
              Contains("Log upload failed with code 403 Forbidden: <Error>AccessDenied</Error>"));
}

TEST_F(LogUploadRequests, UploadsGoThroughTheUsersProxy) {
  for (const int status : {204, 403}) {
    // The 204 pass deletes the copy, so each pass writes its own.
    write_text(copy(), "the prepared copy\n");
    testing::HttpServer server([status](const testing::HttpRequest&) { return testing::HttpResponse::text(status, ""); });
    // The .test domain is reserved and has no public addresses, so the name leads to the loopback
    // server only through the proxy's host table. Server and proxy are new in each pass, which
    // starts their counts at zero.
    testing::ForwardProxy proxy(testing::ForwardProxy::Options{.hosts = {{"uploads.test", "127.0.0.1"}}});
    proxy_.set(orchestrator::ProxyConfig{std::nullopt, std::nullopt, proxy.url(), std::nullopt});
    const std::string url = "http://uploads.test:" + std::to_string(server.port()) + "/bucket?sig=1";
    auto uploaded = upload_log_file(app_, proxy_, url, fields_, quick());
    ASSERT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(proxy.seen()[0].target, url);
    EXPECT_TRUE(proxy.seen()[0].forwarded);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(form_parts(server.requests()[0]).back().body, "the prepared copy\n");
    if (status == 204) {
      EXPECT_TRUE(uploaded) << uploaded.error().message();
      EXPECT_FALSE(fs::exists(copy())) << "deleted after the 2xx";
    } else {
      EXPECT_EQ(uploaded.error().message(), "Log upload failed with code 403 Forbidden");
      EXPECT_TRUE(fs::exists(copy())) << "kept after a refusal";
    }
  }
}

// The first pass waits on the server, the second on the proxy. Both must end in an error with the
// same prefix, and the copy must stay on disk.
TEST_F(LogUploadRequests, ASilentServerOrProxyTimesOut) {
  testing::HttpServer server([](const testing::HttpRequest&) { return testing::HttpResponse::hang(); });
  testing::ForwardProxy silent_proxy(testing::ForwardProxy::Options{.swallow = true});
  for (const bool through_proxy : {false, true}) {
    proxy_.set(through_proxy ? orchestrator::ProxyConfig{std::nullopt, std::nullopt, silent_proxy.url(), std::nullopt}
                             : orchestrator::ProxyConfig{});
    const std::string url = through_proxy ? "http://uploads.test/bucket" : server.url("/bucket");
    auto uploaded = upload_log_file(app_, proxy_, url, fields_, LogUploadOptions{{1s, 1500ms}, std::nullopt});
    ASSERT_FALSE(uploaded) << (through_proxy ? "proxy" : "server");
    EXPECT_THAT(uploaded.error().message(), StartsWith("Could not upload log file: "));
    EXPECT_THAT(uploaded.error().message(), HasSubstr("timed out"));
    EXPECT_TRUE(fs::exists(copy()));
  }
  // Only the second pass uses the proxy, and it connects once: a time-out is not retried.
  EXPECT_EQ(silent_proxy.connections(), 1u);
  server.stop();
  silent_proxy.stop();
}

TEST_F(LogUploadRequests, WithoutAPreparedCopyNothingIsSent) {
  fs::remove(copy());
  testing::HttpServer server([](const testing::HttpRequest&) { return testing::HttpResponse::text(204, ""); });
  auto uploaded = upload_log_file(app_, proxy_, server.url("/bucket"), fields_, quick());
  ASSERT_FALSE(uploaded);
  EXPECT_THAT(uploaded.error().message(), StartsWith("Could not get log file metadata: "));
  // The missing copy is noticed before a request goes out, so the server sees nothing.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LoggableUrl, DropsTheQueryTheFragmentAndCredentials) {
  EXPECT_EQ(loggable_url("https://bucket.test/logs?X-Amz-Signature=abc#frag"), "https://bucket.test/logs");
  // A fragment without a query must be cut too; looking only for '?' would leave it in.
  EXPECT_EQ(loggable_url("https://bucket.test/logs#frag"), "https://bucket.test/logs");
  EXPECT_THAT(loggable_url("https://user:pw@bucket.test/logs"), Not(HasSubstr("pw")));
}

}  // namespace
}  // namespace corvanta::jobs
