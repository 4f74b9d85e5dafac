/*
 * Shows file choosers and message boxes for the page and returns the user's answer. A command
 * checks its JSON options into a FileDialog or MessageDialog, then waits in a coroutine while the
 * backend shows the dialog on the main thread; the GTK response handler calls back and resumes it.
 * Paths the user picks for saving, and folders picked, are added to the host's write admissions
 * before the reply goes out, so the page can write there as soon as it has the answer.
 */
#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "base/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/await_callback.hpp"
#include "shell/plugins/plugin_paths.hpp"
#include "shell/window.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::dialog";

// Null when there is no caller or the caller is not a Window; the dialog then opens without a
// parent.
GtkWindow* gtk_parent(const std::shared_ptr<CallerWindow>& caller) {
  auto* window = dynamic_cast<Window*>(caller.get());
  return window ? window->gtk_window() : nullptr;
}

// Travels through the signal as a raw pointer: choose allocates it, on_file_response takes it over
// and deletes it.
struct ChooseState {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

// Ends a file dialog. It owns both the state and the dialog's reference, so it must run once per
// dialog. Any response but ACCEPT leaves `chosen` without a value, which choose_files turns into
// null.
void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<ChooseState> state(static_cast<ChooseState*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The caller owns the list and each string in it, so both are freed once the names are copied.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* it = files; it; it = it->next) {
      chosen->emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  // Drops the reference that gtk_file_chooser_native_new returned and choose left open while the
  // dialog was showing.
  g_object_unref(native);
  state->done(std::move(chosen));
}

class GtkDialogs final : public DialogBackend {
 public:
  void choose(const FileDialog& dialog, std::shared_ptr<CallerWindow> parent,
              std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // GTK may be used only on the main thread. The posted function holds its own copy of the
    // dialog description and the parent, as choose does not wait for it.
    main_thread::post([dialog, parent = std::move(parent), done = std::move(done)]() mutable {
      const bool save = dialog.kind == FileDialog::Kind::save;
      GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
      const char* title = dialog.title.empty() ? (save ? "Save" : "Open") : dialog.title.c_str();
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(title, gtk_parent(parent), action, save ? "_Save" : "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
      // Saving yields one path, so `multiple` counts only when opening.
      gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      for (const auto& filter : dialog.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, f);  // takes the filter
      }
      // An existing folder is opened as it is. For saving, "/home/u/new.txt" opens /home/u with
      // "new.txt" filled in, and a bare "new.txt" only fills in the name. For opening, a file is
      // preselected only if its path is absolute; a relative one is ignored.
      if (dialog.default_path) {
        fs::path start(*dialog.default_path);
        // With an error code, is_directory reports an unreadable or missing path as false and does
        // not throw.
        std::error_code ec;
        if (fs::is_directory(start, ec)) {
          gtk_file_chooser_set_current_folder(chooser, start.c_str());
        } else if (save) {
          if (start.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
          gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
        } else if (start.is_absolute()) {
          gtk_file_chooser_set_filename(chooser, start.c_str());
        }
      }
      // The dialog is not owned by GTK, so its reference is deliberately kept until the response
      // handler releases it.
      g_signal_connect(native, "response", G_CALLBACK(on_file_response), new ChooseState{std::move(done)});
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
  }

  void ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow> parent,
           std::function<void(std::optional<std::size_t>)> done) override {
    main_thread::post([dialog, parent = std::move(parent), done = std::move(done)]() mutable {
      const GtkMessageType type = dialog.kind == MessageDialog::Kind::error     ? GTK_MESSAGE_ERROR
                                  : dialog.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                                                                                : GTK_MESSAGE_INFO;
      // The message goes in as an argument of "%s", so percent signs in it are shown and not read
      // as format directives.
      GtkWidget* box = gtk_message_dialog_new(gtk_parent(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
      if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
      // The button's index is its response id. GTK's own responses are negative, so the two cannot
      // be confused.
      for (std::size_t i = 0; i < dialog.labels.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(box), dialog.labels[i].c_str(), static_cast<gint>(i));
      gtk_dialog_set_default_response(GTK_DIALOG(box), 0);
      // Freed by the destroy notify when the handler's closure ends, not by the handler. GLib
      // holds the closure during the call, so `answer` is still valid after the box is destroyed.
      auto* state = new std::function<void(std::optional<std::size_t>)>(std::move(done));
      g_signal_connect_data(
          box, "response",
          G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& answer = *static_cast<std::function<void(std::optional<std::size_t>)>*>(data);
            gtk_widget_destroy(GTK_WIDGET(d));
            // Response 1 is the second button; closing the box sends GTK_RESPONSE_DELETE_EVENT,
            // which is negative and gives no value.
            answer(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
          }),
          state, [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::size_t>)>*>(data); },
          GConnectFlags(0));
      gtk_widget_show(box);
    });
  }
};

// A value of another type counts as missing and gives the fallback.
std::string text_or(const json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::shared_ptr<DialogBackend> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

// Checks the options of open and save. Null means all defaults. A title or default path of the
// wrong type is ignored, while malformed filters refuse the whole call, so no dialog appears with
// fewer filters than the page asked for.
Result<FileDialog> file_dialog_of(const json& options, FileDialog::Kind kind) {
  FileDialog d;
  d.kind = kind;
  if (options.is_null()) return d;
  if (!options.is_object()) return fail("the dialog options must be an object");
  d.title = text_or(options, "title");
  if (auto p = options.find("defaultPath"); p != options.end() && p->is_string()) {
    if (has_control_character(p->get_ref<const std::string&>())) return fail("the default path holds a control character");
    d.default_path = p->get<std::string>();
  }
  // Only the JSON value true switches this on; 1 or "true" does not. Comparing as JSON also avoids
  // the exception that reading another type as bool would throw.
  d.multiple = options.value("multiple", json(false)) == json(true);
  d.directory = options.value("directory", json(false)) == json(true);
  if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return fail("filters must be a list of {name, extensions}");
    for (const auto& f : *filters) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
        return fail("filters must be a list of {name, extensions}");
      // A filter without a name is kept with an empty one.
      FileFilter filter{text_or(f, "name"), {}};
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) return fail("filters must be a list of {name, extensions}");
        filter.extensions.push_back(ext.get<std::string>());
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

// Checks the arguments of message. Unlike a wrong type, which falls back to the default, an
// unknown text for kind or buttons is refused. Each accepted button set fills `names`, so it holds
// at least one entry.
Result<MessageDialog> message_dialog_of(const json& args) {
  MessageDialog d;
  if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) return fail("the message must be a text");
  d.message = args["message"].get<std::string>();
  d.title = text_or(args, "title");
  const std::string kind = text_or(args, "kind", "info");
  if (kind == "warning") d.kind = MessageDialog::Kind::warning;
  else if (kind == "error") d.kind = MessageDialog::Kind::error;
  else if (kind != "info") return failf("unknown message kind {}", json(kind).dump());
  const std::string buttons = text_or(args, "buttons", "Ok");
  if (buttons == "Ok") d.names = {"Ok"};
  else if (buttons == "OkCancel") d.names = {"Ok", "Cancel"};
  else if (buttons == "YesNo") d.names = {"Yes", "No"};
  else if (buttons == "YesNoCancel") d.names = {"Yes", "No", "Cancel"};
  else return failf("unknown buttons {}", json(buttons).dump());
  // `names` is what the page gets back, `labels` what the user sees; both must keep the same order
  // and length because a click is reported by index. With YesNo and an okButtonLabel of "Keep",
  // the box shows "Keep" and the answer is "Yes".
  d.labels = d.names;
  d.labels.front() = text_or(args, "okButtonLabel", d.labels.front());
  // Replaces the last label only: in YesNoCancel that is Cancel, and No keeps its text. A lone Ok
  // button has no cancel label.
  if (d.labels.size() > 1) d.labels.back() = text_or(args, "cancelButtonLabel", d.labels.back());
  return d;
}

namespace {

// open and save: the paths chosen, null when the user cancelled. A file chosen to save may be
// written although it lies outside the file system's scope.
asio::awaitable<Answer> choose_files(std::shared_ptr<DialogBackend> backend, PluginHost* host, FileDialog::Kind kind,
                                     std::string key, std::optional<json> options, std::shared_ptr<CallerWindow> parent) {
  // Missing options become JSON null, which file_dialog_of reads as the defaults.
  auto dialog = file_dialog_of(options.value_or(nullptr), kind);
  if (!dialog) co_return reject(invalid_args_text("options", key, dialog.error().message()));
  // The lambda captures by reference, as await_callback demands; what it refers to lives in this
  // coroutine's frame, which stays in place while the dialog is open.
  auto chosen = co_await await_callback<std::optional<std::vector<std::string>>>(
      [&](std::function<void(std::optional<std::vector<std::string>>)> done) {
        backend->choose(*dialog, parent, std::move(done));
      });
  if (!chosen || chosen->empty()) co_return ok();
  if (kind == FileDialog::Kind::save) {
    host->write_admissions().admit(chosen->front());
    log::info(log_target, "the user chose a file to save");
    co_return ok(chosen->front());
  }
  // A folder the user picked may take files directly in it (a results folder is proved writable
  // by writing a test file there).
  if (dialog->directory) {
    // With several folders picked, each one is admitted, not just the first.
    for (const auto& folder : *chosen) host->write_admissions().admit_folder(folder);
  }
  // The shape of the reply follows the option, not the number of picks: with `multiple`, one file
  // still comes back as a list.
  if (dialog->multiple) co_return ok(*chosen);
  co_return ok(chosen->front());
}

// message: the name of the clicked button.
asio::awaitable<Answer> ask(std::shared_ptr<DialogBackend> backend, std::string key, json args,
                            std::shared_ptr<CallerWindow> parent) {
  // A faulty argument rejects the call before any box is shown.
  auto dialog = message_dialog_of(args);
  if (!dialog) co_return reject(invalid_args_text("message", key, dialog.error().message()));
  auto clicked = co_await await_callback<std::optional<std::size_t>>(
      [&](std::function<void(std::optional<std::size_t>)> done) { backend->ask(*dialog, parent, std::move(done)); });
  // Closed without a button: the answer of the last (the declining) button.
  std::size_t index = clicked && *clicked < dialog->names.size() ? *clicked : dialog->names.size() - 1;
  // Answers with the name, not the label. A closed YesNo box gives index 1, "No"; a closed box
  // with Ok alone gives "Ok".
  co_return ok(dialog->names[index]);
}

}  // namespace

Plugin dialog_plugin(std::shared_ptr<DialogBackend> backend) {
  return {"dialog", [backend](PluginSetup& setup) {
            PluginHost* host = &setup.host();
            // Both commands share choose_files and differ only in the kind. They run as tasks
            // because the answer comes only when the user responds.
            for (auto [name, kind] : {std::pair{"open", FileDialog::Kind::open}, std::pair{"save", FileDialog::Kind::save}})
              setup.command(
                  name, Runs::task,
                  [backend, host, kind, key = setup.key(name)](std::optional<json> options, std::shared_ptr<CallerWindow> parent) {
                    return choose_files(backend, host, kind, key, std::move(options), std::move(parent));
                  },
                  optional_arg<json>("options"), window());
            // Takes the whole argument object, since message, title, kind and buttons stand at its
            // top level; open and save read theirs from "options".
            setup.command(
                "message", Runs::task,
                [backend, key = setup.key("message")](json args, std::shared_ptr<CallerWindow> parent) {
                  return ask(backend, key, std::move(args), std::move(parent));
                },
                all_args(), window());
          }};
}

}  // namespace corvanta::shell::plugins
