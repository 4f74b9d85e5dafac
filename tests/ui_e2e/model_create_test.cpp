// Creating a model in the real window with the weights compression on: the page's WebAssembly
// compressor loads under the page policy and the weights reach storage as Zstandard frames, under
// the name with ".zst" and the compressed size the hub was told.
#include "model_create_window.hpp"

namespace corvanta::testing {
namespace {

class ModelCreate : public ModelCreateWindow {};

TEST_F(ModelCreate, WeightsAreCompressedInThePageAndUploadedAsFrames) {
  const fs::path code = scratch_.path() / "retina.py";
  write_text(code, "import torch\n\nclass RetinaNet(torch.nn.Module):\n    pass\n");
  const fs::path weights = scratch_.path() / "weights.bin";
  ASSERT_STEP(write_weights_like(weights, 6 * 1024 * 1024 + 123));
  ASSERT_STEP(sign_in_compressing());
  ASSERT_STEP(fill_create_form("retina-net", code, weights));
  ASSERT_STEP(wait_for_text("class RetinaNet"));
  ASSERT_STEP(press_create());
  ASSERT_STEP(wait_for_text("Model retina-net has been created."));

  // The details page of the new version opens (its route loads on demand).
  auto opened = page_eventually(session_->driver(),
                                "return location.pathname + location.search === "
                                "'/models/model-details?modelOwner=e2e-user&modelName=retina-net&modelVersion=1';");
  EXPECT_TRUE(opened) << opened.error().message();

  auto uploads = server_->control("GET", "uploads");
  ASSERT_TRUE(uploads) << uploads.error().message();
  ASSERT_EQ(uploads->size(), 2u) << uploads->dump();
  const json& sent_code = (*uploads)[0]["files"][0];
  EXPECT_EQ(sent_code["filename"], "fileName");
  EXPECT_EQ(sent_code["text"], "import torch\n\nclass RetinaNet(torch.nn.Module):\n    pass\n");
  const json& sent_weights = (*uploads)[1]["files"][0];
  EXPECT_EQ(sent_weights["filename"], "weights.bin.zst");
  EXPECT_TRUE(sent_weights["head"].get<std::string>().starts_with("28b52ffd")) << sent_weights.dump();
  EXPECT_LT(sent_weights["size"].get<long>(), long(fs::file_size(weights)));

  auto models = server_->control("GET", "models");
  ASSERT_TRUE(models) << models.error().message();
  const json& version = (*models)["models"]["e2e-user"]["retina-net"][0];
  EXPECT_EQ(version["weightFileName"], "weights.bin.zst");
  EXPECT_EQ(version["weightSize"], sent_weights["size"]);
  EXPECT_EQ(log_file_text().find("Failed to compress model weights file"), std::string::npos) << log_file_text();
}

}  // namespace
}  // namespace corvanta::testing
