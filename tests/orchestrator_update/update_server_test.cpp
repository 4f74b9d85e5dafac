// The test update server as the update roads meet it, through the program's own HTTP client over
// HTTPS: ranges, ETags, scripted answers, bodies cut short or without a length, the request log.
#include "support/update_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http_client.hpp"

namespace corvanta::testing {
namespace {

using Step = UpdateServer::Step;

// Each test starts with a fresh server that holds one object of ten digits, so the byte at offset
// n is the digit n and a slice can be checked by eye. Requests pass through http::send with the
// server's own CA file. State builds up within a test: put replaces the content and its ETag,
// scripted steps are used up one per request, and the request log keeps growing, so the order of
// the requests matters.
class UpdateServerTest : public ::testing::Test {
 protected:
  UpdateServerTest() { server.put("/objects/a.zst", "0123456789"); }

  // An HTTP status such as 404 or 500 still comes back as a response; the error side is for
  // transfers that failed, such as a dropped connection.
  Result<http::Response, http::Error> get(const std::string& path, http::Headers headers = {}) const {
    http::Request request;
    request.url = server.url(path);
    request.headers = std::move(headers);
    request.ca_file = server.ca_file();
    return http::send(request);
  }

  UpdateServer server;
};

TEST_F(UpdateServerTest, FilesRangesAndETags) {
  auto whole = get("/objects/a.zst");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->header("ETag"), server.etag("/objects/a.zst"));

  // Both ends of a range are inclusive. An end past the last byte is clipped, so 8-100 gives bytes
  // 8 and 9, while a start at 10 lies outside the ten bytes and gets 416 with the size alone.
  const std::tuple<std::string, long, std::string, std::string> cases[] = {
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=2-3", 206, "23", "bytes 2-3/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: ignored
  };
  for (const auto& [range, status, body, content_range] : cases) {
    SCOPED_TRACE(range);
    auto answer = get("/objects/a.zst", {{"Range", range}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, body);
    EXPECT_EQ(answer->header("Content-Range").value_or(""), content_range);
  }

  auto unchanged = get("/objects/a.zst", {{"If-None-Match", server.etag("/objects/a.zst")}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");
  server.put("/objects/a.zst", "changed");
  // The tag comes from the first answer, as the content behind the path has just been replaced.
  auto changed = get("/objects/a.zst", {{"If-None-Match", whole->header("ETag").value()}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200) << "a new content has a new ETag";

  server.honour_ranges(false);
  // The content is now "changed", seven bytes, so a range from 4 could be met; the 200 is due to
  // the switch.
  EXPECT_EQ(get("/objects/a.zst", {{"Range", "bytes=4-"}})->status, 200);
  EXPECT_EQ(get("/missing")->status, 404);
}

TEST_F(UpdateServerTest, ScriptedAnswersComeFirstThenTheFile) {
  // One step answers one request, in this order, so a request added between the ones below shifts
  // all later expectations.
  server.script("/objects/a.zst", {Step::answer(500), Step::cut(4), Step::drop(), Step::unsized(), Step::whole(),
                                   Step::respond(HttpResponse::text(206, "no range was asked"))});
  auto first = get("/objects/a.zst");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);

  std::string received;
  http::Request cut;
  cut.url = server.url("/objects/a.zst");
  cut.ca_file = server.ca_file();
  // A failed transfer yields an error in place of a response, so the chunks are gathered here to
  // see what arrived.
  cut.on_chunk = [&](std::string_view chunk) {
    received += chunk;
    return true;
  };
  auto broken = http::send(cut);
  EXPECT_FALSE(broken) << "a body shorter than its length is a transfer error";
  EXPECT_EQ(received, "0123") << "the bytes before the cut arrive";

  EXPECT_FALSE(get("/objects/a.zst")) << "dropped";
  auto unsized = get("/objects/a.zst");
  ASSERT_TRUE(unsized) << unsized.error().message();
  EXPECT_EQ(unsized->body, "0123456789");
  EXPECT_FALSE(unsized->header("Content-Length"));
  EXPECT_EQ(get("/objects/a.zst", {{"Range", "bytes=4-"}})->status, 200) << "whole";
  EXPECT_EQ(get("/objects/a.zst")->status, 206) << "the exact answer";
  EXPECT_EQ(get("/objects/a.zst")->status, 200) << "the script is used up";

  // Scripted requests count too, even the cut and the dropped one: six steps and one plain answer.
  EXPECT_EQ(server.count("/objects/a.zst"), 7u);
  // Index 4, counted from zero, is the fifth request, the one that met the whole step.
  EXPECT_EQ(server.requests_for("/objects/a.zst")[4].header("Range"), "bytes=4-");
}

}  // namespace
}  // namespace corvanta::testing
