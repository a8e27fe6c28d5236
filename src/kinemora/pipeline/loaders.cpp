/*
 * Declares the input kinds with empty loader slots and looks one up, throwing when it cannot load.
 */
#include "kinemora/pipeline/loaders.hpp"

namespace kinemora::pipeline {

InputLoaders standard_input_loaders() {
  return {{"onshape", nullptr}, {"contract", nullptr}, {"exporter_package", nullptr}, {"two_pose", nullptr}};
}

const InputLoader& loader_for(const InputLoaders& loaders, const std::string& kind, const std::string& what) {
  const InputLoader* loader = loaders.find(kind);
  // An undeclared kind and an empty slot raise the same error.
  if (!loader || !loader->load) throw FeatureUnavailableError(what + " is not available in this build yet.");
  return *loader;
}

}  // namespace kinemora::pipeline
