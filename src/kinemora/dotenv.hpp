#pragma once
// Loads KEY=VALUE settings (such as ANTHROPIC_API_KEY) from the nearest ".env"
// file, searched from the working directory upward, into the process
// environment. A variable that is already set, even to the empty text, is
// never overridden unless `override` is asked.
//
// The load runs at most once per process (unless forced) and must happen
// before worker threads exist: changing the environment while another thread
// reads it is undefined behaviour in C. Callers serialise through a lock here,
// and a second caller waits for the first load to finish.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora {

// The first regular file (or link to one) named ".env" in `start` (default:
// the working directory, made absolute with links resolved) or one of its
// ancestors up to the root; std::nullopt when there is none.
std::optional<std::filesystem::path> find_dotenv(
    const std::optional<std::filesystem::path>& start = std::nullopt);

// Line rules of the file, applied to decoded text; keys keep the place of
// their first line and take their last value.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::u32string_view text);

// A key or value that holds a NUL byte: setting it would silently truncate it.
class DotenvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the nearest ".env". Every failure to find, read or decode the file
// ends the load silently (variables set so far stay set). The one failure it
// reports is a NUL byte in a key or value: it throws DotenvError naming the
// file and line, before any variable of the file is set.
void load_dotenv(bool override = false);

// The same load, keeping only the settings whose key `allowed` accepts (all
// when it is empty). It counts as the process's one load: a later
// load_dotenv() adds nothing.
void load_dotenv_keys(const std::function<bool(std::string_view key)>& allowed, bool override = false);

// Forgets that a load ran (tests only).
void reset_dotenv_for_tests();

}  // namespace kinemora
