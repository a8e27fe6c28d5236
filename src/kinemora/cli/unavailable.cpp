// Commands whose subsystem this build does not have yet.
#include "kinemora/cli/handlers.hpp"

namespace kinemora::cli {

Handler not_available(const std::string& command) {
  return [command](Namespace&, Console& console) {
    console.err << "error: " << command << ": not available in this build yet\n";
    return 1;
  };
}

}  // namespace kinemora::cli
