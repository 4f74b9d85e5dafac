// The desktop's open, save and message dialogs, shown over the calling window.
//   open {options?: {title, defaultPath, filters: [{name, extensions}], multiple, directory}}
//     -> null (cancelled) | path | [path] (multiple)
//   save {options?: {title, defaultPath, filters}} -> null | path
//   message {message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel",
//            okButtonLabel?, cancelButtonLabel?} -> the clicked button's name ("Ok", "Cancel", ...)
// The file the user picks in a save dialog may then be written through the file system even
// where its write scope does not reach: the user chose it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  std::optional<std::string> default_path;  // a folder to start in, or (save) a file name or path
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct MessageDialog {
  enum class Kind { info, warning, error };
  Kind kind = Kind::info;
  std::string title;
  std::string message;
  // The buttons, the affirmative one first: their names as answered, their labels as shown.
  std::vector<std::string> names;
  std::vector<std::string> labels;
};

// Shows dialogs; the answer comes through `done`, on any thread, once.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen paths; nothing when the user cancelled.
  virtual void choose(const FileDialog& dialog, std::shared_ptr<CallerWindow> parent,
                      std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // The index of the clicked button; nothing when the dialog was closed without one.
  virtual void ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow> parent,
                   std::function<void(std::optional<std::size_t>)> done) = 0;
};

// GTK's dialogs, on the main thread.
std::shared_ptr<DialogBackend> gtk_dialogs();

// The dialog that the page's arguments describe.
Result<FileDialog> file_dialog_of(const nlohmann::json& options, FileDialog::Kind kind);
Result<MessageDialog> message_dialog_of(const nlohmann::json& args);

Plugin dialog_plugin(std::shared_ptr<DialogBackend> backend = gtk_dialogs());

}  // namespace corvanta::shell::plugins
