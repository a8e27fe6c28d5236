/*
 * Holds the state of one xacro expansion and enforces its bounds on files, time and nesting. A
 * file name goes through confine, which resolves it and checks it against the canonical roots, and
 * read_file then takes the resulting path without checking it again. The clock starts at
 * construction and is compared only when check_deadline is called.
 */
#include "kinemora/xacro/context.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kinemora/xacro/errors.hpp"

namespace kinemora::xacro {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so /a/bc is not under /a/b. The root counts as under itself.
bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Resolves links in the part of the path that exists; on an error it falls back to a purely
// textual clean-up instead of throwing.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path c = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : c;
}

}  // namespace

// args_ copies from inputs_, so inputs_ must stay declared before it.
Context::Context(Inputs inputs)
    : inputs_(std::move(inputs)),
      args_(inputs_.args),
      deadline_(std::chrono::steady_clock::now() + inputs_.limits.time) {
  for (const fs::path& root : inputs_.roots) canonical_roots_.push_back(canonical_or_self(root));
}

fs::path Context::base_dir() const {
  if (!current_file_.empty()) return current_file_.parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

fs::path Context::confine(std::string_view name) const {
  if (name.empty()) throw ReadError("empty file name");
  if (name.find('\0') != std::string_view::npos) throw AccessDenied("file name holds a NUL character");
  fs::path p(name);
  if (p.is_relative()) p = base_dir() / p;
  const fs::path c = canonical_or_self(p);
  bool allowed = false;
  // With no roots nothing is allowed. This precedes the existence test, so a missing file outside
  // the roots raises AccessDenied, not ReadError.
  for (const fs::path& root : canonical_roots_) allowed = allowed || under(c, root);
  if (!allowed) throw AccessDenied("'" + std::string(name) + "' is outside the allowed folders");
  std::error_code ec;
  const fs::file_status st = fs::status(c, ec);
  if (ec || !fs::exists(st)) throw ReadError("could not read '" + c.string() + "': No such file or directory");
  if (!fs::is_regular_file(st)) throw AccessDenied("'" + c.string() + "' is not a regular file");
  return c;
}

std::string Context::read_file(const fs::path& confined) const {
  std::ifstream in(confined, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw ReadError("could not read '" + confined.string() + "': " + std::strerror(err));
  }
  std::ostringstream buf;
  // An empty file sets the fail flag on buf, not on in, and comes back as an empty string.
  buf << in.rdbuf();
  if (in.bad()) throw ReadError("could not read '" + confined.string() + "'");
  return std::move(buf).str();
}

void Context::check_deadline() const {
  if (std::chrono::steady_clock::now() > deadline_) {
    throw LimitExceeded("xacro expansion took longer than " + std::to_string(inputs_.limits.time.count()) + " ms");
  }
}

Context::Nesting::Nesting(int& depth, int limit, const char* what) : depth_(depth) {
  // Throws before counting: the destructor does not run for a failed constructor, so depth stays
  // balanced. With limit 32, depth 31 enters and 32 throws.
  if (depth_ >= limit) throw LimitExceeded(std::string(what) + " nested deeper than " + std::to_string(limit));
  ++depth_;
}

}  // namespace kinemora::xacro
