// The update server for tests: HTTPS on the loopback interface with a certificate authority of
// its own, files by path, and per path a script of answers to give before the file (statuses,
// bodies cut after N bytes, dropped or hanging connections, answers without a length). Files
// are served with an ETag (If-None-Match gives 304) and honour single byte ranges ("bytes=N-",
// "bytes=N-M": 206, or 416 when N lies past the end). Every request is recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {

class UpdateServer {
 public:
  // One scripted answer; each request to the path takes the next one, and once the script is
  // used up the path answers as usual (the file, or 404).
  struct Step {
    enum class Kind { status, serve, cut, unsized, whole, drop, hang, respond };
    Kind kind = Kind::serve;
    int status = 200;
    std::size_t bytes = 0;
    HttpResponse response;

    // That status with a short text body.
    static Step answer(int status);
    // The usual answer.
    static Step serve();
    // The usual answer (a range honoured) whose body breaks off after this many bytes.
    static Step cut(std::size_t bytes);
    // The usual answer without Content-Length, its body ended by closing the connection.
    static Step unsized();
    // The whole file with 200, whatever range was asked for.
    static Step whole();
    static Step drop();
    static Step hang();
    // Exactly this answer.
    static Step respond(HttpResponse response);
  };

  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // The CA bundle a client must trust to reach the server.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // "https://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "") const;

  void put(std::string path, std::string body);
  // The file's content as it is now.
  void put_file(std::string path, const std::filesystem::path& file);
  // Every regular file below `folder` at `prefix` + "/" + its relative path.
  void put_tree(std::string_view prefix, const std::filesystem::path& folder);
  void remove(const std::string& path);
  // The ETag the path is served with (a quoted text).
  std::string etag(const std::string& path) const;

  // Appends answers to the path's script.
  void script(const std::string& path, std::vector<Step> steps);
  // With ranges off, every GET of a file answers 200 with all of it.
  void honour_ranges(bool on);

  std::vector<HttpRequest> requests() const { return server_->requests(); }
  std::vector<HttpRequest> requests_for(std::string_view path) const;
  std::size_t count(std::string_view path) const { return requests_for(path).size(); }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_->wait_for_requests(n, timeout);
  }

  void stop() { server_->stop(); }

 private:
  struct File {
    std::shared_ptr<const std::string> body;
    std::string etag;
  };
  HttpResponse handle(const HttpRequest& request);
  HttpResponse usual(const HttpRequest& request, const File* file, bool ranges) const;

  TempDir dir_;
  TestCertificateAuthority ca_;
  std::filesystem::path ca_file_;
  mutable std::mutex mutex_;
  std::map<std::string, File, std::less<>> files_;
  std::map<std::string, std::deque<Step>, std::less<>> scripts_;
  bool ranges_ = true;
  std::unique_ptr<HttpServer> server_;  // last: it stops before the rest goes
};

}  // namespace corvanta::testing
