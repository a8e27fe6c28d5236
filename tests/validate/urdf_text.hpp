#pragma once
// Generated URDF fixtures for the physics screen: small text builders and a
// private temporary folder per test.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace kinemora::validate::simfixture {

// A fresh folder under the system temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kinemora-simtest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline std::string inertial(double mass = 1.0, const std::string& inertia =
                                                   R"(ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0")") {
  return "<inertial><mass value=\"" + std::to_string(mass) + "\"/><inertia " + inertia + "/></inertial>";
}

// A box collision element: sizes and centre in the link frame.
inline std::string box(const std::string& size, const std::string& xyz) {
  return "<collision><origin xyz=\"" + xyz + "\"/><geometry><box size=\"" + size + "\"/></geometry></collision>";
}

inline std::string mesh(const std::string& filename, const std::string& xyz = "0 0 0") {
  return "<collision><origin xyz=\"" + xyz + "\"/><geometry><mesh filename=\"" + filename +
         "\"/></geometry></collision>";
}

inline std::string link(const std::string& name, const std::string& body = "", bool with_inertial = true) {
  return "<link name=\"" + name + "\">" + (with_inertial ? inertial() : "") + body + "</link>";
}

// A joint whose axis is y; `limits` is "lower upper", empty for none.
inline std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                         const std::string& child, const std::string& xyz = "0 0 0",
                         const std::string& limits = "") {
  std::string out = "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent +
                    "\"/><child link=\"" + child + "\"/><origin xyz=\"" + xyz + "\"/><axis xyz=\"0 1 0\"/>";
  if (!limits.empty()) {
    const auto space = limits.find(' ');
    out += "<limit lower=\"" + limits.substr(0, space) + "\" upper=\"" + limits.substr(space + 1) +
           "\" effort=\"1\" velocity=\"1\"/>";
  }
  return out + "</joint>";
}

inline std::string robot(const std::vector<std::string>& parts) {
  std::string out = "<?xml version=\"1.0\"?>\n<robot name=\"fixture\">\n";
  for (const auto& p : parts) out += "  " + p + "\n";
  return out + "</robot>\n";
}

// Binary STL bytes of an axis-aligned box of sides sx, sy, sz centred on
// (0, 0, cz), wound outward.
inline std::string binary_stl_box(float sx, float sy, float sz, float cz) {
  auto corner = [&](int i) {
    return std::array<float, 3>{(i & 1 ? 0.5f : -0.5f) * sx, (i & 2 ? 0.5f : -0.5f) * sy,
                                (i & 4 ? 0.5f : -0.5f) * sz + cz};
  };
  const int tris[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                           {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  std::string out(80, ' ');
  const std::uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), 4);  // little-endian hosts only
  for (const auto& t : tris) {
    const float normal[3] = {0, 0, 0};
    out.append(reinterpret_cast<const char*>(normal), sizeof normal);
    for (int k = 0; k < 3; ++k) {
      const auto c = corner(t[k]);
      out.append(reinterpret_cast<const char*>(c.data()), 12);
    }
    out.append(2, '\0');
  }
  return out;
}

// The base every fixture stands on: a 0.1 m cube whose top face is z = 0.
inline std::string base_link() { return link("base", box("0.1 0.1 0.1", "0 0 -0.05")); }

}  // namespace kinemora::validate::simfixture
