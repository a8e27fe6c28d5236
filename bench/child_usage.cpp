// kinemora_bench_child RESULT ERR PROGRAM [ARG...]: runs PROGRAM (searched
// on PATH) with its standard output to /dev/null and its standard error to
// the file ERR, waits for it, and writes to the file RESULT one line
//   <exit status> <wall s> <user + system CPU s> <peak resident KiB>
// (exit status -1 when it did not exit normally). The robots benchmark runs
// its children through this small program: a child's peak resident size
// counts the memory of the process it was started from, and this one's is
// a few hundred KiB, where the benchmark's own would add tens of MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s RESULT ERR PROGRAM [ARG...]\n", argv[0]);
    return 0;
  }
  if (argc < 4 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s RESULT ERR PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return 1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) return 1;
  std::fprintf(result, "%d %.6f %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall,
               secs(ru.ru_utime) + secs(ru.ru_stime), ru.ru_maxrss);
  return std::fclose(result) == 0 ? 0 : 1;
}
