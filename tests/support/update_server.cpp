/*
 * Serves files held in memory over HTTPS, with a certificate issued by a CA of its own whose
 * certificate is written to a file for clients. Each request takes the next scripted step for its
 * path, if there is one, and otherwise gets the usual answer with entity tags and byte ranges. One
 * mutex guards files, scripts and the range switch, so a test can change them while requests come
 * in.
 */
#include "support/update_server.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

// The quoted tag is the hash in 16 hex digits, a dash and the size in hex, so a body of 255 bytes
// ends in "-ff". std::hash may differ between runs and libraries; tests should ask etag() for the
// value.
std::string etag_of(const std::string& body) {
  return fmt::format("\"{:016x}-{:x}\"", std::hash<std::string>{}(body), body.size());
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Range {
  std::size_t first = 0;
  std::optional<std::size_t> last;
};

// A single range "bytes=N-" or "bytes=N-M"; nothing for anything else (which is then ignored).
std::optional<Range> parse_range(std::string_view value) {
  constexpr std::string_view prefix = "bytes=";
  if (!value.starts_with(prefix)) return std::nullopt;
  value.remove_prefix(prefix.size());
  auto dash = value.find('-');
  // A dash at the start is a suffix range ("bytes=-500") and a comma means several ranges; both
  // are declined.
  if (dash == std::string_view::npos || dash == 0 || value.find(',') != std::string_view::npos) return std::nullopt;
  Range range;
  auto first = value.substr(0, dash);
  if (std::from_chars(first.data(), first.data() + first.size(), range.first).ec != std::errc{}) return std::nullopt;
  auto last = value.substr(dash + 1);
  if (!last.empty()) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
    // The end check refuses trailing characters, as in "10-20x", and the comparison refuses a
    // backward range such as "10-5".
    if (ec != std::errc{} || end != last.data() + last.size() || n < range.first) return std::nullopt;
    range.last = n;
  }
  return range;
}

}  // namespace

UpdateServer::Step UpdateServer::Step::answer(int status) { return {.kind = Kind::status, .status = status}; }
UpdateServer::Step UpdateServer::Step::serve() { return {}; }
UpdateServer::Step UpdateServer::Step::cut(std::size_t bytes) { return {.kind = Kind::cut, .bytes = bytes}; }
UpdateServer::Step UpdateServer::Step::unsized() { return {.kind = Kind::unsized}; }
UpdateServer::Step UpdateServer::Step::whole() { return {.kind = Kind::whole}; }
UpdateServer::Step UpdateServer::Step::drop() { return {.kind = Kind::drop}; }
UpdateServer::Step UpdateServer::Step::hang() { return {.kind = Kind::hang}; }
UpdateServer::Step UpdateServer::Step::respond(HttpResponse response) {
  return {.kind = Kind::respond, .response = std::move(response)};
}

// ca_file_ is built from dir_, so dir_ has to be declared before it in the class.
UpdateServer::UpdateServer() : ca_file_(dir_ / "update-server-ca.pem") {
  ca_.write_cert(ca_file_);
  HttpServer::Options options;
  options.tls = ca_.issue({"127.0.0.1", "localhost"});
  server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return handle(request); },
                                         std::move(options));
}

// Stopped while the mutex and maps that handle uses still exist; members are destroyed only after
// this body.
UpdateServer::~UpdateServer() { server_->stop(); }

std::string UpdateServer::url(std::string_view path) const { return server_->url(path); }

void UpdateServer::put(std::string path, std::string body) {
  File file;
  // Must come before the move below, which leaves body without its text.
  file.etag = etag_of(body);
  // Shared and constant, so handle copies a File under the lock without copying its bytes, and an
  // answer under way keeps its body when the path is replaced or removed.
  file.body = std::make_shared<const std::string>(std::move(body));
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(file);
}

void UpdateServer::put_file(std::string path, const fs::path& file) { put(std::move(path), read_all(file)); }

// Files are added one by one, each under its own lock, so a request meanwhile can meet half a
// tree. With prefix "v1", the file a/b.txt is served as "v1/a/b.txt".
void UpdateServer::put_tree(std::string_view prefix, const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    put(fmt::format("{}/{}", prefix, entry.path().lexically_relative(folder).generic_string()), read_all(entry.path()));
  }
}

void UpdateServer::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

// An unknown path answers an empty string, which no stored file has as its tag.
std::string UpdateServer::etag(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = files_.find(path);
  return found == files_.end() ? std::string() : found->second.etag;
}

void UpdateServer::script(const std::string& path, std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[path];
  // Appended to steps still waiting, so repeated calls for one path add up.
  for (auto& step : steps) queue.push_back(std::move(step));
}

void UpdateServer::honour_ranges(bool on) {
  std::lock_guard lock(mutex_);
  ranges_ = on;
}

std::vector<HttpRequest> UpdateServer::requests_for(std::string_view path) const {
  std::vector<HttpRequest> out;
  for (auto& request : server_->requests())
    if (request.path() == path) out.push_back(std::move(request));
  return out;
}

HttpResponse UpdateServer::usual(const HttpRequest& request, const File* file, bool ranges) const {
  if (!file) return HttpResponse::text(404, "no such file");
  HttpResponse response;
  response.headers.emplace_back("ETag", file->etag);
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  // Comes before the range, so a matching tag answers 304 even to a range request. The header must
  // equal the tag exactly; a list of tags or "*" does not match.
  if (auto match = request.header("If-None-Match"); match && *match == file->etag) {
    response.status = 304;
    return response;
  }
  const auto& body = *file->body;
  // A range that is switched off, absent or not understood leads to the whole body.
  auto range = ranges ? request.header("Range").and_then(parse_range) : std::nullopt;
  if (!range) {
    response.body = body;
    return response;
  }
  // Also catches every range on an empty body, which keeps size() - 1 below from wrapping around.
  if (range->first >= body.size()) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", body.size()));
    return response;
  }
  // Clamped to the body: for 100 bytes, "bytes=90-200" gives last = 99, ten bytes and "bytes
  // 90-99/100".
  const std::size_t last = std::min(range->last.value_or(body.size() - 1), body.size() - 1);
  response.status = 206;
  response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first, last, body.size()));
  response.body = body.substr(range->first, last - range->first + 1);
  return response;
}

HttpResponse UpdateServer::handle(const HttpRequest& request) {
  std::optional<Step> step;
  std::optional<File> file;
  bool ranges = true;
  {
    // The lock covers only taking the step and copying the file entry; the answer is built from
    // these copies without it.
    std::lock_guard lock(mutex_);
    const auto path = request.path();
    if (auto script = scripts_.find(path); script != scripts_.end() && !script->second.empty()) {
      // A step is used up by one request, whether or not the path has a file.
      step = std::move(script->second.front());
      script->second.pop_front();
    }
    if (auto found = files_.find(path); found != files_.end()) file = found->second;
    ranges = ranges_;
  }
  const File* served = file ? &*file : nullptr;
  if (!step) return usual(request, served, ranges);
  switch (step->kind) {
    case Step::Kind::status: return HttpResponse::text(step->status, fmt::format("scripted answer {}", step->status));
    case Step::Kind::serve: return usual(request, served, ranges);
    // Ignores the Range header for this one answer, whatever honour_ranges was set to.
    case Step::Kind::whole: return usual(request, served, false);
    case Step::Kind::cut: {
      auto response = usual(request, served, ranges);
      // The usual answer is built first and only marked, so its headers still describe the full
      // content that is then cut short.
      response.cut_after = step->bytes;
      return response;
    }
    case Step::Kind::unsized: {
      auto response = usual(request, served, ranges);
      response.close_delimited = true;
      return response;
    }
    case Step::Kind::drop: return HttpResponse::drop();
    case Step::Kind::hang: return HttpResponse::hang();
    case Step::Kind::respond: return step->response;
  }
  return usual(request, served, ranges);
}

}  // namespace corvanta::testing
