#pragma once
// Runs the command-line entry points in process with captured streams.
#include <sstream>
#include <string>
#include <vector>

#include "kinemora/cli/calibrate_command.hpp"
#include "kinemora/cli/commands.hpp"
#include "kinemora/cli/simple.hpp"

namespace kinemora::cli::testing {

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `entry(argv, console)` with captured streams.
template <typename Entry>
Run capture(Entry entry, const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  Run r;
  r.code = entry(argv, console);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline Run run_main(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return main(a, c); }, argv);
}

inline Run run_simple(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return simple_main(a, c); }, argv);
}

inline Run run_calibrate(const std::vector<std::string>& argv) {
  return capture([](const auto& a, Console& c) { return calibrate_main(a, c); }, argv);
}

// The parsed record of a command line that must parse.
inline Namespace parse_ok(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  Console console{out, err};
  auto parsed = build_parser().parse(argv, console);
  if (auto* ns = std::get_if<Namespace>(&parsed)) return *ns;
  throw std::runtime_error("did not parse: " + err.str());
}

// An OBJ scene of three stacked boxes touching face to face: base, arm, tip.
inline std::string three_box_obj() {
  struct Box {
    const char* name;
    double lo[3], hi[3];
  };
  const Box boxes[] = {{"base", {0, 0, 0}, {0.2, 0.2, 0.05}},
                       {"arm", {0.05, 0.05, 0.05}, {0.15, 0.15, 0.3}},
                       {"tip", {0.07, 0.07, 0.3}, {0.13, 0.13, 0.4}}};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::ostringstream s;
  int offset = 0;
  for (const auto& b : boxes) {
    s << "o " << b.name << "\n";
    for (int i = 0; i < 8; ++i)
      s << "v " << ((i & 4) ? b.hi[0] : b.lo[0]) << " " << ((i & 2) ? b.hi[1] : b.lo[1]) << " "
        << ((i & 1) ? b.hi[2] : b.lo[2]) << "\n";
    for (const auto& q : quads) {
      s << "f " << q[0] + 1 + offset << " " << q[1] + 1 + offset << " " << q[2] + 1 + offset << "\n";
      s << "f " << q[0] + 1 + offset << " " << q[2] + 1 + offset << " " << q[3] + 1 + offset << "\n";
    }
    offset += 8;
  }
  return s.str();
}

}  // namespace kinemora::cli::testing
