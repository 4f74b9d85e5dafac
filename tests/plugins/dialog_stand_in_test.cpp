// The dialog stand-in: open and save dialogs answered from the test's queue file, in order, each
// entry for its own kind; what was asked kept beside the queue; only under automation.
#include <gtest/gtest.h>

#include <sstream>

#include "plugin_fixture.hpp"
#include "shell/plugins/dialog_stand_in.hpp"
#include "shell/plugins/fs.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvanta::testing::read_text;
using corvanta::testing::write_text;
using testing::PluginTest;

// The desktop's dialogs as far as these cases see them: message answers, and any file dialog
// that reaches it (none should).
class DesktopDialogs final : public DialogBackend {
 public:
  // Answers at once with a fixed path and counts the call. A file dialog that got past the queue
  // would show up in two ways: in the path the page receives and in the count.
  void choose(const FileDialog&, std::shared_ptr<CallerWindow>,
              std::function<void(std::optional<std::vector<std::string>>)> done) override {
    ++file_dialogs;
    done(std::vector<std::string>{"/from/the/desktop"});
  }
  // Clicks the first button of every message by answering index 0, and does so before returning,
  // so the text is recorded by the time the page has its answer.
  void ask(const MessageDialog& dialog, std::shared_ptr<CallerWindow>,
           std::function<void(std::optional<std::size_t>)> done) override {
    messages.push_back(dialog.message);
    done(0);
  }
  std::atomic<int> file_dialogs = 0;
  std::vector<std::string> messages;
};

// Expects one complete JSON value on each line. A blank or broken line makes json::parse throw and
// fails the test, while a newline at the very end adds no entry, because getline yields nothing
// after it.
std::vector<json> lines_of(const fs::path& file) {
  std::vector<json> out;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class DialogStandIn : public PluginTest {
 protected:
  // The test keeps the hosted object itself in stand_in_, so it can call take() and read
  // asked_log() on the very queue the page is using. The file system plugin is hosted too, because
  // a save answer must also allow the write that follows.
  void SetUp() override {
    stand_in_ = std::make_shared<QueuedDialogs>(queue_, desktop_);
    host({dialog_plugin(stand_in_), fs_plugin()});
  }
  // The queue is one JSON list of objects with a single key: the key is the kind of dialog, open
  // or save, and the value is the answer.
  void queue(const json& answers) { write_text(queue_, answers.dump()); }

  // Only a path at first. No file exists under it until a test writes one.
  fs::path queue_ = root_ / "dialog-answers.json";
  std::shared_ptr<DesktopDialogs> desktop_ = std::make_shared<DesktopDialogs>();
  std::shared_ptr<QueuedDialogs> stand_in_;
};

TEST_F(DialogStandIn, AnswersEachDialogFromTheQueueInOrderAndKeepsWhatWasAsked) {
  // The accent, the apostrophe and the space check that a path passes through the queue's JSON and
  // the command's answer unchanged.
  const std::string csv = (home_ / "Données d'essai/sales 2024.csv").string();
  const std::string yaml = (home_ / "schema.yaml").string();
  // The four forms an answer can take: one path, a list of paths, null for a cancelled dialog, and
  // a path to save to.
  queue(json::array({{{"open", csv}}, {{"open", {"/a", "/b"}}}, {{"open", nullptr}}, {{"save", yaml}}}));

  // The calls must follow the order of the queue, since each one takes the entry at the front.
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"directory", false}}}}), csv);
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"multiple", true}}}}), json({"/a", "/b"}));
  EXPECT_EQ(value("plugin:dialog|open", {{"options", {{"directory", true}}}}), json());
  EXPECT_EQ(value("plugin:dialog|save", {{"options", {{"title", "Save schema file as YAML"},
                                                     {"defaultPath", "data-schema-x.yaml"},
                                                     {"filters", {{{"name", "yaml"}, {"extensions", {"yaml"}}}}}}}}),
            yaml);
  // Taken entries leave the file, but the file itself stays behind as an empty list.
  EXPECT_EQ(json::parse(read_text(queue_)), json::array());
  // The file picked to save may be written, as one the user picked.
  value("plugin:fs|write_text_file", {{"path", yaml}, {"data", "tables: []\n"}});
  EXPECT_EQ(read_text(yaml), "tables: []\n");

  // One line is logged for each file dialog, the cancelled third one included, which makes four.
  auto asked = lines_of(stand_in_->asked_log());
  ASSERT_EQ(asked.size(), 4u);
  // Options the page left out are logged with their defaults, so the title is an empty text and
  // the default path is null.
  EXPECT_EQ(asked[0], json::parse(R"({"kind": "open", "title": "", "defaultPath": null, "filters": [],
                                      "directory": false, "multiple": false})"));
  EXPECT_EQ(asked[2]["directory"], true);
  EXPECT_EQ(asked[3], json::parse(R"({"kind": "save", "title": "Save schema file as YAML",
                                      "defaultPath": "data-schema-x.yaml",
                                      "filters": [{"name": "yaml", "extensions": ["yaml"]}],
                                      "directory": false, "multiple": false})"));
  EXPECT_EQ(desktop_->file_dialogs, 0);
}

TEST_F(DialogStandIn, AWrongOrMissingAnswerIsACancelledDialogAndTheRestOfTheQueueStays) {
  struct Case {
    std::optional<std::string> file;  // the queue file's text; none: no file
    FileDialog::Kind kind;
    std::string reason;
    std::optional<json> left;  // the queue afterwards
  };
  // An entry of the wrong kind or shape is used up. In the fourth case an open dialog finds a save
  // entry in front, fails, and leaves only the entry for /y.csv. Text that is no JSON list is left
  // as it was.
  const std::vector<Case> cases = {
      {std::nullopt, FileDialog::Kind::open, "does not exist", std::nullopt},
      {"not json", FileDialog::Kind::open, "are not a JSON list", "not json"},
      {"[]", FileDialog::Kind::save, "no dialog answer is queued for this save dialog", json::array()},
      {R"([{"save": "/x.yaml"}, {"open": "/y.csv"}])", FileDialog::Kind::open, "is not for this open dialog",
       json::parse(R"([{"open": "/y.csv"}])")},
      {R"([{"open": 7}])", FileDialog::Kind::open, "neither null, a path nor a list of paths", json::array()},
      {R"([{"open": ["/a", 1]}])", FileDialog::Kind::open, "are not all texts", json::array()},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, so that a case without a file really starts with none.
    fs::remove(queue_);
    if (c.file) write_text(queue_, *c.file);
    auto taken = stand_in_->take(c.kind);
    ASSERT_FALSE(taken) << c.reason;
    EXPECT_NE(taken.error().message().find(c.reason), std::string::npos) << taken.error().message();
    // A left value that is a JSON string stands for raw file text, because "not json" could not be
    // parsed for comparison. The others are compared as parsed JSON, so spacing does not matter.
    if (!c.left) EXPECT_FALSE(fs::exists(queue_));
    else if (c.left->is_string()) EXPECT_EQ(read_text(queue_), c.left->get<std::string>());
    else EXPECT_EQ(json::parse(read_text(queue_)), *c.left);
  }
  // Through the page: a cancelled dialog, never the desktop's.
  queue(json::array({{{"save", "/x.yaml"}}}));
  // The front entry is for a save dialog, so this open dialog fails to take it and the page gets
  // null.
  EXPECT_EQ(value("plugin:dialog|open"), json());
  EXPECT_EQ(desktop_->file_dialogs, 0);
}

// No queue file is written here, so the answer can only come from the desktop backend, whose index
// 0 is the button Ok.
TEST_F(DialogStandIn, MessagesStayTheDesktops) {
  EXPECT_EQ(value("plugin:dialog|message", {{"message", "Done"}}), "Ok");
  EXPECT_EQ(desktop_->messages, std::vector<std::string>{"Done"});
}

// Needs no hosted plugins, as the choice depends only on the three arguments. An empty queue name
// counts as no name.
TEST(DialogsForRun, TheStandInOnlyUnderAutomationWithAQueueNamed) {
  struct Case {
    bool automation;
    std::optional<std::string> queue;
    bool stand_in;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, false},
      {false, "/tmp/answers.json", false},  // a normal run ignores the variable
      {true, std::nullopt, false},
      {true, "", false},
      {true, "/tmp/answers.json", true},
  };
  for (const auto& c : cases) {
    auto desktop = std::make_shared<DesktopDialogs>();
    auto chosen = dialogs_for_run(c.automation, c.queue, desktop);
    auto queued = std::dynamic_pointer_cast<QueuedDialogs>(chosen);
    EXPECT_EQ(queued != nullptr, c.stand_in) << c.automation << " " << c.queue.value_or("(unset)");
    if (queued) EXPECT_EQ(queued->queue(), "/tmp/answers.json");
    else EXPECT_EQ(chosen, desktop);
  }
}

}  // namespace
}  // namespace corvanta::shell::plugins
