// The live application handle: folders, managed state and the runtime of the base handle, with
// events, exit and restart going to the running shell.
#pragma once

#include "base/app_handle.hpp"

namespace corvanta::shell {

class Application;

class ShellHandle final : public AppHandle {
 public:
  ShellHandle(Application& application, AppPaths paths, Clock& clock, std::shared_ptr<Runtime> runtime);

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  void restart() override;

 private:
  Application& application_;
};

}  // namespace corvanta::shell
