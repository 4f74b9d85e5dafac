// Open and save dialogs answered from a queue that a test sets, for runs under automation only:
// WebDriver cannot reach the desktop's file chooser, so a test that drives the window names a
// queue file in CORVANTA_DIALOG_ANSWERS and writes the answers there before it clicks.
//
// The queue file holds a JSON list; each dialog takes its first entry and leaves the rest:
//   {"open": "/a/file.csv"}            one path (a list of paths for several)
//   {"save": "/a/schema.yaml"}         the file to save
//   {"open": null} / {"save": null}    the user cancelled
// An entry of the other kind, an empty or missing queue or an unreadable file answers as a
// cancelled dialog and is logged at error level. Each dialog asked is appended, as one JSON line
// {kind, title, defaultPath, filters, directory, multiple}, to the file beside the queue named
// after it with ".asked" added. Message dialogs stay the desktop's.
//
//   host.add(dialog_plugin(dialogs_for_run(options.automation, process_env::get("CORVANTA_DIALOG_ANSWERS"))));
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/plugins/dialog.hpp"

namespace corvanta::shell::plugins {

class QueuedDialogs final : public DialogBackend {
 public:
  QueuedDialogs(std::filesystem::path queue, std::shared_ptr<DialogBackend> messages);

  void choose(const FileDialog& dialog, std::shared_ptr<CallerWindow> parent,
              std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow> parent,
           std::function<void(std::optional<std::size_t>)> done) override;

  // Takes the queue's first answer for a dialog of `kind`: the chosen paths, nothing when the
  // entry says cancelled. A wrong or missing entry fails with its reason (and is consumed).
  Result<std::optional<std::vector<std::string>>> take(FileDialog::Kind kind);

  const std::filesystem::path& queue() const { return queue_; }
  std::filesystem::path asked_log() const;

 private:
  std::filesystem::path queue_;
  std::shared_ptr<DialogBackend> messages_;
  std::mutex mutex_;
};

// The dialogs of this run: the queue's stand-in when the program runs under automation and a
// queue file is named, the desktop's otherwise (in a normal run the variable means nothing).
std::shared_ptr<DialogBackend> dialogs_for_run(bool automation, const std::optional<std::string>& queue_file,
                                               std::shared_ptr<DialogBackend> desktop = gtk_dialogs());

}  // namespace corvanta::shell::plugins
