/*
 * Answers open and save dialogs from a JSON list on disk instead of showing them, and passes
 * message dialogs to another backend. choose first appends a description of the dialog to the log
 * beside the queue, then has take remove one entry, write the rest back and turn the entry into
 * paths. A failure in take is logged and reaches the caller as a cancelled dialog, so done gets an
 * answer on either way out. One mutex covers both files, taken once for the log and once for the
 * queue.
 */
#include "shell/plugins/dialog_stand_in.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/fs_util.hpp"
#include "base/log.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::dialog";

const char* kind_name(FileDialog::Kind kind) { return kind == FileDialog::Kind::save ? "save" : "open"; }

json described(const FileDialog& dialog) {
  json filters = json::array();
  for (const auto& f : dialog.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return {{"kind", kind_name(dialog.kind)},
          {"title", dialog.title},
          {"defaultPath", dialog.default_path ? json(*dialog.default_path) : json()},
          {"filters", std::move(filters)},
          {"directory", dialog.directory},
          {"multiple", dialog.multiple}};
}

// The outer Result tells whether the entry makes sense, the inner optional whether something was
// picked. null gives an empty optional, "/a" gives the list ["/a"], and [] is refused rather than
// read as a cancel.
Result<std::optional<std::vector<std::string>>> paths_of(const json& value) {
  if (value.is_null()) return std::optional<std::vector<std::string>>();
  if (value.is_string()) return std::optional<std::vector<std::string>>(std::vector{value.get<std::string>()});
  if (value.is_array() && !value.empty()) {
    std::vector<std::string> paths;
    for (const auto& p : value) {
      if (!p.is_string()) return failf("the queued paths {} are not all texts", value.dump());
      paths.push_back(p.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(paths));
  }
  return failf("the queued answer {} is neither null, a path nor a list of paths", value.dump());
}

}  // namespace

QueuedDialogs::QueuedDialogs(fs::path queue, std::shared_ptr<DialogBackend> messages)
    : queue_(std::move(queue)), messages_(std::move(messages)) {}

fs::path QueuedDialogs::asked_log() const { return fs::path(queue_.string() + ".asked"); }

Result<std::optional<std::vector<std::string>>> QueuedDialogs::take(FileDialog::Kind kind) {
  // Held from the read to the rewrite, so two dialogs asked at once cannot take the same entry.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!fs::exists(queue_, ec)) return failf("no dialog answers are queued ({} does not exist)", queue_.string());
  auto text = fs_util::read_file(queue_);
  if (!text) return failf("the dialog answers in {} could not be read: {}", queue_.string(), text.error().message());
  // With exceptions turned off a syntax error yields a discarded value, which is no array and so
  // fails in the next check.
  json answers = json::parse(*text, nullptr, false);
  if (!answers.is_array()) return failf("the dialog answers in {} are not a JSON list", queue_.string());
  if (answers.empty()) return failf("no dialog answer is queued for this {} dialog", kind_name(kind));
  // The entry leaves the file before its kind is checked. With [{"save": null}, {"open": "/a"}] a
  // first open dialog fails on the save entry, and the next one gets "/a".
  json first = std::move(answers.front());
  answers.erase(answers.begin());
  if (auto written = fs_util::write_atomic(queue_, answers.dump()); !written)
    return failf("the dialog answers in {} could not be rewritten: {}", queue_.string(), written.error().message());
  const char* name = kind_name(kind);
  if (!first.is_object() || first.size() != 1 || !first.contains(name))
    return failf("the queued answer {} is not for this {} dialog", first.dump(), name);
  return paths_of(first[name]);
}

void QueuedDialogs::choose(const FileDialog& dialog, std::shared_ptr<CallerWindow>,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
  {
    // This lock must end with the block: take locks the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    std::ofstream asked(asked_log(), std::ios::app);
    asked << described(dialog).dump() << '\n';
  }
  auto answer = take(dialog.kind);
  if (!answer) {
    log::error(log_target, "the {} dialog is answered as cancelled: {}", kind_name(dialog.kind), answer.error().message());
    done(std::nullopt);
    return;
  }
  done(std::move(*answer));
}

void QueuedDialogs::ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow> parent,
                        std::function<void(std::optional<std::size_t>)> done) {
  messages_->ask(dialog, std::move(parent), std::move(done));
}

std::shared_ptr<DialogBackend> dialogs_for_run(bool automation, const std::optional<std::string>& queue_file,
                                               std::shared_ptr<DialogBackend> desktop) {
  if (!automation || !queue_file || queue_file->empty()) return desktop;
  log::warn(log_target, "open and save dialogs are answered from {} (automation)", *queue_file);
  return std::make_shared<QueuedDialogs>(fs::path(*queue_file), std::move(desktop));
}

}  // namespace corvanta::shell::plugins
