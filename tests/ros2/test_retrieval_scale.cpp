// Bringing a retrieved URDF to size: the factors from measured and target
// dimensions, and the rescaled tree, number by number, in world axes even
// where a link or geometry frame is turned.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kinemora/ros2/retrieval_adapt/scale.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// The factors run length, width, height, each the target divided by the measured value, and an
// axis with either one unknown stays at 1. The inputs divide to exact binary fractions, which lets
// the triples be compared with EXPECT_EQ.
TEST(ScaleFactors, AxlesBeforeExtentsAndOnlyKnownDimensions) {
  const std::array<double, 3> bbox = {2.0, 1.0, 0.5};
  struct Case {
    const char* what;
    MeasuredDims measured;
    TargetDims target;
    ScaleTriple want;
  };
  // In "axles win" the wheelbase gives 1.5 / 1.0 = 1.5, although the length would give 4 / 2 = 2.
  // A measured wheelbase of 0 cannot be divided by, so that row falls back to the length and gets
  // 2. A target axle with no measured one is not compared with the box.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {1, 1, 1}},
      {"length", {.bbox_m = bbox}, {{"length_m", 3.0}}, {1.5, 1, 1}},
      {"axles win", {.bbox_m = bbox, .wheelbase_m = 1.0}, {{"wheelbase_m", 1.5}, {"length_m", 4.0}}, {1.5, 1, 1}},
      {"target axle alone", {.bbox_m = bbox}, {{"wheelbase_m", 1.5}}, {1, 1, 1}},
      {"zero axle is unknown", {.bbox_m = bbox, .wheelbase_m = 0.0}, {{"wheelbase_m", 1.5}, {"length_m", 4.0}},
       {2, 1, 1}},
      {"track and width", {.bbox_m = bbox, .track_m = 0.5}, {{"track_m", 0.25}, {"width_m", 9.0}}, {1, 0.5, 1}},
      {"width", {.bbox_m = bbox}, {{"width_m", 3.0}, {"wheel_radius_m", 7.0}}, {1, 3, 1}},
      {"height", {.bbox_m = bbox}, {{"height_m", 2.0}}, {1, 1, 4}},
      {"height without bbox", {}, {{"height_m", 2.0}}, {1, 1, 1}},
      {"flat bbox", {.bbox_m = std::array<double, 3>{2.0, 1.0, 0.0}}, {{"height_m", 2.0}}, {1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_scale_factors(c.measured, c.target), c.want) << c.what;
}

XmlElement robot(const std::string& body) { return formats::parse_xml("<robot name='r'>" + body + "</robot>", "t"); }

std::string attr(const XmlElement& el, const std::string& path, const char* key) {
  const XmlElement* at = &el;
  // At the last segment j becomes the path's size, so i ends one past it and the loop stops:
  // "visual/origin" is cut at 6, then at 13.
  for (std::size_t i = 0, j; i < path.size(); i = j + 1) {
    j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    at = at->find(path.substr(i, j - i));
    if (!at) return "(no element)";
  }
  const std::string* v = at->attribute(key);
  return v ? *v : "(absent)";
}

TEST(RescaleUrdf, EveryNumberWhereItStands) {
  XmlElement r = robot(
      "<link name='a'><visual><origin xyz='0.1 0.2 0.3' rpy='0 0 0'/><geometry><mesh filename='m.stl'/></geometry>"
      "</visual><collision><origin rpy='0.5 0 0'/><geometry><box/></geometry></collision>"
      "<inertial><origin xyz=' 0.1\t0.2  0.3 '/><mass value='2'/></inertial></link>");
  rescale_urdf(r, {2.0, 1.0, 1.0});
  const XmlElement& link = *r.find("link");
  EXPECT_EQ(attr(link, "visual/origin", "xyz"), "0.2 0.2 0.3");
  EXPECT_EQ(attr(link, "visual/origin", "rpy"), "0 0 0");
  EXPECT_EQ(attr(link, "visual/geometry/mesh", "scale"), "2 1 1");
  // An origin without xyz gains none, whereas a mesh without scale counts as 1 1 1 and a box
  // without size is written out as zeros.
  EXPECT_EQ(attr(link, "collision/origin", "xyz"), "(absent)");
  EXPECT_EQ(attr(link, "collision/geometry/box", "size"), "0 0 0");
  EXPECT_EQ(attr(link, "inertial/origin", "xyz"), "0.2 0.2 0.3");
  EXPECT_EQ(attr(link, "inertial/mass", "value"), "2");

  XmlElement shapes = robot(
      "<link name='a'><visual><geometry><cylinder radius='0.1' length='0.05'/></geometry></visual>"
      "<collision><geometry><sphere radius='0.3'/></geometry></collision>"
      "<visual><geometry><mesh filename='m.stl' scale='0.001 0.001 0.001'/></geometry></visual></link>");
  XmlElement copy = shapes;
  // The radius takes the mean of the two factors across the axis, (1.2 + 0.8) / 2 = 1, while the
  // length takes the z factor: 0.05 * 2 = 0.1.
  rescale_urdf(shapes, {1.2, 0.8, 2.0});
  EXPECT_EQ(attr(*shapes.find("link"), "visual/geometry/cylinder", "radius"), "0.1");
  EXPECT_EQ(attr(*shapes.find("link"), "visual/geometry/cylinder", "length"), "0.1");
  // The sphere takes the mean of all three factors, (1 + 2 + 3) / 3 = 2, so 0.3 becomes 0.6.
  // rescale_urdf changes its tree in place, hence the copy taken before the first call.
  rescale_urdf(copy, {1.0, 2.0, 3.0});
  EXPECT_EQ(attr(*copy.find("link"), "collision/geometry/sphere", "radius"), "0.6");

  XmlElement twice = robot("<link name='a'><visual><geometry><mesh scale='0.001 0.001 0.001'/></geometry></visual>"
                           "<visual><origin xyz='0.123456789 1000000 0.00001234'/><geometry><cylinder/></geometry>"
                           "</visual></link>");
  rescale_urdf(twice, {2.0, 2.0, 2.0});
  EXPECT_EQ(attr(*twice.find("link"), "visual/geometry/mesh", "scale"), "0.002 0.002 0.002");
  // Numbers are written with six significant digits, so 0.246913578 is stored as 0.246914. This
  // second pass, at factor 1, must read that output back, exponents included, and leave it as it
  // is.
  rescale_urdf(twice, {1.0, 1.0, 1.0});
  const XmlElement& second = *std::next(twice.find("link")->children.begin());
  EXPECT_EQ(attr(second, "origin", "xyz"), "0.246914 2e+06 2.468e-05");
  EXPECT_EQ(attr(second, "geometry/cylinder", "radius"), "0");
  EXPECT_EQ(attr(second, "geometry/cylinder", "length"), "0");
}

TEST(RescaleUrdf, TurnedFramesFollowTheWorldAxes) {
  // A wheel turned a quarter about x: its cylinder's axis and its visual
  // origin's local z lie along world -y, so a world y factor of 2 doubles
  // the length and the offset, and the radius (world x and z) keeps its size.
  XmlElement r = robot(
      "<link name='base'/><link name='wheel'><visual><origin xyz='0 0 0.01'/><geometry>"
      "<cylinder radius='0.033' length='0.018'/></geometry></visual></link>"
      "<joint name='j' type='continuous'><parent link='base'/><child link='wheel'/>"
      "<origin xyz='0.1 0.08 0.02' rpy='-1.5707963267948966 0 0'/></joint>");
  rescale_urdf(r, {1.0, 2.0, 1.0});
  // The joint origin is given in the parent's frame, which is unturned here, so only its y grows:
  // 0.08 * 2 = 0.16.
  EXPECT_EQ(attr(r, "joint/origin", "xyz"), "0.1 0.16 0.02");
  EXPECT_EQ(attr(r, "joint/origin", "rpy"), "-1.5707963267948966 0 0");
  const XmlElement& wheel = *std::next(r.children.begin());
  EXPECT_EQ(attr(wheel, "visual/origin", "xyz"), "0 0 0.02");
  EXPECT_EQ(attr(wheel, "visual/geometry/cylinder", "radius"), "0.033");
  EXPECT_EQ(attr(wheel, "visual/geometry/cylinder", "length"), "0.036");
}

TEST(RescaleUrdf, UnreadableNumbersFailAfterWhatCameBefore) {
  for (const char* bad : {"1 2", "1 2 3 4", "1 two 3"}) {
    XmlElement r = robot(std::string("<link name='a'><visual><origin xyz='1 1 1'/></visual>"
                                     "<collision><origin xyz='") + bad + "'/></collision></link>");
    EXPECT_THROW(rescale_urdf(r, {2, 2, 2}), std::invalid_argument) << bad;
    // Nothing is undone on failure: the visual before the bad collision origin is already doubled.
    // A caller that needs the old tree afterwards has to keep a copy.
    EXPECT_EQ(attr(*r.find("link"), "visual/origin", "xyz"), "2 2 2") << bad;
  }
  // An empty radius is an error, though an absent one counts as 0, and factors of 1 do not skip
  // the reading.
  XmlElement empty_radius = robot("<link name='a'><visual><geometry><sphere radius=''/></geometry></visual></link>");
  EXPECT_THROW(rescale_urdf(empty_radius, {1, 1, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::ros2
