#pragma once
// What an expansion may see of the world, given by the caller and nothing
// else: the xacro arguments, an environment map (empty unless filled: the
// process environment is never read), the package index behind $(find),
// the folders files may be read from, and the limits.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::xacro {

using TextMap = std::map<std::string, std::string, std::less<>>;
// Package name to its folder, filled by the caller from package.xml scans or
// an install prefix; $(find) looks in nothing else.
using PackageIndex = std::map<std::string, std::filesystem::path, std::less<>>;

struct Limits {
  int include_depth = 32;
  int macro_depth = 100;
  std::size_t output_bytes = std::size_t{64} << 20;
  std::chrono::milliseconds time{10000};
  // load_yaml: file size, values made (aliases counted each time they are
  // used) and nesting depth.
  std::size_t yaml_bytes = std::size_t{16} << 20;
  std::size_t yaml_values = 1000000;
  int yaml_depth = 64;
  // One string or list an expression builds ('x' * n, [0] * n).
  std::size_t value_bytes = std::size_t{64} << 20;
};

struct Inputs {
  TextMap args;  // override the declared defaults of xacro:arg
  TextMap env;   // what $(env) and $(optenv) read
  PackageIndex packages;
  // Files (includes, load_yaml) are read only under these folders, compared
  // after weakly_canonical; the expansion entry adds the top file's folder and
  // every indexed package folder.
  std::vector<std::filesystem::path> roots;
  Limits limits;
};

// The state of one evaluation or expansion: the inputs, the arguments in
// force, the file being read (for relative names and $(dirname)) and the
// deadline. Not shared between calls.
class Context {
 public:
  explicit Context(Inputs inputs);

  const Inputs& inputs() const noexcept { return inputs_; }
  const Limits& limits() const noexcept { return inputs_.limits; }
  TextMap& args() noexcept { return args_; }

  // The folder relative names are read against: the current file's, or the
  // working folder when there is none.
  std::filesystem::path base_dir() const;
  const std::filesystem::path& current_file() const noexcept { return current_file_; }
  void set_current_file(std::filesystem::path file) { current_file_ = std::move(file); }

  // `name` made absolute against base_dir(), then canonicalised; AccessDenied
  // when it is not under one of the roots, ReadError when it is not a
  // regular file or cannot be read.
  std::filesystem::path confine(std::string_view name) const;
  std::string read_file(const std::filesystem::path& confined) const;

  // LimitExceeded once the time limit has passed since construction.
  void check_deadline() const;

  // Nesting of evaluations (a property whose text uses another property, a
  // macro call inside a macro body): each level holds a Nesting while it
  // runs, and one past `limit` raises LimitExceeded naming `what`.
  class Nesting {
   public:
    Nesting(int& depth, int limit, const char* what);
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int& depth_;
  };
  int evaluation_depth = 0;
  int macro_depth = 0;
  int include_depth = 0;

 private:
  Inputs inputs_;
  TextMap args_;
  std::vector<std::filesystem::path> canonical_roots_;
  std::filesystem::path current_file_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace kinemora::xacro
