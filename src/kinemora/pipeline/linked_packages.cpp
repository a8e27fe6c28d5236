/*
 * Finds the Debian packages behind the shared libraries this build links, by reading ELF files
 * directly and asking dpkg-query. build_binaries gives the starting objects, linked_libraries
 * walks their needed names with elf_dynamic and resolve, and owning_packages turns the resulting
 * paths into package names. linked_packages chains the three and appends the header-only list.
 * Failures shrink the result: an unreadable object has no needed names, an unresolved name is
 * dropped, and a failed query gives an empty text.
 */
#include "kinemora/pipeline/linked_packages.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "kinemora/isolated.hpp"
#include "kinemora/text.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

// ELF constants (the 64-bit, little-endian layout only).
constexpr std::uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr std::int64_t kDtNull = 0, kDtNeeded = 1, kDtStrtab = 5, kDtStrsz = 10, kDtRpath = 15, kDtRunpath = 29;

// The caller must make sure that at + sizeof(T) lies inside bytes. The copy goes through memcpy
// because a field may sit at an unaligned address in the buffer.
template <typename T>
T read_le(const std::string& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof v);  // the hosts we build for are little-endian
  return v;
}

// `size` bytes at `offset`, or nothing when the file is shorter.
bool read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t size, std::string& out) {
  // The size comes from the file's own headers, so the 4 GiB cap is tested before the buffer is
  // allocated.
  if (size > (std::uint64_t{1} << 32)) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  // An earlier short read leaves the stream in a failed state, in which seeking does nothing, so
  // the state is cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<fs::path> system_library_dirs() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  std::vector<fs::path> confs;
  for (const auto& e : fs::directory_iterator("/etc/ld.so.conf.d", ec))
    if (e.path().extension() == ".conf") confs.push_back(e.path());
  // Directory iteration order is unspecified; sorting makes the search order, and so the library
  // picked for a name, repeatable.
  std::sort(confs.begin(), confs.end());
  for (const auto& conf : confs) {
    std::ifstream in(conf);
    std::string line;
    while (std::getline(in, line)) {
      line = strip_ascii_whitespace(line);
      // Keeping just the lines that start with "/" also skips comments and include directives.
      if (!line.empty() && line[0] == '/') dirs.emplace_back(line);
    }
  }
  for (const char* d : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
    dirs.emplace_back(d);
  return dirs;
}

std::optional<fs::path> resolve(const std::string& name, const fs::path& needing, const ElfDynamic& dyn,
                                const std::vector<fs::path>& system_dirs) {
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    return fs::is_regular_file(name, ec) ? std::optional<fs::path>(name) : std::nullopt;
  }
  std::vector<fs::path> dirs;
  for (const auto& entry : dyn.run_paths) {
    for (std::string d : split(entry, ':')) {
      // With the needing object in /opt/app, "$ORIGIN/../lib" becomes "/opt/app/../lib".
      for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
        const auto at = d.find(origin);
        if (at != std::string::npos) d.replace(at, std::strlen(origin), needing.parent_path().string());
      }
      dirs.emplace_back(d);
    }
  }
  dirs.insert(dirs.end(), system_dirs.begin(), system_dirs.end());
  for (const auto& d : dirs) {
    const fs::path candidate = d / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// The /usr-merged twin of a path: /lib/... <-> /usr/lib/... (also bin, sbin).
std::optional<std::string> usr_twin(const std::string& p) {
  for (const char* top : {"/lib", "/bin", "/sbin", "/lib64"}) {
    // The trailing slash keeps "/lib" from matching "/lib64/...". "/lib/a.so" gives
    // "/usr/lib/a.so"; the other way, substr(4) drops the "/usr".
    const std::string t = std::string(top) + "/";
    if (p.rfind(t, 0) == 0) return "/usr" + p;
    if (p.rfind("/usr" + t, 0) == 0) return p.substr(4);
  }
  return std::nullopt;
}

}  // namespace

ElfDynamic elf_dynamic(const fs::path& path) {
  ElfDynamic out;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!in || !read_at(in, 0, 64, header)) return out;
  // Byte 4 is the file class (2 is 64-bit) and byte 5 the byte order (1 is little-endian). The
  // field offsets used below hold only for that layout.
  if (header.compare(0, 4, "\x7f" "ELF") != 0 || header[4] != 2 || header[5] != 1) return out;
  const auto phoff = read_le<std::uint64_t>(header, 32);
  const auto phentsize = read_le<std::uint16_t>(header, 54);
  const auto phnum = read_le<std::uint16_t>(header, 56);
  // A 64-bit program header takes 56 bytes, so the fields read below stay inside their entry;
  // longer entries work because the loop steps by phentsize.
  if (phentsize < 56 || phnum == 0) return out;
  std::string ph;
  if (!read_at(in, phoff, std::uint64_t{phentsize} * phnum, ph)) return out;

  struct Load {
    std::uint64_t vaddr, offset, filesz;
  };
  std::vector<Load> loads;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dynamic;  // offset, size
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t at = i * phentsize;
    const auto type = read_le<std::uint32_t>(ph, at);
    if (type == kPtLoad)
      loads.push_back({read_le<std::uint64_t>(ph, at + 16), read_le<std::uint64_t>(ph, at + 8),
                       read_le<std::uint64_t>(ph, at + 32)});
    if (type == kPtDynamic) dynamic = {read_le<std::uint64_t>(ph, at + 8), read_le<std::uint64_t>(ph, at + 32)};
  }
  std::string dyn;
  if (!dynamic || !read_at(in, dynamic->first, dynamic->second, dyn)) return out;

  std::uint64_t strtab = 0, strsz = 0;
  std::vector<std::uint64_t> needed, rpath, runpath;
  // An entry is an 8-byte tag and an 8-byte value. Names are kept as string table offsets for now,
  // since DT_STRTAB may come after the entries that refer to it.
  for (std::size_t at = 0; at + 16 <= dyn.size(); at += 16) {
    const auto tag = read_le<std::int64_t>(dyn, at);
    const auto val = read_le<std::uint64_t>(dyn, at + 8);
    if (tag == kDtNull) break;
    if (tag == kDtNeeded) needed.push_back(val);
    if (tag == kDtStrtab) strtab = val;
    if (tag == kDtStrsz) strsz = val;
    if (tag == kDtRpath) rpath.push_back(val);
    if (tag == kDtRunpath) runpath.push_back(val);
  }
  // The string table is named by its address: find the file offset of the
  // loaded segment that holds it.
  std::optional<std::uint64_t> str_offset;
  // For a segment at address 0x2000 and file offset 0x1000, a table at address 0x2400 lies at
  // offset 0x1400. The first comparison keeps the unsigned subtraction from wrapping.
  for (const auto& l : loads)
    if (strtab >= l.vaddr && strtab - l.vaddr < l.filesz) str_offset = l.offset + (strtab - l.vaddr);
  std::string strings;
  if (!str_offset || strsz == 0 || !read_at(in, *str_offset, strsz, strings)) return out;
  const auto text = [&](std::uint64_t index) -> std::optional<std::string> {
    if (index >= strings.size()) return std::nullopt;
    const auto end = strings.find('\0', static_cast<std::size_t>(index));
    if (end == std::string::npos) return std::nullopt;
    return strings.substr(static_cast<std::size_t>(index), end - static_cast<std::size_t>(index));
  };
  for (const auto i : needed)
    if (auto t = text(i)) out.needed.push_back(*t);
  for (const auto i : runpath.empty() ? rpath : runpath)
    if (auto t = text(i)) out.run_paths.push_back(*t);
  return out;
}

std::vector<fs::path> linked_libraries(const std::vector<fs::path>& binaries) {
  const std::vector<fs::path> system_dirs = system_library_dirs();
  std::vector<fs::path> found;
  // A name is resolved once, with the run paths of the first object that asks for it, whatever run
  // paths later objects carry.
  std::set<std::string> seen_names;
  std::deque<fs::path> queue(binaries.begin(), binaries.end());
  std::set<fs::path> visited;
  while (!queue.empty()) {
    const fs::path object = queue.front();
    queue.pop_front();
    // Different names can lead to one path, and a starting binary can itself be a needed library;
    // such an object is parsed once.
    if (!visited.insert(object).second) continue;
    const ElfDynamic dyn = elf_dynamic(object);
    for (const auto& name : dyn.needed) {
      if (!seen_names.insert(name).second) continue;
      if (auto lib = resolve(name, object, dyn, system_dirs)) {
        found.push_back(*lib);
        queue.push_back(*lib);
      }
    }
  }
  return found;
}

std::string dpkg_search(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  const auto program = find_on_path("dpkg-query");
  if (!program) return "";
  // The paths are arguments of their own: no shell ever reads them.
  ProgramRequest request{.argv = {program->string(), "-S", "--"}, .limits = {.seconds = kDpkgQueryTimeoutS}};
  request.argv.insert(request.argv.end(), paths.begin(), paths.end());
  // A path no package owns makes the exit status 1; the others still count.
  const ProgramOutcome outcome = run_program(request);
  // Output cut short by the time limit is dropped whole rather than used in part.
  if (!outcome.started || outcome.timed_out) return "";
  return outcome.out;
}

std::vector<std::string> owning_packages(const std::vector<fs::path>& paths, const PackageQuery& query) {
  // Every name a path may be recorded under, each asked once.
  std::vector<std::vector<std::string>> forms(paths.size());
  std::vector<std::string> asked;
  std::set<std::string> asked_set;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    std::vector<std::string> f = {paths[i].string()};
    const fs::path real = fs::canonical(paths[i], ec);
    if (!ec) f.push_back(real.string());
    // n is fixed before the loop because f grows inside it; the twins added are not twinned again.
    for (std::size_t k = 0, n = f.size(); k < n; ++k)
      if (auto twin = usr_twin(f[k])) f.push_back(*twin);
    for (const auto& p : f)
      if (asked_set.insert(p).second) asked.push_back(p);
    forms[i] = f;
  }
  std::map<std::string, std::vector<std::string>> owners;  // path -> packages
  std::istringstream in(query(asked));
  std::string line;
  while (std::getline(in, line)) {
    // The package field can hold colons of its own, so the separator is found by the slash of the
    // absolute path after it. "zlib1g:amd64: /lib/libz.so.1" gives the file "/lib/libz.so.1" and,
    // once the qualifier is cut, the package "zlib1g".
    const auto sep = line.find(": /");
    if (sep == std::string::npos) continue;  // diversions and notes
    const std::string file = line.substr(sep + 2);
    for (std::string pkg : split(line.substr(0, sep), ',')) {
      pkg = strip_ascii_whitespace(pkg);
      pkg = pkg.substr(0, pkg.find(':'));  // architecture qualifier
      if (!pkg.empty()) owners[file].push_back(pkg);
    }
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& f : forms) {
    // The forms are tried in order: the path as given, its resolved form, then the twins. The
    // first one with an owner settles the path, and the break keeps the later forms from adding
    // more packages.
    for (const auto& p : f) {
      const auto it = owners.find(p);
      if (it == owners.end()) continue;
      for (const auto& pkg : it->second)
        if (seen.insert(pkg).second) out.push_back(pkg);
      break;
    }
  }
  return out;
}

std::vector<fs::path> build_binaries() {
  std::vector<fs::path> out;
  Dl_info info{};
  // dladdr on a function of this code names the object that holds it, which is the shared module
  // when the code was loaded as one.
  if (::dladdr(reinterpret_cast<void*>(&build_binaries), &info) != 0 && info.dli_fname && *info.dli_fname) {
    std::error_code ec;
    fs::path self = fs::canonical(info.dli_fname, ec);
    // The recorded name may not resolve, for instance a bare program name started through PATH;
    // the kernel's link to the running executable then stands in. If that fails too, the list
    // stays empty.
    if (ec) self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      out.push_back(self);
      // The programs, and what they run: the reader process (the mesh
      // library) and the STEP reader module (OpenCASCADE).
      for (const char* program :
           {"tarvell-urdf", "tarvellurdf", "kinemora-make-sample", "kinemora-isolated", "libkinemora_step_reader.so"}) {
        const fs::path p = self.parent_path() / program;
        if (p != self && fs::is_regular_file(p, ec)) out.push_back(p);
      }
    }
  }
  return out;
}

std::vector<std::string> linked_packages() {
  std::vector<std::string> out = owning_packages(linked_libraries(build_binaries()));
  // A package on this list may already be there as the owner of a linked library, so it is added
  // only when absent.
  for (const auto& pkg : kHeaderOnlyPackages)
    if (std::find(out.begin(), out.end(), pkg) == out.end()) out.push_back(pkg);
  return out;
}

}  // namespace kinemora::pipeline
