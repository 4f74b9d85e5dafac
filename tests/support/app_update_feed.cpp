/*
 * Packs a directory into a compressed tar in memory, signs it and offers it over HTTP together
 * with a JSON document that describes it. The constructor does the work in a fixed order: pack,
 * sign as the variant asks, start the server, then write the document, whose download address
 * needs the server's port. Requests are answered from the object's own strings. The document can
 * be swapped later under the mutex, while the archive and its signature stay as built.
 */
#include "support/app_update_feed.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace corvanta::testing {
namespace fs = std::filesystem;

fs::path app_update_layout() { return fs::path(CORVANTA_SOURCE_DIR) / "tests/fixtures/app-update-feed/layout"; }

// Each entry is written as a header followed by its bytes, and libarchive hands the compressed
// output to a callback that appends it to the string. The string is declared before the writer so
// that it outlives it: when an error throws, freeing the writer may still push out data.
std::string pack_layout(const fs::path& dir) {
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // It captures nothing, so it converts to the C function pointer libarchive expects; the output
  // string arrives through the data pointer given at open. Returning the full size reports that
  // everything was taken.
  auto write = [](struct archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(writer.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("cannot open the archive writer");
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
  // Directory iteration has no fixed order. Sorting makes the entry order repeatable and puts a
  // directory before what it contains.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat st {};
    // lstat describes a symbolic link itself. With stat, a link would be packed as a copy of its
    // target.
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), fs::relative(path, dir).c_str());
    archive_entry_copy_stat(entry.get(), &st);
    std::string contents;
    if (S_ISLNK(st.st_mode)) {
      archive_entry_set_symlink(entry.get(), fs::read_symlink(path).c_str());
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(writer.get()));
    if (!contents.empty() && archive_write_data(writer.get(), contents.data(), contents.size()) < 0)
      throw std::runtime_error(archive_error_string(writer.get()));
  }
  // Closing writes the end of the tar and of the gzip stream, so the string is complete only after
  // this. It is done by hand because the deleter would drop an error.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
  return out;
}

AppUpdateFeed::AppUpdateFeed(const fs::path& layout, std::string version, Variant variant, std::string host)
    : trusted_(MinisignKey::generate()), version_(std::move(version)), host_(std::move(host)) {
  const std::string archive = pack_layout(layout);
  const std::string comment = "corvanta-app " + version_ + " linux-x86_64";
  served_ = archive;
  switch (variant) {
    case Variant::good:
      signature_ = trusted_.sign(archive, comment);
      break;
    case Variant::wrong_key:
      // The signature comes from a throwaway key, while trusted_key_setting() still gives out the
      // trusted one, so checking against that key must fail.
      signature_ = MinisignKey::generate().sign(archive, comment);
      break;
    case Variant::tampered:
      signature_ = trusted_.sign(archive, comment);
      // Flipping one bit after signing keeps the length the same, so a size check cannot notice
      // the change but the signature check can.
      served_.back() = static_cast<char>(served_.back() ^ 0x01);
      break;
  }
  // The handler reads members through this, so the object has to stay in place while the server
  // runs.
  server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) {
    if (request.path() == "/releases.json") {
      std::lock_guard g(mutex_);
      return HttpResponse::text(200, document_, "application/json");
    }
    if (request.path() == "/corvanta-" + version_ + "-linux-x86_64.tar.gz")
      return HttpResponse::text(200, served_, "application/gzip");
    return HttpResponse::text(404, "not found");
  });
  nlohmann::ordered_json doc;
  doc["version"] = version_;
  doc["notes"] = "What is new in " + version_;
  doc["pub_date"] = "2026-12-01T10:00:00Z";
  // The path must match the one the handler compares with, or the download gets a 404. For version
  // 2.0.0 both are /corvanta-2.0.0-linux-x86_64.tar.gz.
  doc["platforms"]["linux-x86_64"] = {{"url", base() + "/corvanta-" + version_ + "-linux-x86_64.tar.gz"},
                                      {"signature", base64(signature_)}};
  document_ = doc.dump();
}

std::string AppUpdateFeed::trusted_key_setting() const { return base64(trusted_.public_key_file()); }

std::string AppUpdateFeed::base() const { return "http://" + host_ + ":" + std::to_string(server_->port()); }

std::string AppUpdateFeed::endpoint() const { return base() + "/releases.json"; }

void AppUpdateFeed::serve_document(std::string document) {
  std::lock_guard g(mutex_);
  document_ = std::move(document);
}

}  // namespace corvanta::testing
