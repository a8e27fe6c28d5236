#pragma once
// One conversion at a time per output folder.
//
// OutputFolderLock(dir) takes an exclusive advisory lock (flock) on the
// folder itself, waiting while another conversion or apply — in this process
// or another — holds it, and releases it when destroyed. Runs into one
// folder therefore follow each other: the fixed names they write (meshes,
// the review, the zip's temporary file) never interleave. The folder must
// exist. Re-entrant on one thread (an entry that calls another entry for the
// same folder does not wait on itself); no lock file is created. While held,
// the folder is guarded (GuardedFolder): every write below it is resolved
// inside it, never through a symbolic link planted there, and its files are
// flushed to disk together (DeferredFlush) by flush_output_folder once an
// entry has written them, or else when the lock is released (errors then
// ignored). Throws OutputDirError when the folder cannot be opened or locked.
#include <filesystem>
#include <string>

#include "kinemora/safe_path.hpp"

namespace kinemora::pipeline {

class OutputFolderLock {
 public:
  explicit OutputFolderLock(const std::filesystem::path& dir);
  ~OutputFolderLock();
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

 private:
  int fd_ = -1;
  std::string key_;
  GuardedFolder guard_;
  DeferredFlush flush_;
};

// Flushes to disk the files written under `dir` while it is locked; throws
// std::runtime_error naming the folder when the file system reports a failed
// write. Nothing to do when nothing was written or no lock holds it.
void flush_output_folder(const std::filesystem::path& dir);

}  // namespace kinemora::pipeline
