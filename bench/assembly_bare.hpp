#pragma once
// Draws a robot the way exports that leave out the cross pieces of compound
// joints do: a shoulder, hip or wrist built as two or three hinges through
// one point has small links between the hinges, and many descriptions give
// those links no mesh, so the assembly holds the trunk and the limb with
// nothing between them (far fewer objects than links). The robots measured
// here mostly draw them; this takes them out, to see what the conversion
// makes of a limb hanging from a trunk with an empty socket between.
//
// A cross piece is a rigid body (links joined by fixed joints) entered by one
// movable joint and left by exactly one, nothing else hanging from it, whose
// two joints' anchors (the joint frames' origins, a point on each line) are
// at most the given distance apart and whose two axes cross, more than
// kBareMinCrossDeg apart. The last condition keeps a finger's phalanges:
// two flexion hinges side by side are not a compound joint, however short
// the phalanx. Every object of such a body is removed; the truth is
// unchanged, and its joints through the now empty body are read as joints
// through massless links are (the nearest body with meshes above or below).
//
// Order with the other changes of the benchmark: before every other one,
// as it is what the export draws.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "assembly_pose.hpp"

namespace kinemora::bench {

// The least angle between the two axes of a cross piece's joints (degrees):
// a compound joint's hinges cross (square to each other as built), a chain
// of flexion hinges runs parallel.
inline constexpr double kBareMinCrossDeg = 45.0;

// One body drawn bare.
struct BareBody {
  std::string link;  // the body's link (as RigidBodies names it)
  std::string in, out;  // the movable joints it lies between
  double apart = 0.0;  // their anchors' distance, metres
  std::vector<std::string> objects;  // the objects removed, sorted
};

// The bodies of cross pieces within `max_apart` metres (`joints`: the true
// movable joints, axes and anchors at the pose of `object_link`'s assembly;
// `fixed`: (parent, child) links joined rigidly; `object_link`: object name
// -> link), in the order of the joints entering them.
inline std::vector<BareBody> bare_bodies(const std::vector<PoseJoint>& joints,
                                         const std::vector<std::pair<std::string, std::string>>& fixed,
                                         const std::map<std::string, std::string>& object_link, double max_apart) {
  const RigidBodies bodies(fixed);
  std::map<std::string, std::vector<const PoseJoint*>> entering, leaving;
  for (const PoseJoint& j : joints) {
    entering[bodies.of(j.child)].push_back(&j);
    leaving[bodies.of(j.parent)].push_back(&j);
  }
  std::map<std::string, std::vector<std::string>> objects;
  for (const auto& [object, link] : object_link) objects[bodies.of(link)].push_back(object);
  std::vector<BareBody> out;
  for (const PoseJoint& in : joints) {
    const std::string body = bodies.of(in.child);
    if (entering[body].size() != 1 || leaving[body].size() != 1) continue;
    const PoseJoint& next = *leaving[body].front();
    const auto held = objects.find(body);
    if (held == objects.end()) continue;  // drawn with no mesh already
    const double apart = (next.anchor - in.anchor).norm();
    const double cos = std::abs(in.axis.normalized().dot(next.axis.normalized()));
    if (apart > max_apart || cos >= std::cos(kBareMinCrossDeg * M_PI / 180.0)) continue;
    BareBody b{body, in.name, next.name, apart, held->second};
    std::sort(b.objects.begin(), b.objects.end());
    out.push_back(std::move(b));
  }
  return out;
}

// The OBJ text without the objects named in `drop` (by their "o" or "g"
// line): that line goes with their vertex, texture, normal, face, line and
// point lines, and the elements of the others are renumbered to match
// (negative references resolved); every other line (materials, smoothing,
// comments) is kept as it is, as it may set the state of what follows. An element that
// names a removed vertex, or does not parse, goes
// too.
inline std::string drop_obj_objects(const std::string& text, const std::set<std::string>& drop) {
  if (drop.empty()) return text;
  std::string out;
  out.reserve(text.size());
  // Per kind (v, vt, vn): each input element's number in the output, 0 when removed.
  std::vector<long long> kept[3];
  long long written[3] = {0, 0, 0};
  const auto kind_of = [](const std::string& line) {
    if (line.rfind("v ", 0) == 0) return 0;
    if (line.rfind("vt ", 0) == 0) return 1;
    if (line.rfind("vn ", 0) == 0) return 2;
    return -1;
  };
  // The element with its references renumbered; false when one was removed or does not parse.
  const auto renumber = [&](const std::string& line, std::string& rewritten) {
    std::istringstream in(line.substr(2));
    rewritten = line.substr(0, 1);
    std::string word;
    while (in >> word) {
      std::string piece;
      rewritten += " ";
      for (int k = 0, at = 0; at <= static_cast<int>(word.size()); ++k) {
        const std::size_t slash = std::min(word.find('/', at), word.size());
        const std::string ref = word.substr(at, slash - at);
        if (k > 2) return false;
        if (!ref.empty()) {
          long long i = 0;
          try {
            i = std::stoll(ref);
          } catch (...) {
            return false;
          }
          const auto count = static_cast<long long>(kept[k].size());
          if (i < 0) i = count + 1 + i;
          if (i < 1 || i > count || kept[k][i - 1] == 0) return false;
          rewritten += std::to_string(kept[k][i - 1]);
        }
        if (slash < word.size()) rewritten += "/";
        at = static_cast<int>(slash) + 1;
      }
    }
    return true;
  };
  std::istringstream in(text);
  std::string line, rewritten;
  bool dropping = drop.count("") != 0;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) {
      dropping = drop.count(line.substr(2)) != 0;
      if (dropping) continue;
    }
    if (const int k = kind_of(line); k >= 0) {
      kept[k].push_back(dropping ? 0 : ++written[k]);
      if (!dropping) out += line + "\n";
      continue;
    }
    const bool element = line.rfind("f ", 0) == 0 || line.rfind("l ", 0) == 0 || line.rfind("p ", 0) == 0;
    if (!element) {
      out += line + "\n";
    } else if (!dropping && renumber(line, rewritten)) {
      out += rewritten + "\n";
    }
  }
  return out;
}

// "link (in~out d mm: n objects) ..." per body drawn bare.
inline std::string bare_summary(const std::vector<BareBody>& bare) {
  std::string out;
  char s[320];
  for (const BareBody& b : bare) {
    std::snprintf(s, sizeof s, "%s%s (%s~%s %.1f mm: %zu object%s)", out.empty() ? "" : " ", b.link.c_str(),
                  b.in.c_str(), b.out.c_str(), b.apart * 1000.0, b.objects.size(), b.objects.size() == 1 ? "" : "s");
    out += s;
  }
  return out.empty() ? "none" : out;
}

}  // namespace kinemora::bench
