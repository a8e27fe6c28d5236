// The vision assist's pictures: PNGs a consumer can decode, probed at the
// pixels where parts and joint axes must land.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <thread>

#include "kinemora/vlm/render.hpp"

namespace kinemora::vlm {
namespace {

// The extents are half sizes, so a half of 0.15 gives an edge of 0.3 m. The bits of the vertex
// number pick the side: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 is binary 101 and so lies
// at +x, -y, +z.
PartMesh box(const std::string& name, Triple c, Triple half) {
  PartMesh m;
  m.name = name;
  m.vertices.resize(8, 3);
  for (int i = 0; i < 8; ++i) {
    m.vertices.row(i) << c[0] + ((i & 1) ? half[0] : -half[0]), c[1] + ((i & 2) ? half[1] : -half[1]),
        c[2] + ((i & 4) ? half[2] : -half[2]);
  }
  m.faces.resize(12, 3);
  // Two triangles for each of the six sides, relying on the bit numbering above: 0 1 3 and 0 3 2
  // use the vertices with bit 2 clear, which is the lower z side.
  m.faces << 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3;
  return m;
}

AssemblyPart part(PartMesh mesh) { return AssemblyPart{std::move(mesh)}; }

JointPrediction joint(std::string parent, std::string child, JointKind kind, std::optional<Triple> axis, Triple origin) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.axis = axis;
  j.origin_xyz = origin;
  return j;
}

// A small arm standing on a base: a turntable (z), an upper arm and a
// forearm (both pitching about y), and a gripper bolted on.
struct Arm {
  // The order matters to the tests, which reach parts by index: 2 is the upper arm, 3 the forearm
  // and 4 the gripper.
  std::vector<AssemblyPart> parts{
      part(box("base", {0, 0, 0.05}, {0.15, 0.15, 0.05})),
      part(box("turntable", {0, 0, 0.13}, {0.08, 0.08, 0.03})),
      part(box("upper_arm", {0, 0, 0.36}, {0.03, 0.03, 0.2})),
      part(box("forearm", {0.17, 0, 0.56}, {0.15, 0.025, 0.025})),
      part(box("gripper", {0.36, 0, 0.56}, {0.04, 0.04, 0.04})),
  };
  // The forearm's axis has length 2 on purpose of coverage: the drawing has to normalise it before
  // scaling. The gripper's fixed joint does have an axis, so a missing stroke there comes from its
  // kind and not from missing data.
  std::vector<JointPrediction> joints{
      joint("base", "turntable", JointKind::REVOLUTE, Triple{0, 0, 1}, {0, 0, 0.1}),
      joint("turntable", "upper_arm", JointKind::REVOLUTE, Triple{0, 1, 0}, {0, 0, 0.16}),
      joint("upper_arm", "forearm", JointKind::CONTINUOUS, Triple{0, 2, 0}, {0, 0, 0.56}),
      joint("forearm", "gripper", JointKind::FIXED, Triple{1, 0, 0}, {0.32, 0, 0.56}),
  };
};

struct Decoded {
  png_uint_32 width = 0, height = 0, format = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes with libpng as any reader would; format is the file's own.
Decoded decode(const PngBytes& bytes) {
  // The simplified libpng interface wants the struct zeroed and its version set before the first
  // call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "not a PNG: " << img.message;
    return {};
  }
  // The file's own format has to be copied now, because the next line overwrites the field with
  // the format wanted for the output.
  Decoded d{img.width, img.height, img.format, {}};
  img.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE works from the format field, so it must come after the switch to RGB: three
  // bytes a pixel, width times height times 3 in all. The row stride of 0 in the read below means
  // rows without padding, which is what lets the buffer be compared with a drawn picture.
  d.rgb.resize(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) << img.message;
  return d;
}

// Coordinates are cut to whole pixels, so 12.7 probes column 12. The point has to project inside
// the picture.
Rgb probe(const Image& img, Pixel p) { return img.at(static_cast<int>(p.x), static_cast<int>(p.y)); }

bool reddish(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }

// The step t counts in lengths of d, so it is a distance in metres just when d has unit length.
Triple along(const Triple& o, const Triple& d, double t) { return {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t}; }

// Decoding the bytes and drawing the same view again must give identical pixels, which ties the
// render functions to the draw functions that the later tests probe.
TEST(AssemblyViews, DecodeAsRgbPngsWithinTheBoundAndMatchTheDrawnPictures) {
  const Arm arm;
  const auto views = render_assembly_views(arm.parts, arm.joints);
  // An ASSERT, since the loop uses the same index for the rendered views and for kViews.
  ASSERT_EQ(views.size(), 2u);
  for (std::size_t v = 0; v < views.size(); ++v) {
    const Decoded d = decode(views[v]);
    EXPECT_EQ(d.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    EXPECT_GT(d.width, 100u);
    EXPECT_LE(d.width, 760u);
    EXPECT_LE(d.height, 760u);
    const auto drawn = draw_assembly_view(arm.parts, arm.joints, kViews[v]);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(d.rgb, drawn->image.rgb) << "view " << v;
  }
  EXPECT_NE(views[0], views[1]);
  // The last argument caps the number of views, taken from the front of kViews. Asking for 5 gives
  // the two there are, and 0 gives an empty list. Joints without parts leave nothing to draw.
  EXPECT_EQ(render_assembly_views(arm.parts, arm.joints, 1), std::vector<PngBytes>{views[0]});
  EXPECT_EQ(render_assembly_views(arm.parts, arm.joints, 5), views);
  EXPECT_TRUE(render_assembly_views(arm.parts, arm.joints, 0).empty());
  EXPECT_TRUE(render_assembly_views({}, arm.joints).empty());
}

TEST(AssemblyViews, MarkMovableJointsWithADotAndARedStrokeAlongTheAxis) {
  Arm arm;
  // Two extra joints cover the gaps in the arm: one names a child that is not among the parts, the
  // other is movable but has no axis. Their origins lie away from the arm, so the probes there do
  // not hit a part.
  arm.joints.push_back(joint("base", "no_such_part", JointKind::REVOLUTE, Triple{1, 0, 0}, {-0.3, 0.3, 0.3}));
  arm.joints.push_back(joint("base", "base", JointKind::PRISMATIC, std::nullopt, {0.1, -0.25, 0.02}));
  for (const ViewAngle view : kViews) {
    const auto drawn = draw_assembly_view(arm.parts, arm.joints, view);
    ASSERT_TRUE(drawn);
    // An assembly picture is drawn through a single camera. The test projects 3D points through
    // that same camera, so it needs no pixel positions of its own.
    const Camera& cam = *drawn->cameras.at(0);
    const double arrow = 0.28 * 0.66;  // the arm spans 0.66 m along z
    for (const auto& j : arm.joints) {
      const auto d = axis_vec(j.axis);
      if (!d) continue;
      const bool marked = is_marked(j.kind) && j.child != "no_such_part";
      // Both signs are probed because the stroke runs through the origin in both directions. The
      // origin itself would not do, since the black dot sits there.
      for (const double t : {-0.45, 0.45}) {
        EXPECT_EQ(reddish(probe(drawn->image, cam.to_pixel(along(j.origin_xyz, *d, t * arrow)))), marked)
            << j.child << " at " << t;
      }
    }
    // Without an axis: the dot, and no stroke where an x axis would run.
    const Triple o{0.1, -0.25, 0.02};
    EXPECT_EQ(probe(drawn->image, cam.to_pixel(o)), kBlack);
    EXPECT_FALSE(reddish(probe(drawn->image, cam.to_pixel(along(o, {1, 0, 0}, 0.06)))));
    // Labels start at the child's vertex centroid, wherever the origin is:
    // black text just right of and above that point.
    for (const char* child : {"upper_arm", "forearm"}) {
      // The search result is dereferenced straight away, so the names in this loop have to exist
      // in Arm.
      const auto& mesh = std::find_if(arm.parts.begin(), arm.parts.end(),
                                      [&](const AssemblyPart& p) { return p.mesh.name == child; })->mesh;
      const Pixel at = cam.to_pixel(vertex_stats(mesh.vertices)->mean);
      int black = 0;
      // Pixel rows grow downwards, so at.y - 8 is above the point. The window is 9 rows by 30
      // columns, 270 pixels, of which more than 20 must be pure black.
      for (int y = static_cast<int>(at.y) - 8; y <= static_cast<int>(at.y); ++y) {
        for (int x = static_cast<int>(at.x); x < static_cast<int>(at.x) + 30; ++x) black += drawn->image.at(x, y) == kBlack;
      }
      EXPECT_GT(black, 20) << child;
    }
    // The joint on a missing part draws nothing, not even its dot.
    EXPECT_EQ(probe(drawn->image, cam.to_pixel({-0.3, 0.3, 0.3})), kWhite);
  }
}

TEST(AssemblyViews, ColourPartsByListPositionInTab20) {
  // Flat squares facing the first view's camera, in a row across the
  // picture; part 3 has vertices but no faces and still uses up colour 3.
  const ViewAngle view = kViews[0];
  const double el = view.elevation * M_PI / 180, az = view.azimuth * M_PI / 180;
  // These two unit vectors span the picture plane of the view: right is horizontal and up is
  // perpendicular both to it and to the viewing direction. Squares built from them face the camera
  // without foreshortening.
  const Triple right{-std::sin(az), std::cos(az), 0};
  const Triple up{-std::sin(el) * std::cos(az), -std::sin(el) * std::sin(az), std::cos(el)};
  std::vector<AssemblyPart> parts;
  std::vector<Triple> centres;
  for (int i = 0; i < 22; ++i) {
    // Eleven squares to a row: i = 13 lands in column 2 of row 1, 0.2 along right and 0.1 along
    // up. At 0.06 wide on a 0.1 pitch they leave gaps of 0.04, so no square covers another's
    // centre.
    const Triple c = along(along({0, 0, 0}, right, (i % 11) * 0.1), up, (i / 11) * 0.1);
    PartMesh m;
    m.name = "p" + std::to_string(i);
    m.vertices.resize(4, 3);
    for (int k = 0; k < 4; ++k) {
      const Triple p = along(along(c, right, (k & 1) ? 0.03 : -0.03), up, (k & 2) ? 0.03 : -0.03);
      m.vertices.row(k) << p[0], p[1], p[2];
    }
    if (i != 3) {
      m.faces.resize(2, 3);
      m.faces << 0, 1, 3, 0, 3, 2;
    }
    parts.push_back(part(m));
    centres.push_back(c);
  }
  const auto drawn = draw_assembly_view(parts, {}, view);
  ASSERT_TRUE(drawn);
  const auto blend = [](Rgb c) {
    // A part is painted at 55 percent over white. For the first colour, 31 becomes 114.75 + 17.05,
    // rounded to 132; 119 becomes 180 and 180 becomes 214.
    const auto mix = [](int v) { return static_cast<int>(std::lround(255 * 0.45 + v * 0.55)); };
    return std::array<int, 3>{mix(c.r), mix(c.g), mix(c.b)};
  };
  for (int i = 0; i < 22; ++i) {
    const Rgb got = probe(drawn->image, drawn->cameras[0]->to_pixel(centres[static_cast<std::size_t>(i)]));
    // The part without faces leaves its place white. Part 4 is still expected in colour 4, so
    // colours go by list position and not by the number of parts drawn.
    if (i == 3) {
      EXPECT_EQ(got, kWhite);
      continue;
    }
    const auto want = blend(tab20(static_cast<std::size_t>(i)));
    // Three levels of tolerance per channel leave room for rounding in the rasteriser, whereas the
    // helper's own table is checked exactly below.
    EXPECT_NEAR(got.r, want[0], 3) << "part " << i;
    EXPECT_NEAR(got.g, want[1], 3) << "part " << i;
    EXPECT_NEAR(got.b, want[2], 3) << "part " << i;
  }
  EXPECT_EQ(tab20(0), tab20(20));
  EXPECT_EQ(tab20(0), (Rgb{31, 119, 180}));
}

TEST(AssemblyViews, DegenerateInputs) {
  const Arm arm;
  // Non-finite vertices are left out of the frame and of the faces.
  auto with_nan = arm.parts;
  // One NaN and one infinity, in different parts and coordinates. Each spoils a single vertex, so
  // the remaining corners still give a usable frame.
  with_nan[2].mesh.vertices(0, 0) = std::nan("");
  with_nan[3].mesh.vertices(1, 2) = INFINITY;
  const auto clean = draw_assembly_view(arm.parts, arm.joints, kViews[0]);
  const auto dirty = draw_assembly_view(with_nan, arm.joints, kViews[0]);
  ASSERT_TRUE(clean && dirty);
  EXPECT_EQ(render_assembly_views(with_nan, arm.joints).size(), 2u);

  // No finite vertex at all: nothing to frame.
  auto none = arm.parts;
  // With every coordinate NaN there are no bounds to compute, and the result is an empty list
  // instead of blank pictures. Parts without vertices end the same way.
  for (auto& p : none) p.mesh.vertices.setConstant(std::nan(""));
  EXPECT_TRUE(render_assembly_views(none, arm.joints).empty());
  std::vector<AssemblyPart> empty_meshes(2);
  EXPECT_TRUE(render_assembly_views(empty_meshes, {}).empty());

  // Vertices without faces: the blank canvas.
  auto bare = arm.parts;
  // Here the vertices still give a frame, so a picture is made and every byte of it is white. That
  // sets this case apart from the one above, where nothing can be framed.
  for (auto& p : bare) p.mesh.faces.resize(0, 3);
  const auto blank = render_assembly_views(bare, {}, 1);
  ASSERT_EQ(blank.size(), 1u);
  const Decoded d = decode(blank[0]);
  EXPECT_LE(d.width, 760u);
  EXPECT_TRUE(std::all_of(d.rgb.begin(), d.rgb.end(), [](std::uint8_t c) { return c == 255; }));

  // All vertices at one point: span 1, framed all the same.
  std::vector<AssemblyPart> point{part(box("dot", {1, 2, 3}, {0, 0, 0}))};
  EXPECT_EQ(render_assembly_views(point, {joint("", "dot", JointKind::REVOLUTE, Triple{0, 0, 1}, {1, 2, 3})}).size(),
            2u);

  // A face indexing past its vertices abandons the whole call.
  auto broken = arm.parts;
  // A box has vertices 0 to 7, so 8 is the first index out of range, placed in the last corner of
  // the gripper's last face. One bad face withdraws every view, and also the sheet, although its
  // first candidate is intact.
  broken[4].mesh.faces(11, 2) = 8;
  EXPECT_TRUE(render_assembly_views(broken, arm.joints).empty());
  EXPECT_FALSE(render_candidate_sheet(broken, arm.joints, {arm.joints[0], arm.joints[3]}));
}

// The rows picked are evenly spaced positions from 0 to n - 1 with fractions cut off: 10 faces
// capped at 3 give 0, 4.5 and 9, so rows 0, 4 and 9. At or under the cap the mesh is returned
// whole.
TEST(RenderHelpers, SubsampleKeepsEvenlySpacedRowsWithTheEnds) {
  const auto faces = [](int n) {
    Faces f(n, 3);
    // Each row is filled with its own number, so the result itself tells which rows were kept.
    for (int i = 0; i < n; ++i) f.row(i) << i, i, i;
    return f;
  };
  const struct {
    int n, cap;
    std::vector<int> rows;
  } cases[] = {{10, 4, {0, 3, 6, 9}}, {10, 3, {0, 4, 9}}, {4, 4, {0, 1, 2, 3}}, {3, 1200, {0, 1, 2}}};
  for (const auto& c : cases) {
    const Faces got = subsample(faces(c.n), c.cap);
    std::vector<int> rows;
    for (Eigen::Index i = 0; i < got.rows(); ++i) rows.push_back(static_cast<int>(got(i, 0)));
    EXPECT_EQ(rows, c.rows) << c.n << " faces, cap " << c.cap;
  }
  const Faces big = subsample(faces(5000), kMaxFacesPerPart);
  ASSERT_EQ(big.rows(), 1200);
  EXPECT_EQ(big(0, 0), 0);
  EXPECT_EQ(big(1199, 0), 4999);
  // Strictly rising numbers rule out a face being picked twice. With 5000 faces and 1200 places
  // the step is about 4.17, so neighbouring picks cannot fall on the same row.
  for (Eigen::Index i = 1; i < big.rows(); ++i) EXPECT_LT(big(i - 1, 0), big(i, 0));
}

// The result is a unit vector or nothing. A length of 1e-9 is still refused and 2e-9 is accepted,
// so the limit itself counts as too short, and one NaN component is enough to refuse.
TEST(RenderHelpers, AxisVecNormalisesOrRefuses) {
  EXPECT_EQ(axis_vec(Triple{0, 0, 2}), (Triple{0, 0, 1}));
  EXPECT_FALSE(axis_vec(Triple{0, 0, 0}));
  EXPECT_FALSE(axis_vec(Triple{0, 0, 1e-9}));
  EXPECT_TRUE(axis_vec(Triple{0, 0, 2e-9}));
  EXPECT_FALSE(axis_vec(Triple{NAN, 0, 1}));
  EXPECT_FALSE(axis_vec(std::nullopt));
}

TEST(ContactSheet, TilesEachCandidateWithItsAxisAndDecodesWithinTheBound) {
  Arm arm;
  // The list mixes three candidates with axes, a child that has no part, and the gripper without
  // an axis. Tiles and cameras follow this order, so index 3 is the ghost and index 4 the gripper.
  std::vector<JointPrediction> cands{arm.joints[0], arm.joints[1], arm.joints[2],
                                     joint("base", "ghost", JointKind::REVOLUTE, Triple{0, 0, 1}, {0, 0, 0}),
                                     joint("forearm", "gripper", JointKind::PRISMATIC, std::nullopt, {0, 0, 0})};
  const DrawnPicture sheet = draw_candidate_sheet(arm.parts, cands);
  ASSERT_EQ(sheet.cameras.size(), 5u);
  EXPECT_FALSE(sheet.cameras[3]) << "a child without a part gets the (no mesh) tile";
  for (std::size_t k : {0u, 1u, 2u, 4u}) {
    ASSERT_TRUE(sheet.cameras[k]);
    // Candidates 0, 1 and 2 are the turntable, upper arm and forearm, which are parts 1, 2 and 3
    // because the base comes first. The gripper is 4 in both lists.
    const auto& p = arm.parts[k == 4 ? 4 : k + 1].mesh;
    const auto st = vertex_stats(p.vertices);
    const auto d = axis_vec(cands[k].axis);
    // In a tile the axis passes through the mean of the vertices and not through the joint's
    // origin. The probe goes 0.45 of the part's span along it. Without an axis the same spot along
    // z is probed and must not be red.
    const Triple probe_at = along(st->mean, d.value_or(Triple{0, 0, 1}), 0.45 * st->span());
    EXPECT_EQ(reddish(probe(sheet.image, sheet.cameras[k]->to_pixel(probe_at))), d.has_value()) << "tile " << k;
  }
  // Where no axis crosses it, the part shows in the sheet's blue over white.
  const Rgb mid = probe(sheet.image, sheet.cameras[4]->to_pixel(vertex_stats(arm.parts[4].mesh.vertices)->mid()));
  EXPECT_TRUE(mid.b > mid.r + 40 && mid.b > mid.g);
  const auto bytes = render_candidate_sheet(arm.parts, arm.joints, cands);
  ASSERT_TRUE(bytes);
  const Decoded d = decode(*bytes);
  EXPECT_EQ(d.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
  EXPECT_LE(d.width, 960u);
  EXPECT_LE(d.height, 960u);
  EXPECT_EQ(d.rgb, sheet.image.rgb);
  EXPECT_FALSE(render_candidate_sheet(arm.parts, arm.joints, {}));
}

TEST(ContactSheet, ShowsTwelveTilesAtMostAndTheLastPartOfAName) {
  Arm arm;
  // Thirteen copies of one candidate, one more than the sheet holds: the surplus is dropped and
  // does not make the picture larger.
  std::vector<JointPrediction> cands(13, arm.joints[1]);
  const DrawnPicture full = draw_candidate_sheet(arm.parts, cands);
  EXPECT_EQ(full.cameras.size(), 12u);
  EXPECT_LE(full.image.width, 960);
  EXPECT_LE(full.image.height, 960);
  // Of two parts named alike the later is drawn: here it has no vertices.
  arm.parts.push_back(part(PartMesh{.name = "upper_arm"}));
  const DrawnPicture one = draw_candidate_sheet(arm.parts, {arm.joints[1]});
  ASSERT_EQ(one.cameras.size(), 1u);
  EXPECT_FALSE(one.cameras[0]);
}

// The serial results serve as the reference, so state shared between calls would show up as
// differing bytes.
TEST(Rendering, ConcurrentCallsGiveTheSameBytes) {
  const Arm arm;
  const std::vector<JointPrediction> cands(arm.joints.begin(), arm.joints.begin() + 3);
  const auto views = render_assembly_views(arm.parts, arm.joints);
  const auto sheet = render_candidate_sheet(arm.parts, arm.joints, cands);
  ASSERT_EQ(views.size(), 2u);
  ASSERT_TRUE(sheet);
  // The slots are made before the threads start and each thread writes to its own index, so no
  // lock is needed and the vectors do not reallocate meanwhile.
  std::vector<std::vector<PngBytes>> got_views(4);
  std::vector<std::optional<PngBytes>> got_sheets(4);
  {
    // The inner block ends the life of the jthreads, whose destructors join. Without it the
    // comparison below could read slots that are still being written.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        got_views[t] = render_assembly_views(arm.parts, arm.joints);
        got_sheets[t] = render_candidate_sheet(arm.parts, arm.joints, cands);
      });
    }
  }
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(got_views[t], views);
    EXPECT_EQ(got_sheets[t], sheet);
  }
}

}  // namespace
}  // namespace kinemora::vlm
