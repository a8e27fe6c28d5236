#pragma once
// The main(argv=None) of a command program bound into a Python module.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "casters.hpp"
#include "kinemora/cli/argparse.hpp"

namespace kinemora::python {

// The program's arguments: argv, or sys.argv[1:] when it is None.
inline std::vector<std::string> command_args(const std::optional<std::vector<std::string>>& argv) {
  if (argv) return *argv;
  std::vector<std::string> args;
  py::list sys_argv = py::module_::import("sys").attr("argv");
  for (std::size_t i = 1; i < sys_argv.size(); ++i) args.push_back(py::str(sys_argv[i]));
  return args;
}

using CommandEntry = int (*)(const std::vector<std::string>&, cli::Console&);

// Defines m.main(argv=None): runs `entry` on the process's own streams
// (Python's buffered stdout flushed first, so lines keep their order) and
// returns its exit code.
inline void def_command_main(py::module_& m, const char* program, CommandEntry entry) {
  m.def(
      "main",
      [program, entry](const std::optional<std::vector<std::string>>& argv) {
        const std::vector<std::string> args = command_args(argv);
        py::module_::import("sys").attr("stdout").attr("flush")();
        py::gil_scoped_release release;
        cli::Console console{std::cout, std::cerr, program};
        const int code = entry(args, console);
        std::cout.flush();
        return code;
      },
      py::arg("argv") = py::none(),
      (std::string("Runs ") + program + " with argv (sys.argv[1:] when None); returns the exit code.").c_str());
}

}  // namespace kinemora::python
