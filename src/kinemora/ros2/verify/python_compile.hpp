#pragma once
// Python source compiled, never run, by the host interpreter's own compiler,
// so a launch file's syntax error reads exactly as python3 reports it.
//
// Inside the `kinemora` module the embedding interpreter does it (the module
// installs a compiler at import, which takes the GIL); elsewhere
// /usr/bin/python3 compiles the text handed over on stdin, through the one
// child runner with a 60 s limit and the environment less its secrets.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kinemora::ros2::verify {

// A compile that could not be done: no interpreter, a time-out, or a
// compiler error other than a syntax error (a NUL byte in the source).
class PythonCompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` (UTF-8) compiled in "exec" mode under the file name `filename`:
// nothing when it compiles, else the SyntaxError (indentation and tab errors
// included) as str() renders it. Throws PythonCompileError otherwise.
std::optional<std::string> python_syntax_error(const std::string& source, const std::string& filename);

// The embedded compiler: the same contract. An empty function restores the
// child interpreter.
using PythonCompiler = std::function<std::optional<std::string>(const std::string& source, const std::string& filename)>;
void set_python_compiler(PythonCompiler compiler);

}  // namespace kinemora::ros2::verify
