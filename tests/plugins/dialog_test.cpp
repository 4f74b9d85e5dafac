// Dialogs as the page asks for them, with a backend that answers as the user would; the file
// picked in a save dialog may be written although the write scope does not reach it, and a folder
// picked takes files directly in it (and gives back those the page wrote there).
#include <gtest/gtest.h>

#include <mutex>

#include "plugin_fixture.hpp"
#include "shell/plugins/bytes.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;

// Answers every dialog with what the test chose, and keeps the dialogs it was shown.
class ScriptedDialogs final : public DialogBackend {
 public:
  // Records the dialog, then answers before returning and with the mutex still held. The callback
  // must therefore not open another dialog on this backend, as std::mutex cannot be locked twice
  // by one thread. A dialog without a parent window is recorded with an empty label.
  void choose(const FileDialog& dialog, std::shared_ptr<CallerWindow> parent,
              std::function<void(std::optional<std::vector<std::string>>)> done) override {
    std::lock_guard g(mutex);
    files.push_back(dialog);
    parents.push_back(parent ? parent->label() : "");
    done(picked);
  }
  // Works like choose, with the mutex held during the callback. The answer is a position in the
  // dialog's labels, or none when it was closed without a click.
  void ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow>,
           std::function<void(std::optional<std::size_t>)> done) override {
    std::lock_guard g(mutex);
    messages.push_back(dialog);
    done(clicked);
  }

  std::mutex mutex;
  // Stays set until a test changes it, so one value answers any number of dialogs. No value means
  // the user cancelled.
  std::optional<std::vector<std::string>> picked;
  // Counted from zero, in the order of the labels.
  std::optional<std::size_t> clicked;
  std::vector<FileDialog> files;
  std::vector<MessageDialog> messages;
  std::vector<std::string> parents;
};

class Dialogs : public PluginTest {
 protected:
  // The resources plugin is hosted because streams opened by the file system plugin are closed
  // through it.
  void SetUp() override { host({dialog_plugin(dialogs_), fs_plugin(), resources_plugin()}); }
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

// The same write is tried before and after the dialog, so the pick alone can explain why it is
// refused first and accepted later.
TEST_F(Dialogs, TheFilePickedInASaveDialogMayBeWrittenAndNothingBesideIt) {
  fs::create_directories(home_ / "reports");
  const auto picked = home_ / "reports/schema.yaml";
  const auto beside = home_ / "reports/other.yaml";
  const json write = {{"path", picked.string()}, {"data", "tables: []\n"}};

  EXPECT_EQ(refusal("plugin:fs|write_text_file", write), "forbidden path: " + picked.string());

  dialogs_->picked = std::vector<std::string>{picked.string()};
  EXPECT_EQ(value("plugin:dialog|save", {{"options", {{"title", "Save schema file as YAML"},
                                                     {"defaultPath", "data-schema-x.yaml"},
                                                     {"filters", {{{"name", "yaml"}, {"extensions", {"yaml"}}}}}}}}),
            picked.string());
  // From here the options are checked as the backend received them, after the plugin turned the
  // page's JSON into a FileDialog.
  ASSERT_EQ(dialogs_->files.size(), 1u);
  EXPECT_EQ(dialogs_->files[0].kind, FileDialog::Kind::save);
  EXPECT_EQ(dialogs_->files[0].title, "Save schema file as YAML");
  EXPECT_EQ(dialogs_->files[0].default_path, "data-schema-x.yaml");
  ASSERT_EQ(dialogs_->files[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_->files[0].filters[0].extensions, std::vector<std::string>{"yaml"});
  // The dialog belongs to the window that made the call.
  EXPECT_EQ(dialogs_->parents[0], "main");

  value("plugin:fs|write_text_file", write);
  EXPECT_EQ(read_text(picked), "tables: []\n");
  // The length 2 is needed because a string built from the bare literal would end at its leading
  // zero byte and be empty. A size of 2 also shows that the 11 bytes written before were replaced,
  // not overwritten in part.
  value("plugin:fs|write_file", {{"path", picked.string()}, {"data", to_base64(std::string("\x00\x01", 2))}});
  EXPECT_EQ(fs::file_size(picked), 2u);
  // Streamed writes of the same file.
  auto rid = value("plugin:fs|create", {{"path", picked.string()}});
  // The stream is still open when the file is read back, so a write must reach the file without
  // waiting for a close. Create has emptied the file first, or more than the 7 bytes of "weights"
  // could remain.
  value("plugin:fs|write", {{"rid", rid}, {"data", to_base64("weights")}});
  EXPECT_EQ(read_text(picked), "weights");

  // Only that one file, and only for writing it.
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", beside.string()}, {"data", "x"}}),
            "forbidden path: " + beside.string());
  // A picked file gives the right to write it, not to delete it, even though the page has written
  // it by now.
  EXPECT_EQ(refusal("plugin:fs|remove", {{"path", picked.string()}}), "forbidden path: " + picked.string());
  // The source is never created, and still the answer names the target: the path check comes
  // before anything is moved.
  EXPECT_EQ(refusal("plugin:fs|rename", {{"oldPath", (paths().local_data / "a").string()}, {"newPath", picked.string()}}),
            "forbidden path: " + picked.string());
  EXPECT_FALSE(fs::exists(beside));
  EXPECT_TRUE(fs::exists(picked));
}

// Picking a folder covers the names directly in it. Each refused path below breaks that in its own
// way: one level too deep, a link, a neighbour of the folder, and the folder itself.
TEST_F(Dialogs, AFolderPickedTakesFilesDirectlyInItAndNothingDeeperOrThroughALink) {
  const auto folder = home_ / "results";
  fs::create_directories(folder / "deeper");
  corvanta::testing::write_text(home_ / "elsewhere/target.txt", "keep");
  fs::create_symlink(home_ / "elsewhere/target.txt", folder / "link.txt");
  const auto test_file = folder / "corvanta_test.txt";
  // Shows that the folder is out of reach before the pick, so the write that succeeds later is due
  // to the dialog.
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", test_file.string()}, {"data", ""}}),
            "forbidden path: " + test_file.string());

  dialogs_->picked = std::vector<std::string>{folder.string()};
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"directory", true}, {"defaultPath", folder.string()}}}}), folder.string());
  value("plugin:fs|write_text_file", {{"path", test_file.string()}, {"data", "probe"}});
  EXPECT_EQ(read_text(test_file), "probe");

  // The pick from above is still in force for all four, so the refusals come from the limits of
  // that right and not from its absence.
  for (const auto& refused : {folder / "deeper/file.txt", folder / "link.txt", home_ / "beside.txt", folder}) {
    EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", refused.string()}, {"data", "x"}}),
              "forbidden path: " + refused.string())
        << refused;
  }
  // The refusal text alone would not prove that nothing was written through the link, so the
  // target's content is checked as well.
  EXPECT_EQ(read_text(home_ / "elsewhere/target.txt"), "keep");
  EXPECT_FALSE(fs::exists(folder / "deeper/file.txt"));
}

// The right to remove follows from what the page itself wrote, file by file, and not from the
// folder being picked.
TEST_F(Dialogs, AFileThePageWroteInAPickedFolderMayBeRemovedAndNothingElseThere) {
  const auto folder = home_ / "results";
  fs::create_directories(folder / "deeper");
  // These files and the link are made directly on disk before the pick, so none of them counts as
  // written by the page.
  corvanta::testing::write_text(folder / "report.csv", "the user's own");
  corvanta::testing::write_text(folder / "deeper/kept.txt", "kept");
  corvanta::testing::write_text(home_ / "elsewhere/target.txt", "keep");
  fs::create_symlink(home_ / "elsewhere/target.txt", folder / "link.txt");
  dialogs_->picked = std::vector<std::string>{folder.string()};
  value("plugin:dialog|open", {{"options", {{"directory", true}}}});

  // The write test: its probe file goes again.
  const auto probe = folder / "corvanta_test.txt";
  // Writing no bytes is enough: creating the empty file already makes it the page's own.
  value("plugin:fs|write_text_file", {{"path", probe.string()}, {"data", ""}});
  value("plugin:fs|remove", {{"path", probe.string()}});
  EXPECT_FALSE(fs::exists(probe));
  // Created as a stream, then removed.
  const auto streamed = folder / "streamed.bin";
  // The inner call runs first, and the id it returns goes straight to close. The right to remove
  // the file must outlast the closed stream.
  value("plugin:resources|close", {{"rid", value("plugin:fs|create", {{"path", streamed.string()}})}});
  value("plugin:fs|remove", {{"path", streamed.string()}});
  EXPECT_FALSE(fs::exists(streamed));

  // Opened only for reading is not written.
  value("plugin:resources|close", {{"rid", value("plugin:fs|open", {{"path", (folder / "report.csv").string()}, {"options", {{"read", true}}}})}});
  // Written, but asked to go recursively.
  const auto written = folder / "written.txt";
  // A plain remove of this file would be allowed, so its refusal in the table is due to the
  // recursive option alone.
  value("plugin:fs|write_text_file", {{"path", written.string()}, {"data", "x"}});
  struct Refused {
    fs::path path;
    json options;
  };
  const std::vector<Refused> refused = {
      {folder / "report.csv", json::object()},       // there before: the user's
      {folder / "link.txt", json::object()},         // a link the page did not make
      {folder / "deeper", {{"recursive", true}}},    // a folder below, and everything in it
      {folder / "deeper/kept.txt", json::object()},  // deeper than the folder
      {folder, {{"recursive", true}}},               // the folder itself
      {written, {{"recursive", true}}},              // nothing recursive
      {probe, json::object()},                       // gone once; a file of that name later is not the page's
      {home_ / "beside.txt", json::object()},
  };
  // Made without the plugin, after the page's own probe was removed. If the right were remembered
  // by name beyond that removal, the page could now delete this file.
  corvanta::testing::write_text(probe, "made by the user later");
  corvanta::testing::write_text(home_ / "beside.txt", "beside");
  for (const auto& r : refused) {
    json args = {{"path", r.path.string()}};
    // Options are sent only where a case has some, so the plain cases go without the argument
    // altogether.
    if (!r.options.empty()) args["options"] = r.options;
    EXPECT_EQ(refusal("plugin:fs|remove", args), "forbidden path: " + r.path.string()) << r.path;
    // Looks at the entry itself instead of following it, so link.txt is checked as a link and not
    // through its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(r.path))) << r.path;
  }
  EXPECT_EQ(read_text(folder / "report.csv"), "the user's own");
  EXPECT_EQ(read_text(home_ / "elsewhere/target.txt"), "keep");
  EXPECT_EQ(read_text(folder / "deeper/kept.txt"), "kept");
}

// The save dialog is also sent without any options, which must be accepted.
TEST_F(Dialogs, ACancelledDialogAnswersNullAndAdmitsNothing) {
  dialogs_->picked.reset();
  EXPECT_EQ(value("plugin:dialog|save"), json());
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"directory", true}}}}), json());
  // The folder option still reached the backend, although the dialog was cancelled.
  EXPECT_TRUE(dialogs_->files.back().directory);
}

// The backend returns two paths both times. Without "multiple" the page gets only the first, as a
// plain text, and with it the whole list.
TEST_F(Dialogs, OpenAnswersOnePathOrTheListWhenSeveralMayBePicked) {
  dialogs_->picked = std::vector<std::string>{"/data/a.csv", "/data/b.csv"};
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"filters", {{{"name", "PathFilter"}, {"extensions", {"csv"}}}}}}}}),
            "/data/a.csv");
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"multiple", true}}}}), json({"/data/a.csv", "/data/b.csv"}));
  // Filters of the wrong shape are an error for the caller. They are not dropped, and the answer
  // is not the null of a cancelled dialog.
  EXPECT_EQ(refusal("plugin:dialog|open", {{"options", {{"filters", "csv"}}}}),
            "invalid args `options` for command `plugin:dialog|open`: filters must be a list of {name, extensions}");
}

// The answer is the button's fixed name, whatever label it shows. In the last case the button at
// index 0 is labelled "Save", yet the page receives "Ok".
TEST_F(Dialogs, MessagesAnswerTheClickedButtonsName) {
  struct Case {
    json args;
    std::optional<std::size_t> clicked;
    std::string answer;
    std::vector<std::string> labels;
  };
  // With YesNo, index 1 gives "No". With YesNoCancel, closing the dialog without a click gives
  // "Cancel".
  const std::vector<Case> cases = {
      {{{"message", "Done"}}, 0, "Ok", {"Ok"}},
      {{{"message", "Sure?"}, {"buttons", "YesNo"}}, 1, "No", {"Yes", "No"}},
      {{{"message", "Sure?"}, {"buttons", "YesNoCancel"}}, std::nullopt, "Cancel", {"Yes", "No", "Cancel"}},
      {{{"message", "Save?"}, {"buttons", "OkCancel"}, {"okButtonLabel", "Save"}, {"cancelButtonLabel", "Keep"}},
       0,
       "Ok",
       {"Save", "Keep"}},
  };
  for (const auto& c : cases) {
    dialogs_->clicked = c.clicked;
    EXPECT_EQ(value("plugin:dialog|message", c.args), c.answer) << c.args.dump();
    EXPECT_EQ(dialogs_->messages.back().labels, c.labels) << c.args.dump();
  }
  dialogs_->clicked = 0;
  value("plugin:dialog|message", {{"message", "Broken"}, {"kind", "error"}, {"title", "Corvanta"}});
  EXPECT_EQ(dialogs_->messages.back().kind, MessageDialog::Kind::error);
  EXPECT_EQ(dialogs_->messages.back().title, "Corvanta");
  // An unknown set of buttons is refused by name and does not fall back to a plain Ok.
  EXPECT_EQ(refusal("plugin:dialog|message", {{"message", "x"}, {"buttons", "Maybe"}}),
            "invalid args `message` for command `plugin:dialog|message`: unknown buttons \"Maybe\"");
}

}  // namespace
}  // namespace corvanta::shell::plugins
