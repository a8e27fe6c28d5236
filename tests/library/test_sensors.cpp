#include "kinemora/library/sensors.hpp"

#include <gtest/gtest.h>
#include <sdf/Link.hh>
#include <sdf/Model.hh>
#include <sdf/Root.hh>
#include <sdf/Sensor.hh>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "library/parts.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::library {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::box_at;

Catalog catalog_of(const std::string& text) {
  kinemora::testing::TempDir dir;
  CatalogRead read = read_catalog_file(dir.write("c.json", text));
  EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
  return read.entries;
}

std::string child_text(const pugi::xml_node& node, const char* path) {
  return node.select_node(path).node().text().get();
}

TEST(SensorBlocks, TypedValuesWithDefaultsAndTheirTextForms) {
  struct Case {
    SensorType type;
    const char* spec;
    std::vector<std::pair<const char*, const char*>> want;  // XPath under <gazebo> -> text
  };
  const std::vector<Case> cases = {
      {SensorType::LIDAR, "{}",
       {{"sensor/@type", "ray"}, {"sensor/update_rate", "10"}, {"sensor/ray/scan/horizontal/samples", "360"},
        {"sensor/ray/range/min", "0.1"}, {"sensor/ray/range/max", "12.0"},
        {"sensor/plugin/ros/remapping", "~/out:=scan"}, {"sensor/plugin/@filename", "libgazebo_ros_ray_sensor.so"}}},
      {SensorType::LIDAR, R"({"samples": 720.9, "update_rate": 15.0, "min_range": 0.12, "topic": "/robot/scan"})",
       {{"sensor/update_rate", "15.0"}, {"sensor/ray/scan/horizontal/samples", "720"},
        {"sensor/ray/range/min", "0.12"}, {"sensor/plugin/ros/remapping", "~/out:=/robot/scan"}}},
      {SensorType::CAMERA, R"({"topic": "ignored"})",
       {{"sensor/@type", "camera"}, {"sensor/update_rate", "30"}, {"sensor/camera/horizontal_fov", "1.047"},
        {"sensor/camera/image/width", "640"}, {"sensor/camera/image/height", "480"},
        {"sensor/plugin/ros/namespace", "cam_1"}, {"sensor/plugin/camera_name", "cam_1"}}},
      {SensorType::IMU, R"({"samples": "12"})",
       {{"sensor/@type", "imu"}, {"sensor/update_rate", "100"}, {"sensor/plugin/ros/remapping", "~/out:=imu"},
        {"sensor/plugin/@name", "cam_1_plugin"}}},
  };
  for (const auto& c : cases) {
    const SensorHit hit{"link \"a\" & <b>", c.type, "cam_1", SensorSettings::from_json(parse_json(c.spec))};
    const std::string text = gazebo_sensor_block(hit);
    EXPECT_EQ(text.rfind("  <gazebo reference=", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    const pugi::xml_node gazebo = doc.child("gazebo");
    EXPECT_STREQ(gazebo.attribute("reference").value(), "link \"a\" & <b>");  // escaped, read back whole
    for (const auto& [path, value] : c.want) {
      const auto found = gazebo.select_node(path);
      const std::string got = found.attribute() ? found.attribute().value() : found.node().text().get();
      EXPECT_EQ(got, value) << path << "\n" << text;
    }
    // The name appears exactly once as a sensor name.
    const std::string marker = "sensor name=\"cam_1\"";
    EXPECT_EQ(text.find(marker), text.rfind(marker));
  }
}

TEST(SensorBlocks, IdentifiedSensorsAreNamedSafelyAndUniquely) {
  const Catalog catalog = catalog_of(R"({"entries": [
    {"name": "RP Lidar/A1", "class": "sensor", "name_patterns": ["lidar"], "sensor": {"type": "lidar"}},
    {"name": "cam", "class": "sensor", "name_patterns": ["cam"], "sensor": {"type": "Camera"}},
    {"name": "gps", "class": "sensor", "name_patterns": ["gps"], "sensor": {"type": "gps"}},
    {"name": "marker", "class": "sensor", "name_patterns": ["marker"]},
    {"name": "not sensor", "class": "unknown", "name_patterns": ["imu"], "sensor": {"type": "imu"}}
  ]})");
  const std::vector<AssemblyPart> parts = {
      box_at("lidar", {0, 0, 0}, {0.01, 0.01, 0.01}),     box_at("lidar", {1, 0, 0}, {0.01, 0.01, 0.01}),
      box_at("9 lidar", {0, 1, 0}, {0.01, 0.01, 0.01}),   box_at("webcam", {0, 0, 0}, {0.01, 0.01, 0.01}),
      box_at("gps", {0, 0, 0}, {0.01, 0.01, 0.01}),       box_at("marker", {0, 0, 0}, {0.01, 0.01, 0.01}),
      box_at("imu", {0, 0, 0}, {0.01, 0.01, 0.01})};
  const auto hits = identify_sensors(parts, catalog);
  std::vector<std::string> names;
  for (const auto& h : hits) names.push_back(h.link + "=" + h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"lidar=RP_Lidar_A1_lidar", "lidar=RP_Lidar_A1_lidar_2",
                                             "9 lidar=RP_Lidar_A1_9_lidar"}));
  EXPECT_EQ(sensor_name("", ""), "sensor");
  EXPECT_EQ(sensor_name("3D", "__cam__"), "s3D_cam");
  EXPECT_EQ(sensor_reports(hits)[0], Json({{"link", "lidar"}, {"type", "lidar"}, {"name", "RP_Lidar_A1_lidar"}}));

  // Blocks for the links kept, joined by one newline, none after the last.
  const std::string all = gazebo_blocks_for(parts, std::nullopt, catalog);
  EXPECT_EQ(all, gazebo_sensor_block(hits[0]) + "\n" + gazebo_sensor_block(hits[1]) + "\n" +
                     gazebo_sensor_block(hits[2]));
  EXPECT_EQ(gazebo_blocks_for(parts, std::set<std::string>{"9 lidar"}, catalog), gazebo_sensor_block(hits[2]));
  EXPECT_EQ(gazebo_blocks_for(parts, std::set<std::string>{}, catalog), "");
  EXPECT_EQ(gazebo_blocks_for(parts, std::nullopt, Catalog{}), "");
}

TEST(SensorBlocks, InjectionAndUserSensors) {
  const std::string urdf = "<robot name=\"r\">\n  <link name=\"base\"/>\n  <link name=\"head\"/>\n</robot>\n";
  const auto hits = user_sensor_hits({Json{{"link", "head"}, {"type", "camera"}},
                                      Json{{"link", "base"}, {"type", "imu"}, {"name", "imu0"},
                                           {"spec", {{"update_rate", 200}}}},
                                      Json{{"link", "gone"}, {"type", "lidar"}}});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].name, "camera_head");
  const std::string once = inject_sensor_blocks(urdf, hits);
  EXPECT_EQ(once.rfind(urdf.substr(0, urdf.find("</robot>")), 0), 0u);  // the original bytes stay
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(once.c_str()));
  EXPECT_EQ(doc.select_nodes("/robot/gazebo").size(), 2u);  // no link "gone"
  EXPECT_EQ(child_text(doc, "/robot/gazebo[@reference='base']/sensor/update_rate"), "200");
  EXPECT_EQ(inject_sensor_blocks(once, hits), once);  // names already present
  EXPECT_THROW(inject_sensor_blocks("<sdf/>", hits), std::invalid_argument);

  const std::vector<Json> bad = {
      Json{{"type", "imu"}},
      Json{{"link", "base"}, {"type", "sonar"}},
      Json{{"link", "base"}, {"type", "imu"}, {"name", "a b"}},
      Json{{"link", "base"}, {"type", "imu"}, {"name", "a__b"}},
      Json{{"link", "base"}, {"type", "lidar"}, {"spec", {{"samples", -3}}}},
      Json{{"link", "base"}, {"type", "lidar"}, {"spec", {{"topic", "scan; rm"}}}},
  };
  for (const auto& b : bad) EXPECT_THROW(user_sensor_hits({b}), InvalidSensorError) << b.dump();
}

// Two lidars left on one topic would interleave their scans on /scan: each
// goes under its own namespace, a lidar alone and a lidar on a topic of its
// own keep theirs, and a sensor added later counts the ones already there.
TEST(SensorBlocks, SensorsSharingATopicPublishUnderTheirOwnNamespaces) {
  const std::string urdf =
      "<robot name=\"r\">\n  <link name=\"base\"/>\n  <link name=\"front\"/>\n  <link name=\"rear\"/>\n</robot>\n";
  const auto namespace_of = [](const std::string& text, const char* link) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str())) << text;
    return child_text(doc, (std::string("/robot/gazebo[@reference='") + link + "']/sensor/plugin/ros/namespace").c_str());
  };
  const auto lidar = [](const char* link, const char* name, const char* spec = "{}") {
    return Json{{"link", link}, {"type", "lidar"}, {"name", name}, {"spec", parse_json(spec)}};
  };

  const std::string two = inject_sensor_blocks(
      urdf, user_sensor_hits({lidar("front", "front_lidar"), lidar("rear", "rear_lidar"),
                              lidar("base", "low_lidar", R"({"topic": "low_scan"})"),
                              Json{{"link", "base"}, {"type", "imu"}, {"name", "imu0"}}}));
  EXPECT_EQ(namespace_of(two, "front"), "front_lidar") << two;
  EXPECT_EQ(namespace_of(two, "rear"), "rear_lidar") << two;
  EXPECT_EQ(two.find("<namespace>low_lidar"), std::string::npos) << two;
  EXPECT_EQ(two.find("<namespace>imu0"), std::string::npos) << two;

  const std::string one = inject_sensor_blocks(urdf, user_sensor_hits({lidar("front", "front_lidar")}));
  EXPECT_EQ(one.find("<namespace>"), std::string::npos) << one;
  const std::string later = inject_sensor_blocks(one, user_sensor_hits({lidar("rear", "rear_lidar")}));
  EXPECT_EQ(namespace_of(later, "rear"), "rear_lidar") << later;
}

// Links of a camera's body size: the catalog takes them for sensors only at
// the size they are drawn, but one that carries a chain on (a movable joint
// beyond it, or a head larger than itself) keeps its joint at every size; a
// leaf of that size, or one with only a small cap on it, is a mounted
// sensor, and a link named as a sensor is one whatever it carries.
TEST(SensorBlocks, ALinkOfASensorsSizeThatCarriesAChainKeepsItsJoint) {
  clear_catalog_cache();
  const CatalogPtr packaged = load_catalog();
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const auto box = [&](const char* name, Triple at, Triple size) {
      for (double& v : at) v *= scale;
      for (double& v : size) v *= scale;
      return box_at(name, at, size);
    };
    const std::vector<AssemblyPart> parts = {
        box("base", {0, 0, 0}, {0.3, 0.2, 0.1}),          box("upper", {0, 0, 0.1}, {0.09, 0.025, 0.025}),
        box("wrist", {0, 0, 0.2}, {0.01, 0.01, 0.02}),    box("finger", {0, 0, 0.3}, {0.03, 0.01, 0.01}),
        box("neck", {0.3, 0, 0}, {0.09, 0.025, 0.025}),   box("head", {0.3, 0, 0.1}, {0.1, 0.1, 0.1}),
        box("blob", {0.2, 0, 0}, {0.09, 0.025, 0.025}),   box("cap", {0.2, 0, 0.02}, {0.02, 0.02, 0.005}),
        box("lone", {0.2, 0.2, 0}, {0.09, 0.025, 0.025}), box("camera", {-0.2, 0, 0}, {0.03, 0.03, 0.03}),
        box("nub", {-0.3, 0, 0}, {0.01, 0.01, 0.01})};
    std::set<std::string> by_size;
    for (const auto& hit : identify_sensors(parts, *packaged)) by_size.insert(hit.link);
    // The camera by its name at both sizes; the links of a camera's body
    // size only as drawn.
    const std::set<std::string> want_hits = scale == 1.0
                                                ? std::set<std::string>{"blob", "camera", "lone", "neck", "upper"}
                                                : std::set<std::string>{"camera"};
    EXPECT_EQ(by_size, want_hits);
    const auto joint = [](const char* parent, const char* child, JointKind kind) {
      JointPrediction j;
      j.parent = parent;
      j.child = child;
      j.kind = kind;
      return j;
    };
    // upper carries the finger's joint beyond a welded wrist; the neck a
    // head not yet found movable.
    std::vector<JointPrediction> joints = {
        joint("base", "upper", JointKind::REVOLUTE),   joint("upper", "wrist", JointKind::FIXED),
        joint("wrist", "finger", JointKind::REVOLUTE), joint("base", "neck", JointKind::REVOLUTE),
        joint("neck", "head", JointKind::FIXED),       joint("base", "blob", JointKind::REVOLUTE),
        joint("blob", "cap", JointKind::FIXED),        joint("base", "lone", JointKind::REVOLUTE),
        joint("base", "camera", JointKind::REVOLUTE),  joint("camera", "nub", JointKind::REVOLUTE)};
    const std::vector<std::string> demoted = joints::demote_sensors(joints, by_size, parts);
    const std::vector<std::string> want_demoted = scale == 1.0 ? std::vector<std::string>{"blob", "lone", "camera"}
                                                               : std::vector<std::string>{"camera"};
    EXPECT_EQ(demoted, want_demoted);
  }
}

// One cue is not a sensor: a part of a catalog sensor's size must also be
// the product's solid block or drum, and a part named as a sensor a body,
// not a frame or a tube around one. Named and sized alike, it is one.
TEST(SensorBlocks, OneCueNeedsASensorsSolidBody) {
  clear_catalog_cache();
  const CatalogPtr packaged = load_catalog();
  using kinemora::testing::ring_part;
  struct Case {
    AssemblyPart part;
    bool sensor;
  };
  // The Hokuyo row: 70 x 50 x 50 mm; the generic lidar row has no size.
  const Case cases[] = {
      {box_at("gripper_base", {0, 0, 0}, {0.07, 0.05, 0.05}), true},
      {ring_part("gripper_base", 0.025, 0.0005, 0.07), true},
      {ring_part("gripper_base", 0.025, 0.02, 0.07), false},
      {ring_part("hokuyo", 0.025, 0.02, 0.07), true},
      {ring_part("lidar", 0.05, 0.0005, 0.07), true},
      {ring_part("lidar_cage", 0.09, 0.085, 0.1), false},
  };
  for (const Case& c : cases) {
    const auto hits = identify_sensors({c.part}, *packaged);
    EXPECT_EQ(hits.size(), c.sensor ? 1u : 0u) << c.part.mesh.name << " " << c.part.mesh.vertices.colwise().maxCoeff();
  }
}

// A part named only as a kind of sensor and of a product's size is that
// product, with its settings; of another size, or named as another kind, it
// keeps the generic row. The D435 row: 90 x 25 x 25 mm.
TEST(SensorBlocks, ANamedKindOfAProductsSizeIsThatProduct) {
  clear_catalog_cache();
  const CatalogPtr packaged = load_catalog();
  using kinemora::testing::ring_part;
  struct Case {
    AssemblyPart part;
    const char* want;  // the hit's name
    std::optional<long long> width;
  };
  const Case cases[] = {
      {box_at("camera_link", {0, 0, 0}, {0.025, 0.09, 0.025}), "RealSense_D435_camera_link", 1280},
      // a tube fills half its box: the name and the size together are evidence enough
      {ring_part("camera_link", 0.0125, 0.0075, 0.09), "RealSense_D435_camera_link", 1280},
      {box_at("camera_link", {0, 0, 0}, {0.06, 0.03, 0.03}), "camera_camera_link", std::nullopt},
      {box_at("lidar_link", {0, 0, 0}, {0.025, 0.09, 0.025}), "lidar_lidar_link", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto hits = identify_sensors({c.part}, *packaged);
    ASSERT_EQ(hits.size(), 1u) << c.want;
    EXPECT_EQ(hits[0].name, c.want);
    EXPECT_EQ(hits[0].spec.width, c.width) << c.want;
  }
}

// A lidar, a camera and an IMU named in an assembly: blocks on their links,
// read by sdformat.
TEST(SensorBlocks, SdformatLoadsTheDescriptionWithItsSensors) {
  clear_catalog_cache();
  kinemora::testing::TempDir dir;
  std::vector<AssemblyPart> parts = {box_at("chassis", {0, 0, 0.05}, {0.3, 0.2, 0.1}),
                                     box_at("top_lidar", {0, 0, 0.12}, {0.07, 0.07, 0.04}),
                                     box_at("front_camera", {0.16, 0, 0.06}, {0.02, 0.09, 0.025}),
                                     box_at("base_imu", {0, 0.05, 0.101}, {0.02, 0.02, 0.002})};
  std::vector<JointPrediction> joints;
  for (const char* child : {"top_lidar", "front_camera", "base_imu"}) {
    JointPrediction j;
    j.parent = "chassis";
    j.child = child;
    joints.push_back(j);
  }
  const CatalogPtr packaged = load_catalog();
  const auto hits = identify_sensors(parts, *packaged);
  ASSERT_EQ(hits.size(), 3u);
  auto builder = assemble::build_robot("rover", parts, joints, dir / "meshes", {.static_base = false});
  std::string urdf = inject_sensor_blocks(builder.export_urdf(), hits);
  const fs::path as_written = dir / "rover.urdf";
  write_text_atomic(as_written, urdf);
  // A copy whose fixed joints sdformat keeps, so each sensor stays on its link
  // (by default it lumps fixed children into their parent, sensors included).
  std::string kept = urdf;
  std::string keep_joints;
  for (const auto& j : builder.build().joints)
    keep_joints += "<gazebo reference=\"" + j.name + "\"><preserveFixedJoint>true</preserveFixedJoint></gazebo>\n";
  kept.insert(kept.rfind("</robot>"), keep_joints);
  const fs::path with_links = dir / "rover_links.urdf";
  write_text_atomic(with_links, kept);

  struct Want {
    const char* link;
    const char* name;
    sdf::SensorType type;
  };
  const std::vector<Want> want = {{"top_lidar", "lidar_top_lidar", sdf::SensorType::LIDAR},
                                  {"front_camera", "camera_front_camera", sdf::SensorType::CAMERA},
                                  {"base_imu", "imu_base_imu", sdf::SensorType::IMU}};
  for (const fs::path& file : {as_written, with_links}) {
    sdf::Root root;
    const sdf::Errors errors = root.Load(file.string());
    for (const auto& e : errors) ADD_FAILURE() << file << ": " << e.Message();
    const sdf::Model* model = root.Model();
    ASSERT_NE(model, nullptr);
    int found = 0;
    for (uint64_t l = 0; l < model->LinkCount(); ++l) {
      const sdf::Link* link = model->LinkByIndex(l);
      for (uint64_t s = 0; s < link->SensorCount(); ++s) {
        const sdf::Sensor* sensor = link->SensorByIndex(s);
        for (const auto& w : want) {
          if (sensor->Name() != w.name) continue;
          ++found;
          EXPECT_EQ(sensor->Type(), w.type) << w.name;
          if (file == with_links) {
            EXPECT_EQ(link->Name(), w.link) << w.name;
          }
        }
      }
    }
    EXPECT_EQ(found, 3) << file;
  }
}

}  // namespace
}  // namespace kinemora::library
