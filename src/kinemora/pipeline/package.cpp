#include "kinemora/pipeline/package.hpp"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "kinemora/export/format_table.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

bool is_plain_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool listed(const std::vector<fs::path>& list, const fs::path& p) {
  const auto norm = p.lexically_normal();
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return q.lexically_normal() == norm; });
}

// Path order component by component, each compared by character code.
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.string() < y.string(); });
}

std::string slashed(const fs::path& p) {
  std::string s = p.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

[[noreturn]] void zip_fail(zip_t* z, const std::string& what) {
  std::string reason = z ? zip_strerror(z) : "unknown error";
  throw std::runtime_error("package zip: " + what + ": " + reason);
}

// The fastest deflate level: the meshes are binary STL, which the higher
// levels shrink by a few per cent at several times the cost.
constexpr int kDeflateLevel = 1;

// One member deflated ahead of the archive, on any thread, exactly as the
// archive's own deflate (raw stream, the level above, zlib's largest memory
// level, default strategy) would have done it; the archive then stores the
// bytes as they are. It also answers what the archive asks of a file on
// disk: sizes, CRC, modification time and the Unix mode.
struct Deflated {
  std::string data;
  zip_uint64_t size = 0;
  zip_uint32_t crc = 0;
  time_t mtime = 0;
  mode_t mode = 0;
  zip_uint64_t offset = 0;
  zip_error_t error;
  bool ahead = false;  // false: left to the archive's own file reader
};

// Members at most this large are deflated ahead in one call; larger ones
// (and empty ones) go through the archive's own file reader.
constexpr std::uintmax_t kLargestAhead = std::uintmax_t{1} << 30;

// One thread's deflate state and buffers, reused member after member:
// deflateReset leaves exactly the state a fresh deflateInit2 gives, without
// allocating (and zero-filling fresh pages for) the tables again.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&zs_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("package zip: cannot start the compressor");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Reads and deflates `path` into `out`; out.ahead stays false for a member
  // left to the archive.
  void run(const fs::path& path, Deflated& out) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0)
      throw std::runtime_error("package zip: cannot read " + path.string() + ": " + std::strerror(errno));
    const auto size = static_cast<std::uintmax_t>(sb.st_size);
    if (size == 0 || size > kLargestAhead) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("package zip: cannot read " + path.string() + ": " + std::strerror(errno));
    raw_.resize(static_cast<std::size_t>(size));
    if (!in.read(raw_.data(), static_cast<std::streamsize>(raw_.size())) || in.peek() != EOF)
      throw std::runtime_error("package zip: cannot read " + path.string() + ": it changed while being packed");
    out.size = raw_.size();
    out.mtime = sb.st_mtime;
    out.mode = sb.st_mode;
    out.crc = static_cast<zip_uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(raw_.data()), raw_.size()));
    if (deflateReset(&zs_) != Z_OK) throw std::runtime_error("package zip: cannot compress " + path.string());
    packed_.resize(deflateBound(&zs_, static_cast<uLong>(raw_.size())));
    zs_.next_in = reinterpret_cast<Bytef*>(raw_.data());
    zs_.avail_in = static_cast<uInt>(raw_.size());
    zs_.next_out = reinterpret_cast<Bytef*>(packed_.data());
    zs_.avail_out = static_cast<uInt>(packed_.size());
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END)
      throw std::runtime_error("package zip: cannot compress " + path.string());
    out.data.assign(packed_.data(), static_cast<std::size_t>(zs_.total_out));
    out.ahead = true;
  }

 private:
  z_stream zs_{};
  std::string raw_, packed_;
};

zip_int64_t deflated_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& d = *static_cast<Deflated*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      d.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(len, d.data.size() - d.offset);
      std::memcpy(data, d.data.data() + d.offset, n);
      d.offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &d.error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
      st->size = d.size;
      st->comp_size = d.data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = d.crc;
      st->mtime = d.mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &d.error);
      if (!a) return -1;
      a->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                  ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      a->host_system = ZIP_OPSYS_UNIX;
      a->external_file_attributes =
          (static_cast<zip_uint32_t>(d.mode) << 16) | ((d.mode & S_IWUSR) ? 0u : 1u);
      a->general_purpose_bit_flags = 2 << 1;  // deflate at the fastest levels
      a->general_purpose_bit_mask = 0x0006;
      return sizeof(*a);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&d.error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      zip_error_set(&d.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> package_members(const fs::path& out_dir, const fs::path& urdf_path,
                                                              const fs::path& mesh_dir, const std::string& robot_name,
                                                              const WrittenFiles& written) {
  std::vector<std::pair<std::string, fs::path>> members;
  members.emplace_back(urdf_path.filename().string(), urdf_path);
  // The side files a caller switches on, in the format table's order, then
  // the provenance record.
  std::vector<std::string> suffixes;
  for (const formats::FormatInfo& f : formats::kFormatTable)
    if (f.selectable_side_file()) suffixes.emplace_back(f.suffix);
  suffixes.emplace_back(".provenance.json");
  for (const std::string& suffix : suffixes) {
    const fs::path p = out_dir / (robot_name + suffix);
    if (listed(written.side_files, p) && is_plain_file(p)) members.emplace_back(p.filename().string(), p);
  }
  // Side files of other writers, in the order they were written; only files
  // directly in out_dir, so a writer cannot pull anything else in.
  for (const auto& p : written.side_files) {
    const bool known = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.second == p; });
    if (!known && out_dir / p.filename() == p && is_plain_file(p)) members.emplace_back(p.filename().string(), p);
  }
  std::vector<fs::path> meshes;
  std::set<std::string> seen;  // a mesh listed twice is stored once
  for (const auto& m : written.mesh_files) {
    const fs::path p = mesh_dir / m.filename();
    if (!seen.insert(p.string()).second) continue;
    if (is_plain_file(p)) meshes.push_back(p);
  }
  std::sort(meshes.begin(), meshes.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& p : meshes) members.emplace_back("meshes/" + p.filename().string(), p);
  for (const fs::path& root : written.package_dirs) {
    if (out_dir / root.filename() != root || !is_plain_dir(root)) continue;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) continue;  // neither followed nor stored
      if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), component_less);
    for (const auto& f : files) members.emplace_back(slashed(f.lexically_relative(out_dir)), f);
  }
  return members;
}

fs::path write_package_zip(const fs::path& out_dir, const fs::path& urdf_path, const fs::path& mesh_dir,
                           const std::string& robot_name, const WrittenFiles& written) {
  if (!is_plain_file(urdf_path)) throw std::runtime_error("package zip: URDF not found: " + urdf_path.string());
  const auto members = package_members(out_dir, urdf_path, mesh_dir, robot_name, written);
  const fs::path target = out_dir / (robot_name + ".zip");
  // A short name of the run's own: a long robot name still fits, and runs
  // sharing the folder never write one file. The finished archive is renamed
  // over the target, so a link planted at the target is replaced, not
  // written through.
  // Every member read and deflated at once; the archive is then written on
  // this thread with the deflated bytes stored as they are.
  std::vector<Deflated> deflated(members.size());
  for (auto& d : deflated) zip_error_init(&d.error);
  struct ErrorsFini {
    std::vector<Deflated>& list;
    ~ErrorsFini() {
      for (auto& d : list) zip_error_fini(&d.error);
    }
  } errors_fini{deflated};
  // Members in contiguous runs, one compressor per run; a run stops at its
  // first failure, so the lowest failing member's error is the one raised.
  const std::size_t runs = std::min<std::size_t>(members.size(), 64);
  parallel_for_index(runs, [&](std::size_t r) {
    Deflater deflater;
    for (std::size_t i = r * members.size() / runs; i < (r + 1) * members.size() / runs; ++i) {
      const fs::path& path = members[i].second;
      if (!is_plain_file(path)) throw std::runtime_error("package zip: member vanished: " + path.string());
      deflater.run(path, deflated[i]);
    }
  });
  const fs::path temp = out_dir / temporary_file_name();
  int err = 0;
  zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("package zip: cannot create " + temp.string() + ": " + reason);
  }
  try {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& [name, path] = members[i];
      // An empty member goes through the archive's own file reader, which
      // decides how an empty file is stored; so does a very large one.
      zip_source_t* src = deflated[i].ahead ? zip_source_function(z, deflated_source, &deflated[i])
                                            : zip_source_file(z, path.c_str(), 0, -1);
      if (!src) zip_fail(z, "cannot read " + path.string());
      const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        zip_source_free(src);
        zip_fail(z, "cannot add " + name);
      }
      if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kDeflateLevel) < 0)
        zip_fail(z, "cannot compress " + name);
    }
    if (zip_close(z) < 0) zip_fail(z, "cannot write " + temp.string());
  } catch (...) {
    zip_discard(z);
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("package zip: cannot replace " + target.string() + ": " + ec.message());
  }
  return target;
}

}  // namespace kinemora::pipeline
