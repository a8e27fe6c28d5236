#pragma once
// The `main(argv=None)` entries of the module's commands (defined in
// bind_corpus_tables.cpp). bind_command_main puts one on a module: the
// command's entry run with command_args(argv) on the process's standard
// streams, Python's own stdout flushed first; it returns the exit code.
#include <optional>
#include <string>
#include <vector>

#include "casters.hpp"
#include "kinemora/cli/argparse.hpp"

namespace kinemora::python {

// argv, or sys.argv[1:] when it is None.
std::vector<std::string> command_args(const std::optional<std::vector<std::string>>& argv);

using CommandEntry = int (*)(const std::vector<std::string>&, kinemora::cli::Console&);

void bind_command_main(py::module_& m, const char* program, CommandEntry entry);

}  // namespace kinemora::python
