#pragma once
// The sensors of a URDF as sdformat reads them: sensor name -> (link, type),
// fixed joints kept so each sensor stays on the link it was mounted on. The
// file is read from a copy beside it (so relative mesh paths hold), removed
// again afterwards. Only with sdformat (KINEMORA_HAVE_SDFORMAT).
#ifdef KINEMORA_HAVE_SDFORMAT
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <sdf/sdf.hh>

#include "kinemora/fs.hpp"

namespace kinemora::testing {

inline std::map<std::string, std::pair<std::string, sdf::SensorType>> sdformat_sensors(
    const std::filesystem::path& urdf) {
  std::string text = read_text_file(urdf);
  std::string keep;
  const std::string tag = "<joint name=\"";
  for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const auto start = at + tag.size();
    keep += "<gazebo reference=\"" + text.substr(start, text.find('"', start) - start) +
            "\"><preserveFixedJoint>true</preserveFixedJoint></gazebo>\n";
  }
  text.insert(text.rfind("</robot>"), keep);
  const std::filesystem::path copy = urdf.parent_path() / "sdformat_check.urdf";
  write_text_atomic(copy, text);
  sdf::Root root;
  for (const auto& e : root.Load(copy.string())) ADD_FAILURE() << e.Message();
  std::filesystem::remove(copy);
  std::map<std::string, std::pair<std::string, sdf::SensorType>> out;
  if (!root.Model()) return out;
  for (uint64_t l = 0; l < root.Model()->LinkCount(); ++l) {
    const sdf::Link* link = root.Model()->LinkByIndex(l);
    for (uint64_t s = 0; s < link->SensorCount(); ++s)
      out[link->SensorByIndex(s)->Name()] = {link->Name(), link->SensorByIndex(s)->Type()};
  }
  return out;
}

}  // namespace kinemora::testing
#endif
