#pragma once
// The input-loader seam: one shape for the entry points whose input is not a
// CAD or mesh file (convert.hpp: convert_onshape, convert_contract,
// convert_sw_graph, convert_multipose, and apply's Onshape sources).
//
// An InputLoader is registered under its input kind; the entry asks the
// registry for its kind (loader_for) and fails with FeatureUnavailableError
// "<what> is not available in this build yet." when the kind has no `load`.
// standard_input_loaders() declares the four kinds of this build, none
// implemented. Plugging one in is one line:
//   services.load.loaders.at("contract").load = my_contract_reader;
//
// What each kind receives and gives:
//   "onshape"           source: the document URL (absent when the document
//                       is named by kwargs["document_id"]); kwargs: the
//                       document fields; gives parts and declared joints.
//   "contract"          source: the contract file; parts and joints.
//   "exporter_package"  source: the package folder; parts, joints and the
//                       declared port frames.
//   "two_pose"          poses: the two loaded, normalised poses (A first);
//                       gives the measured joints and pose A's parts with
//                       their parent_index set (pose A is the robot; an
//                       empty part list keeps pose A as loaded).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/pipeline/registry.hpp"

namespace kinemora::pipeline {

struct LoadRequest {
  std::optional<std::string> source;
  Json kwargs = Json::object();
  std::vector<Parts> poses;
};

struct LoadedAssembly {
  Parts parts;
  Joints joints;
  std::vector<PortFrame> ports;
  // "[WARNING] " lines of the load (what it skipped); they lead the result's
  // validation warnings.
  std::vector<std::string> warnings;
};

struct InputLoader {
  std::string name;  // the input kind
  std::function<LoadedAssembly(const LoadRequest&)> load;  // empty: not in this build
};
using InputLoaders = Registry<InputLoader>;

// "onshape", "contract", "exporter_package", "two_pose".
InputLoaders standard_input_loaders();

// The loader of `kind`; FeatureUnavailableError "<what> is not available in
// this build yet." when it has none.
const InputLoader& loader_for(const InputLoaders& loaders, const std::string& kind, const std::string& what);

}  // namespace kinemora::pipeline
