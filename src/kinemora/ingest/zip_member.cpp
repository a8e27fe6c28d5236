/*
 * Reads one archive member into a string, taking its size from libzip first, so that the cap is
 * checked before anything is opened or allocated.
 */
#include "kinemora/ingest/zip_member.hpp"

#include "kinemora/ingest/loader.hpp"

namespace kinemora::ingest {

std::optional<std::string> read_zip_member(zip_t* zip, const std::string& member, zip_flags_t flags) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, member.c_str(), flags, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (st.size > kMaxPackageFileBytes) return std::nullopt;
  zip_file_t* f = zip_fopen(zip, member.c_str(), flags);
  if (!f) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = out.empty() ? 0 : zip_fread(f, out.data(), out.size());
  zip_fclose(f);
  // A short read fails too; an empty member skips the read and gives an empty string.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
  return out;
}

}  // namespace kinemora::ingest
