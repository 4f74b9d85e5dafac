// The asset path look-up: whatever path the window asks for, the answer is one of the table's own
// files with its exact bytes, and only a file the path names (itself, with ".html", its
// "index.html") or the start page; nothing else is reachable, however the path is written.
#include <map>
#include <string>

#include "fuzz_check.hpp"
#include "base/utf8.hpp"
#include "shell/asset_table.hpp"

using namespace corvanta::shell;

namespace {

const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> f = {
      {"/index.html", "<!doctype html><p>start</p>"},
      {"/assets/app.js", "console.log(1)"},
      {"/assets/style.css", "p{}"},
      {"/settings.html", "<p>settings</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/a b/%.txt", "odd name"},
  };
  return f;
}

const AssetTable& table() {
  static const OwnedAssetTable owned(std::vector<std::pair<std::string, std::string>>(files().begin(), files().end()));
  return owned.table();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url_path = corvanta::fuzz::text_of(data, size);
  auto response = serve_asset(table(), url_path, "corvanta://localhost");
  FUZZ_CHECK(response.status == 200, "the start page is always there to answer");
  auto file = files().find(response.key);
  FUZZ_CHECK(file != files().end(), "only the table's own files are served");
  if (response.key.ends_with(".html")) FUZZ_CHECK(response.body == corvanta::utf8_lossy(file->second), "a page's exact text");
  else FUZZ_CHECK(response.body == file->second, "a file's exact bytes");

  // The path as the look-up reads it, and the only keys it may reach.
  std::string_view raw = url_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  bool named = response.key == "/" + path || response.key == "/" + path + ".html" ||
               response.key == "/" + path + "/index.html" || response.key == "/index.html";
  FUZZ_CHECK(named, "a file is reached only by its own name");
  if (files().count("/" + path)) FUZZ_CHECK(response.key == "/" + path, "a path naming a file gets that file");
  return 0;
}
