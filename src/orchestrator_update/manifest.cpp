/*
 * Obtains a manifest over the network or from the copy beside an install, and turns it into
 * checked structures. fetch_manifest runs the whole chain: download, signature check,
 * decompression, parsing, then the rules in Manifest::validate, and the first failure ends it.
 * Parsing checks only that keys exist and have the right types; what the values may be is left to
 * validate, which the stored copy does not pass through. The small readers at the top carry the
 * place of each value along, so an error can name the exact key.
 */
#include "orchestrator_update/manifest.hpp"

#include <zstd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "orchestrator_update/signature.hpp"
#include "orchestrator_update/strict_json.hpp"
#include "orchestrator_update/update_client.hpp"
#include "orchestrator_update/update_path.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view T = manifest_log_target;
constexpr std::string_view manifest_comment_prefix = "corvanta-orchestrator-manifest";

// --- reading ---------------------------------------------------------------------------------

// The place of a value in the document, for error texts: "files[2].sha256".
std::string place(std::string_view where, std::string_view key) {
  // Top-level keys come with an empty place and stand alone, without a leading dot.
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// The pointer leads into the parsed document and is valid only as long as that document lives.
// Callers check that the value is an object first; otherwise the error would speak of a missing
// key.
Result<const json*> member(const json& object, std::string_view where, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return failf("missing key `{}`", place(where, key));
  return &*found;
}

Result<std::string> text_at(const json& object, std::string_view where, std::string_view key) {
  const json* value = CORVANTA_TRY(member(object, where, key));
  if (!value->is_string()) return failf("`{}` is not a text", place(where, key));
  return value->get<std::string>();
}

// Only a non-negative whole number passes: -1, 1.0 and "1" are all refused. The limit serves
// fields narrower than 64 bits, so 4294967296 fails when max is UINT32_MAX.
Result<std::uint64_t> unsigned_at(const json& object, std::string_view where, std::string_view key,
                                  std::uint64_t max = UINT64_MAX) {
  const json* value = CORVANTA_TRY(member(object, where, key));
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max)
    return failf("`{}` is not an unsigned {}-bit integer", place(where, key), max == UINT64_MAX ? 64 : 32);
  return value->get<std::uint64_t>();
}

Result<const json*> array_at(const json& object, std::string_view where, std::string_view key) {
  const json* value = CORVANTA_TRY(member(object, where, key));
  if (!value->is_array()) return failf("`{}` is not an array", place(where, key));
  return value;
}

Status require_object(const json& value, std::string_view where) {
  if (!value.is_object()) return failf("`{}` is not an object", where);
  return {};
}

// Checks shape only. A path that leaves the folder or a malformed hash still parses and is caught
// by validate.
Result<ManifestFile> read_file_record(const json& value, const std::string& where) {
  CORVANTA_TRY_VOID(require_object(value, where));
  ManifestFile file;
  file.path = CORVANTA_TRY(text_at(value, where, "path"));
  file.size = CORVANTA_TRY(unsigned_at(value, where, "size"));
  file.sha256 = CORVANTA_TRY(text_at(value, where, "sha256"));
  file.object = CORVANTA_TRY(text_at(value, where, "object"));
  return file;
}

Result<ManifestObject> read_object_record(const json& value, const std::string& where) {
  CORVANTA_TRY_VOID(require_object(value, where));
  ManifestObject object;
  object.key = CORVANTA_TRY(text_at(value, where, "key"));
  auto kind = CORVANTA_TRY(text_at(value, where, "kind"));
  // An unknown kind is refused rather than given a default, because the two kinds are unpacked in
  // different ways.
  if (kind == "file") object.kind = ObjectKind::File;
  else if (kind == "chunk") object.kind = ObjectKind::Chunk;
  else return failf("`{}` is neither `file` nor `chunk`", place(where, "kind"));
  object.size = CORVANTA_TRY(unsigned_at(value, where, "size"));
  return object;
}

Result<ManifestArchive> read_archive_record(const json& value, const std::string& where) {
  CORVANTA_TRY_VOID(require_object(value, where));
  ManifestArchive archive;
  archive.name = CORVANTA_TRY(text_at(value, where, "name"));
  archive.sha256 = CORVANTA_TRY(text_at(value, where, "sha256"));
  archive.size = CORVANTA_TRY(unsigned_at(value, where, "size"));
  return archive;
}

// --- rules -----------------------------------------------------------------------------------

bool is_hex64(std::string_view text) {
  // A SHA-256 digest is 32 bytes, two digits each, so any length but 64 is wrong.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// --- downloading -----------------------------------------------------------------------------

asio::awaitable<Result<std::string>> fetch_once(const UpdateClient& client, const std::string& url) {
  auto answer = co_await client.get(url);
  if (!answer) co_return fail(answer.error().message());
  // Client and server errors become failures here, since an answer with such a status still
  // arrives as a successful request; without this the error page would be taken for the manifest.
  // Other statuses pass their body on.
  if (answer->status >= 400 && answer->status <= 599) co_return failf("HTTP status {}", answer->status_text());
  co_return std::move(answer->body);
}

asio::awaitable<Result<std::string>> fetch_with_retry(const UpdateClient& client, std::string url) {
  // The lambda holds references, which stay valid because url is a by-value parameter kept in this
  // coroutine's frame until the awaited retries end. The client must be kept alive by the caller.
  auto attempt = [&client, &url]() { return fetch_once(client, url); };
  auto quiet = [](Clock::steady::duration, const Error&) {};  // manifest retries are not logged
  auto body = co_await with_retries(client.clock(), manifest_retry_policy, std::move(attempt), std::move(quiet));
  // The address goes in front so the message tells whether the manifest or its signature could not
  // be fetched.
  if (!body) co_return failf("{}: {}", url, body.error().message());
  co_return std::move(*body);
}

Result<std::string> decompress(std::string_view compressed) {
  // Without this test neither loop would run for empty input and it would pass as an empty
  // document.
  if (compressed.empty()) return fail("empty input");
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) return fail("out of memory");
  std::string out;
  std::string buffer(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  // The decoder's last answer: 0 when a frame is fully decoded and flushed, otherwise a hint that
  // more is to come.
  std::size_t last = 0;
  // The output buffer is reused on each pass and only the part filled is appended. Frames placed
  // one after another are decoded in turn and joined.
  while (in.pos < in.size) {
    ZSTD_outBuffer piece{buffer.data(), buffer.size(), 0};
    last = ZSTD_decompressStream(context.get(), &piece, &in);
    if (ZSTD_isError(last)) return fail(ZSTD_getErrorName(last));
    out.append(buffer.data(), piece.pos);
  }
  // Flush what the decoder still holds for a frame whose input is all read.
  while (last != 0) {
    ZSTD_outBuffer piece{buffer.data(), buffer.size(), 0};
    last = ZSTD_decompressStream(context.get(), &piece, &in);
    if (ZSTD_isError(last)) return fail(ZSTD_getErrorName(last));
    out.append(buffer.data(), piece.pos);
    // All input is used up, so a call that yields nothing and still wants more means the data was
    // cut off. Without this check the loop would never end on a truncated file.
    if (piece.pos == 0 && last != 0) return fail("incomplete frame");
  }
  return out;
}

}  // namespace

// These spellings must match the ones read_object_record accepts, or a written manifest could not
// be read back.
std::string_view object_kind_name(ObjectKind kind) { return kind == ObjectKind::File ? "file" : "chunk"; }

std::string UpdateError::message() const {
  return fmt::format("{}{}",
                     kind_ == Kind::ManifestRejected ? "orchestrator update manifest rejected: "
                                                     : "per-file update failed: ",
                     detail_);
}

Result<Manifest> parse_manifest(std::string_view text) {
  // The document has to stay alive to the end of the function, since the array and archive
  // pointers below lead into it.
  const json document = CORVANTA_TRY(parse_strict_json(text));
  if (!document.is_object()) return fail("the manifest is not a JSON object");
  Manifest manifest;
  // The cast loses nothing, because the reader has already refused values above UINT32_MAX.
  manifest.schema_version = static_cast<std::uint32_t>(CORVANTA_TRY(unsigned_at(document, "", "schema_version", UINT32_MAX)));
  manifest.version = CORVANTA_TRY(text_at(document, "", "version"));
  manifest.build = CORVANTA_TRY(text_at(document, "", "build"));
  manifest.executable = CORVANTA_TRY(text_at(document, "", "executable"));
  const json* files = CORVANTA_TRY(array_at(document, "", "files"));
  // The index goes into the place text, so a fault in the third record is reported under files[2].
  for (std::size_t i = 0; i < files->size(); ++i)
    manifest.files.push_back(CORVANTA_TRY(read_file_record((*files)[i], fmt::format("files[{}]", i))));
  const json* objects = CORVANTA_TRY(array_at(document, "", "objects"));
  for (std::size_t i = 0; i < objects->size(); ++i)
    manifest.objects.push_back(CORVANTA_TRY(read_object_record((*objects)[i], fmt::format("objects[{}]", i))));
  const json* archive = CORVANTA_TRY(member(document, "", "archive"));
  manifest.archive = CORVANTA_TRY(read_archive_record(*archive, "archive"));
  return manifest;
}

Result<std::string> manifest_to_json(const Manifest& manifest) {
  // The ordered type writes keys as assigned here; plain json would sort them by name.
  ordered_json document;
  document["schema_version"] = manifest.schema_version;
  document["version"] = manifest.version;
  document["build"] = manifest.build;
  document["executable"] = manifest.executable;
  // Creating the array explicitly makes an empty list come out as [], which the reader accepts; an
  // untouched value would be null and be refused.
  document["files"] = ordered_json::array();
  for (const auto& file : manifest.files) {
    ordered_json record;
    record["path"] = file.path;
    record["size"] = file.size;
    record["sha256"] = file.sha256;
    record["object"] = file.object;
    document["files"].push_back(std::move(record));
  }
  document["objects"] = ordered_json::array();
  for (const auto& object : manifest.objects) {
    ordered_json record;
    record["key"] = object.key;
    record["kind"] = object_kind_name(object.kind);
    record["size"] = object.size;
    document["objects"].push_back(std::move(record));
  }
  ordered_json archive;
  archive["name"] = manifest.archive.name;
  archive["sha256"] = manifest.archive.sha256;
  archive["size"] = manifest.archive.size;
  document["archive"] = std::move(archive);
  // dump throws on text that is not UTF-8; the exception is turned into an error so callers deal
  // with results only.
  try {
    return document.dump();
  } catch (const ordered_json::exception& e) {
    return fail(e.what());
  }
}

// Object keys are collected before the files are looked at, because each file must refer to one of
// them. The reverse is not required: an object that no file uses is accepted.
Status Manifest::validate(std::string_view expected_version, std::string_view expected_build, TargetOs os) const {
  if (schema_version != 1) return failf("unsupported schema version {}", schema_version);
  // A correctly signed manifest of another version or build must not be installed under the name
  // of the one asked for.
  if (version != expected_version || build != expected_build)
    return failf("manifest is for {} {}, expected {} {}", version, build, expected_version, expected_build);

  // The views point into the objects' own keys, which do not change during the check. The path set
  // below owns its strings, because normalised paths are temporaries.
  std::unordered_set<std::string_view> keys;
  for (const auto& object : objects)
    if (!is_hex64(object.key) || !keys.insert(object.key).second) return fail("invalid object keys");

  // Unpacking writes a file at its normalised path, so "a/b" and "a//b" are one file: a second
  // write would truncate the first (or a file hard-linked from the install in use).
  std::unordered_set<std::string> paths;
  for (const auto& file : files) {
    // The set holds normalised paths, so on Windows "a\b" and "a/b" count as duplicates, while the
    // error quotes the path as the manifest gives it.
    auto normal = normalise_update_path(file.path, os);
    if (!normal || !paths.insert(std::move(*normal)).second)
      return failf("invalid or duplicate path {}", quoted_text(file.path));
    if (!is_hex64(file.sha256) || !keys.contains(file.object))
      return failf("invalid hash or object for {}", quoted_text(file.path));
  }

  // The comparison is on the exact text, not the normalised path: an executable "bin//tool" does
  // not match a file listed as "bin/tool".
  const bool listed =
      std::any_of(files.begin(), files.end(), [&](const ManifestFile& file) { return file.path == executable; });
  if (!listed) return failf("executable {} is not listed", quoted_text(executable));

  if (!is_hex64(archive.sha256)) return fail("invalid archive hash");
  return {};
}

// Putting version and build into the signed comment ties a signature to one release, so the same
// text must be used when signing.
std::string manifest_signature_comment(std::string_view version, std::string_view build) {
  return fmt::format("{} {} {}", manifest_comment_prefix, version, build);
}

asio::awaitable<Result<Manifest, UpdateError>> fetch_manifest(const UpdateClient& client, std::string url,
                                                              std::vector<std::string> trusted_keys,
                                                              std::string version, std::string build,
                                                              TargetOs os) {
  // Wraps each step's text in the one error kind this function returns.
  auto rejected = [](std::string detail) { return std::unexpected(UpdateError::manifest_rejected(std::move(detail))); };

  // The address is passed as a copy, so it is still whole when the signature's address is made
  // from it.
  auto compressed = co_await fetch_with_retry(client, url);
  if (!compressed) co_return rejected(compressed.error().message());
  auto signature = co_await fetch_with_retry(client, url + ".minisig");
  if (!signature) co_return rejected(signature.error().message());
  if (!os::is_valid_utf8(*signature)) co_return rejected("unreadable signature: stream did not contain valid UTF-8");

  // The signature covers the compressed bytes, so it is checked before the decoder or the parser
  // touches them. Moving this step later would let unverified data reach both.
  auto verified = verify_signature(*compressed, *signature, trusted_keys, manifest_signature_comment(version, build));
  if (!verified) co_return rejected(verified.error().message());

  auto text = decompress(*compressed);
  if (!text) co_return rejected(fmt::format("decompress: {}", text.error().message()));
  auto manifest = parse_manifest(*text);
  if (!manifest) co_return rejected(fmt::format("parse: {}", manifest.error().message()));
  // Comes last because the rules need the parsed structure; only a manifest that has passed them
  // reaches the caller.
  auto valid = manifest->validate(version, build, os);
  if (!valid) co_return rejected(valid.error().message());
  co_return std::move(*manifest);
}

fs::path stored_manifest_path(const fs::path& install_dir) {
  // A path with a trailing slash has no file name, so its parent is taken first: "/opt/orch/"
  // becomes "/opt/orch" and the result is "/opt/orch.manifest.json".
  auto folder = install_dir.has_filename() ? install_dir : install_dir.parent_path();
  auto name = folder.filename();
  // The suffix is appended, not set as an extension, so a folder called "1.2.3" keeps its full
  // name.
  name += ".manifest.json";
  return folder.parent_path() / name;
}

std::optional<Manifest> read_stored_manifest(const fs::path& install_dir) {
  auto text = fs_util::read_file(stored_manifest_path(install_dir));
  if (!text) return std::nullopt;
  // A damaged copy is treated like a missing one, so callers need only one fallback.
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

void forget_stored_manifest(const fs::path& install_dir) {
  // The error code form of remove does not throw on a file system error, so a file that cannot be
  // removed is only logged and the caller carries on.
  std::error_code error;
  fs::remove(stored_manifest_path(install_dir), error);
  if (error && error != std::errc::no_such_file_or_directory)
    log::warn(T, "Could not remove the stored orchestrator manifest: {}", error.message());
}

}  // namespace corvanta::orchestrator_update
