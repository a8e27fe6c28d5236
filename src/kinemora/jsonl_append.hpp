#pragma once
// The one way records are appended to a JSON Lines log that several threads
// and processes may write at once (conversion, correction and telemetry logs).
//
// Guarantees, for writers that all use this function on a local file system:
// - each record lands as one whole line: the file is opened with O_APPEND and
//   held under an exclusive flock while the record is written with one write
//   call (repeated only for the rest after a partial write), so records from
//   different threads or processes never interleave, whatever their length;
// - a log whose last line was cut off (a writer killed mid-write, a full disk)
//   gets the missing line feed first, so the broken line stays one line that
//   readers skip and the new record starts a line of its own;
// - a failed write leaves the file as it was before this call (it is cut back
//   to its length at lock time).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora {

// Appends `record` + "\n" to `path`, creating the file (0644 before umask)
// but not its folder. `record` must not hold a line feed or CR: that throws
// std::invalid_argument and writes nothing. Open, lock and write failures
// throw std::runtime_error naming the path.
void append_jsonl_record(const std::filesystem::path& path, std::string_view record);

// Appends a batch: every record + "\n", all in the one locked write, so the
// batch reaches the file as one unbroken block (nothing for an empty batch,
// the file is then not created). Same rules and errors as above.
void append_jsonl_records(const std::filesystem::path& path, const std::vector<std::string>& records);

}  // namespace kinemora
