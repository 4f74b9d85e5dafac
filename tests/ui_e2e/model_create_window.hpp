// The real window at the create-model page, filled as a user fills it: name, description, the
// code from a file, a weights file, then "Create model". Shared by the create case and the
// compression benchmark.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "real_window.hpp"

namespace corvanta::testing {

// Bytes that look like trained weights: float32 values of a seeded random walk, rounded to a few
// digits (compressible as weights are, not trivially).
inline Status write_weights_like(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failf("cannot write {}", path.string());
  std::uint32_t state = 7;
  float value = 0;
  std::vector<float> block(64 * 1024);
  for (std::size_t written = 0; written < bytes;) {
    for (auto& f : block) {
      state = state * 1103515245u + 12345u;
      value = value * 0.9f + (float((state >> 8) & 0xffffff) / float(0xffffff) - 0.5f) * 0.01f;
      f = float(int(value * 1000.0f)) / 1000.0f;
    }
    const std::size_t n = std::min(bytes - written, block.size() * sizeof(float));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    written += n;
  }
  out.close();
  if (!out) return failf("cannot write {}", path.string());
  return {};
}

class ModelCreateWindow : public RealWindow {
 protected:
  static constexpr const char* kCodeInput = "//input[@type='file' and @aria-label='Model code file']";
  static constexpr const char* kWeightsInput = "//input[@type='file' and @aria-label='Model weights file']";

  // Signed in with the weights compression on (the flag is read at sign-in).
  Status sign_in_compressing() {
    if (auto set = server_->control("POST", "flags", {{"enableZstdModelCompression", {{"value", true}}}}); !set)
      return std::unexpected(set.error());
    sign_in();
    if (HasFatalFailure()) return failf("the sign-in failed");
    return {};
  }

  // The create page filled with `name`, the code of `code_file` and the weights `weights_file`,
  // up to (not including) the press of "Create model".
  Status fill_create_form(const std::string& name, const fs::path& code_file, const fs::path& weights_file) {
    if (auto opened = open_in_app("/models/create-model"); !opened) return opened;
    if (auto shown = wait_for_text("Back to models"); !shown) return shown;
    if (auto typed = type(field_labelled("Model name"), name); !typed) return typed;
    if (auto typed = type(field_labelled("Description"), "Finds the vessels of a retina"); !typed) return typed;
    if (auto typed = type(kCodeInput, code_file.string()); !typed) return typed;
    if (auto typed = type(kWeightsInput, weights_file.string()); !typed) return typed;
    return wait_for_text(weights_file.filename().string());
  }

  // A script's click: a toast of an earlier run may cover the button.
  Status press_create() { return press("//button[normalize-space()='Create model']"); }
};

}  // namespace corvanta::testing
