#include "kinemora/ros2/generate/spawn_height.hpp"

#include <algorithm>
#include <exception>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"

namespace kinemora::ros2::generate {

double spawn_height_for_urdf(const std::filesystem::path& urdf_path,
                             const std::vector<std::filesystem::path>& mesh_search_paths) {
  try {
    const formats::XmlElement root = formats::parse_xml(read_text_file(urdf_path), urdf_path.string());
    SearchPaths roots = {urdf_path.parent_path().empty() ? std::filesystem::path(".") : urdf_path.parent_path()};
    roots.insert(roots.end(), mesh_search_paths.begin(), mesh_search_paths.end());
    const auto box = world_aabb(root, roots);
    if (!box) return 0.0;
    return round_half_even(std::max(0.0, -box->first.z()) + kSpawnClearance, 3);
  } catch (const std::exception&) {
    return 0.0;
  }
}

}  // namespace kinemora::ros2::generate
