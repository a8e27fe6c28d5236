// Commands whose subsystem this build does not have yet.
#include "kinemora/cli/handlers.hpp"

namespace kinemora::cli {

Handler not_available(const std::string& command) {
  return [command](Namespace&, Console& console) {
    console.err << "error: " << command << ": not available in this build yet\n";
    return 1;
  };
}

// The vision-model client is not part of this build, so the model is never
// available; the command stops before it opens the input.
int cmd_vlm_check(Namespace&, Console& console) {
  console.err << "vlm unavailable: set KINEMORA_USE_VLM=1 and ANTHROPIC_API_KEY (the vision-model client is not "
                 "part of this build).\n";
  return 1;
}

}  // namespace kinemora::cli
