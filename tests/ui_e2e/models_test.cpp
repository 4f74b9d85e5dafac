// Models in the real window, as a new user makes one: code and a 10 MiB weights file on the
// create form (compressed on the way), the details page it lands on, the weights downloaded back
// through the save dialog and compared byte for byte, a project's request approved, and deletion
// refused while that project uses the version.
#include "model_create_window.hpp"

namespace corvanta::testing {
namespace {

constexpr const char* kModel = "retina-net";
constexpr const char* kCode = "import numpy as np\n\n\ndef predict(batch):\n    return np.asarray(batch).mean(axis=0)\n";
constexpr std::size_t kWeightsBytes = 10u * 1024 * 1024;

class Models : public ModelCreateWindow {
 protected:
  json model_requests() {
    auto seen = server_->control("GET", "model-requests");
    return seen ? *seen : json::object();
  }
};

TEST_F(Models, MadeWithWeightsThatDownloadBackIdenticalThenApprovedAndKeptFromDeletion) {
  const fs::path code = scratch_.path() / "retina_net.py";
  write_text(code, kCode);
  const fs::path weights = scratch_.path() / "retina-net.bin";
  ASSERT_STEP(write_weights_like(weights, kWeightsBytes));
  const std::string content = read_all(weights);
  const fs::path saved = scratch_.path() / "downloads" / "weights-back.bin";
  fs::create_directories(saved.parent_path());
  ASSERT_STEP(answer_dialogs(json::array({{{"save", saved.string()}}})));
  const json project = {{"id", "p-retina"}, {"name", "Retina screening"}, {"metadata", {{"projectOwner", "Eye Clinic"}, {"description", "Screens retinas"}}}};
  ASSERT_TRUE(server_->control("POST", "model-requests", {{"name", kModel}, {"version", 1}, {"requests", json::array({{{"project", project}}})}}));
  ASSERT_STEP(sign_in_compressing());

  // Creating it from the models list: name, description, code from a file and the weights file.
  ASSERT_STEP(open_in_app("/models"));
  ASSERT_STEP(press("//button[normalize-space()='Create model']"));
  ASSERT_STEP(fill_create_form(kModel, code, weights));
  ASSERT_STEP(wait_for_text("def predict(batch):"));
  ASSERT_STEP(press_create());
  ASSERT_STEP(wait_for_text(std::string("Model ") + kModel + " has been created.", 90s));

  // The details page of version 1.
  ASSERT_STEP(wait_for_text("Code Hash"));
  ASSERT_STEP(wait_for_text("Finds the vessels of a retina"));
  const auto puts = requests_where("hub", [](const json& r) { return r["method"] == "PUT" && r["path"] == "/hub/api/models"; });
  ASSERT_EQ(puts.size(), 1u);
  const json weights_body = json::parse(puts[0]["body"].get<std::string>());
  EXPECT_EQ(weights_body["weightFileName"], "retina-net.bin.zst") << weights_body.dump();
  EXPECT_LT(weights_body["weightSize"].get<std::size_t>(), kWeightsBytes) << weights_body.dump();
  // Stored as Zstandard frames: the download below has to decompress them.
  auto uploads = server_->control("GET", "uploads");
  ASSERT_TRUE(uploads) << uploads.error().message();
  ASSERT_EQ(uploads->size(), 2u) << uploads->dump();
  EXPECT_TRUE((*uploads)[1]["files"][0]["head"].get<std::string>().starts_with("28b52ffd")) << (*uploads)[1].dump();

  // The weights downloaded back, decompressed: the very bytes chosen.
  ASSERT_STEP(press("//button[normalize-space()='Model weights']"));
  ASSERT_STEP(wait_for_text("The model weights has been saved here: " + saved.string(), 90s));
  const std::string back = read_all(saved);
  ASSERT_EQ(back.size(), content.size());
  EXPECT_TRUE(back == content) << "the saved weights differ from the chosen file";
  const std::string asked = read_all(dialogs_asked());
  EXPECT_NE(asked.find("Model-weights-e2e-user-retina-net-v1"), std::string::npos) << asked;
  for (const auto& r : requests_where("storage", [](const json& r) { return r["method"] == "GET"; }))
    EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();

  // The project's request approved: it becomes a project using the version.
  ASSERT_STEP(click("//*[@data-testid='projects-tab']"));
  ASSERT_STEP(wait_for_text("Your model retina-net has been requested to be used in project Retina screening."));
  ASSERT_STEP(press("//button[normalize-space()='Approve usage']"));
  ASSERT_STEP(wait_for_text("The model grant request has been approved successfully."));
  ASSERT_STEP(wait_for_text("Eye Clinic"));
  const json access = model_requests();
  ASSERT_EQ(access["calls"].size(), 1u) << access.dump();
  EXPECT_EQ(access["calls"][0]["method"], "PATCH");
  EXPECT_EQ(access["calls"][0]["path"], "/hub/api/models/e2e-user/retina-net/1/projects/p-retina");
  EXPECT_EQ(access["calls"][0]["body"], json({{"state", "active"}}));

  // Deletion refused while the project uses it.
  ASSERT_STEP(click("//*[@data-testid='settings-tab']"));
  ASSERT_STEP(wait_for_text("This model can not be deleted because it is connected to 1 project"));
  auto disabled = session_->driver().execute(
      "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Delete model'); return !!b && b.disabled;");
  ASSERT_TRUE(disabled);
  EXPECT_EQ(*disabled, json(true));
  EXPECT_TRUE(requests_where("hub", [](const json& r) { return r["method"] == "DELETE"; }).empty());
}

}  // namespace
}  // namespace corvanta::testing
