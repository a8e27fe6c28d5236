/*
 * Stores uploads in per-job folders, converts them on a worker pool and keeps each job's record
 * both in memory and in a manifest on disk. A submission prepares the folder, passes through
 * enter, which writes the manifest and fills the table, and then reaches post_run; that order lets
 * the worker's later manifest replace the queued one. On the worker, run converts, summarises or
 * records the failure, and ends in notify. Lookups go through get, which falls back to rehydrate
 * for ids the table lacks. Neither lock_ nor hooks_ is held while files are written or callbacks
 * run.
 */
#include "kinemora/service/job_store.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "kinemora/errors.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/security/sandbox.hpp"
#include "kinemora/service/manifest.hpp"
#include "kinemora/service/summary.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;
namespace {

// The engine is thread_local, so submissions on several threads need no lock, and it is seeded
// once per thread. One 64-bit draw covers the id, because 12 digits use 48 bits.
std::string new_job_id() {
  // The first 12 hex digits of a version-4 UUID are all random.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = engine();
  std::string id(12, '0');
  // Digits come from the low end of the draw: bits ending in 0x3a give an id that starts with
  // "a3".
  for (auto& c : id) {
    c = kHex[bits & 0xf];
    bits >>= 4;
  }
  return id;
}

// The id becomes a folder name under the root in rehydrate, so ids with slashes, dots or
// upper-case letters must fail here, before a path is built from them.
bool is_job_id(std::string_view id) {
  if (id.size() != 12) return false;
  for (const char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string upload_name(const std::string& name) {
  // The whole name is checked, directory part included. The bytes are read as unsigned so that
  // UTF-8 bytes of 0x80 and above do not turn negative and count as control characters.
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("Upload file name holds control characters.");
  const auto slash = name.rfind('/');
  // "a/b/part.stl" gives "part.stl", while "a/b/" leaves an empty component and is refused. Only
  // '/' separates; a backslash stays part of the name.
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") throw std::invalid_argument("Upload file name names no file.");
  if (last.size() > 255) throw std::invalid_argument("Upload file name is longer than 255 bytes.");
  return last;
}

namespace {

// From the last dot, dot included; "" when the name has none (or only a
// leading dot, or ends with one).
std::string suffix_of(const std::string& name) {
  // "arm.tar.gz" gives ".gz"; ".stl" and "arm." both give "".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

void write_bytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Buffered bytes may reach the disk only at close, so the stream is tested again afterwards;
  // without that second test a full disk could pass as a complete upload.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string bare_type_name(const std::type_info& type) {
  int rc = 0;
  // The demangler returns a malloc'd buffer, which is why std::free is the deleter. If demangling
  // fails, the raw type name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &rc),
                                                   std::free);
  std::string name = rc == 0 && demangled ? demangled.get() : type.name();
  if (const auto at = name.rfind("::"); at != std::string::npos) name.erase(0, at + 2);
  return name;
}


// What a job folder without a readable manifest still tells: its id, its
// upload's name (the first file of "input") and, as its creation time, the
// folder's.
JobFields fields_from_folder(const std::string& job_id, const fs::path& workdir) {
  JobFields f;
  f.id = job_id;
  f.workdir = workdir;
  // The present time stands in when the folder's own time cannot be read.
  f.created_at = now_epoch_seconds();
  std::error_code ec;
  const auto stamp = fs::last_write_time(workdir, ec);
  if (!ec) {
    const auto system = std::chrono::file_clock::to_sys(stamp);
    f.created_at = std::chrono::duration<double>(system.time_since_epoch()).count();
  }
  std::vector<std::string> names;
  for (fs::directory_iterator it(workdir / "input", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting makes the choice repeatable: a two-pose job is
  // named after its poseA file. With no input folder the filename keeps its default.
  std::sort(names.begin(), names.end());
  if (!names.empty()) f.filename = names.front();
  return f;
}

void mark_interrupted(JobFields& f, double now) {
  f.status = ERROR;
  f.error = kInterruptedMessage;
  f.error_code = kInterruptedCode;
  f.error_status = 503;
  // An end time already recorded is kept; only a missing one is filled in.
  if (!f.finished_at) f.finished_at = now;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` would match at every position, hence the early return.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// `message` with the job folder's own paths written relative to it: what
// clients read names the job's files, not where the server keeps them.
std::string relative_to_job(std::string message, const fs::path& workdir) {
  if (workdir.empty()) return message;
  // A message may spell the folder as configured, as an absolute path or with symlinks resolved,
  // so all three spellings are collected. A form that cannot be computed is left out.
  std::vector<std::string> forms{workdir.string()};
  std::error_code ec;
  if (const auto absolute = fs::absolute(workdir, ec); !ec) forms.push_back(absolute.string());
  if (const auto canonical = fs::weakly_canonical(workdir, ec); !ec) forms.push_back(canonical.string());
  // Longest first, so a shorter form never cuts into a longer one.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (std::string form : forms) {
    while (form.size() > 1 && form.back() == '/') form.pop_back();
    // A job folder of "/" is skipped, since replacing it would strip every slash from the message.
    if (form.empty() || form == "/") continue;
    // The form with its slash goes first: for workdir /srv/j, "/srv/j/input/a.stl" becomes
    // "input/a.stl", and a bare "/srv/j" then becomes ".". In the other order the first would read
    // "./input/a.stl".
    replace_all(message, form + "/", "");
    replace_all(message, form, ".");
  }
  return message;
}

void default_log(LogLevel level, const std::string& message, const std::string& detail) {
  std::cerr << (level == LogLevel::Warning ? "WARNING " : "ERROR ") << kJobLogger << ": " << message
            << (detail.empty() ? "" : "\n" + detail) << "\n";
}

}  // namespace

// Blanks around the number are accepted, so "30 " is 30, but "30s" leaves text unread and is
// refused. A number out of range for a double ends in the same invalid_argument, because stod's
// own exception is swallowed.
double job_time_limit_seconds() {
  const char* raw = std::getenv(kJobTimeoutVariable);
  const std::string text = raw ? raw : "";
  if (text.empty()) return kDefaultJobTimeoutSeconds;
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("could not convert string to float: '" + text + "'");
}

// Stricter than the time limit's parser: from_chars takes neither leading blanks nor a plus sign,
// so " 512" and "+512" are refused, as are "512MB", "0" and a value too large for size_t.
std::size_t upload_read_memory_mb() {
  const char* raw = std::getenv(kUploadReadMemoryVariable);
  const std::string text = raw ? raw : "";
  if (text.empty()) return kDefaultUploadReadMemoryMb;
  std::size_t mb = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mb);
  if (ec != std::errc() || end != text.data() + text.size() || mb == 0)
    throw std::invalid_argument(std::string(kUploadReadMemoryVariable) + " must be a positive whole number, not '" +
                                text + "'");
  return mb;
}

// Rethrows the captured exception to sort it by type. The handlers for specific types must stay
// ahead of std::exception, or a KinemoraError would lose its own code and status.
void record_error(Job& job, std::exception_ptr error) {
  std::string message, code;
  int status = 500;
  try {
    std::rethrow_exception(error);
  } catch (const KinemoraError& e) {
    message = e.message();
    code = std::string(e.code());
    status = e.http_status();
  } catch (const security::SandboxTimeout&) {
    message = kTimeoutMessage;
    code = "timeout";
    status = 504;
  } catch (const std::exception& e) {
    message = bare_type_name(typeid(e)) + ": " + e.what();
    code = "internal_error";
  } catch (...) {
    message = "UnknownError: a non-standard exception";
    code = "internal_error";
  }
  // One update sets all four fields, so a snapshot cannot show the error status without its
  // message and code. Paths are shortened here because the job folder is known only from the
  // fields.
  job.update([&](JobFields& f) {
    f.error = relative_to_job(message, f.workdir);
    f.error_code = code;
    f.error_status = status;
    f.status = ERROR;
  });
}

pipeline::ConversionResult convert_maybe_isolated(const fs::path& input_path, const fs::path& out_dir,
                                                  const pipeline::PipelineOptions& options) {
  const bool auto_cut = options.input.auto_segment_monolith;
  const double limit = job_time_limit_seconds();
  // The smaller of the two budgets wins, so a tighter cap already in force on this thread is not
  // loosened.
  const std::size_t read_mb = std::min(ingest::current_read_budget().memory_mb, upload_read_memory_mb());
  // Written as a negation so that a NaN limit, which stod accepts as "nan", also takes the path
  // without a time limit.
  if (!(limit > 0.0)) {
    const ingest::ReadMemoryCap cap(read_mb);
    return auto_cut ? pipeline::convert_monolith_auto(input_path, out_dir, options)
                    : pipeline::convert(input_path, out_dir, options);
  }
  security::SandboxLimits limits;
  limits.timeout = limit;
  // The cap object used above works inside this process only; the child gets the same budget
  // through its environment.
  limits.env[ingest::kReadMemoryVariable] = std::to_string(read_mb);
  // Arguments and result cross the process boundary as JSON, so an option reaches the child only
  // if pipeline::to_json writes it.
  const Json value = security::run_isolated(auto_cut ? "convert_monolith_auto" : "convert",
                                            Json::array({input_path.string(), out_dir.string()}),
                                            Json{{"options", pipeline::to_json(options)}}, limits);
  return conversion_result_from_json(value);
}

JobStore::JobStore(fs::path root, int max_workers)
    : root_(std::move(root)),
      log_(std::make_shared<const JobLog>(default_log)),
      pool_(max_workers >= 1 ? static_cast<std::size_t>(max_workers)
                             : throw std::invalid_argument("max_workers must be at least 1")) {
  fs::create_directories(root_);
}

// Queued runs are dropped here; pool_ is then the first member destroyed, while the table and
// hooks that a current run uses still exist.
JobStore::~JobStore() { pool_.shutdown(); }

// An empty function clears the hook. The stored function is not altered in place, only replaced as
// a whole.
void JobStore::set_completion_hook(CompletionHook hook) {
  std::lock_guard lock(hooks_);
  hook_ = hook ? std::make_shared<const CompletionHook>(std::move(hook)) : nullptr;
}

// Returns a copy, so the caller invokes the hook without holding hooks_, and a hook may itself
// call set_completion_hook without deadlock.
CompletionHook JobStore::completion_hook() const {
  std::lock_guard lock(hooks_);
  return hook_ ? *hook_ : CompletionHook{};
}

void JobStore::set_log(JobLog log) {
  std::lock_guard lock(hooks_);
  log_ = std::make_shared<const JobLog>(log ? std::move(log) : JobLog(default_log));
}

// The shared pointer keeps the sink alive if set_log replaces it during the call. Whatever the
// sink throws is dropped, because logging happens inside error handlers that must not fail
// themselves.
void JobStore::log(LogLevel level, const std::string& message, const std::string& detail) const {
  std::shared_ptr<const JobLog> sink;
  {
    std::lock_guard lock(hooks_);
    sink = log_;
  }
  try {
    (*sink)(level, message, detail);
  } catch (...) {
  }
}

JobPtr JobStore::enter(JobPtr job) {
  // A first manifest at submission: a job the process leaves queued or
  // running is still found after a restart (as interrupted), with its kind,
  // options and meta.
  persist(*job);
  std::lock_guard lock(lock_);
  // The map and order_ change under one lock and only for a new id, so both hold the same jobs. If
  // the id is already present, the existing record is returned.
  const auto [it, inserted] = jobs_.try_emplace(job->id(), job);
  if (inserted) order_.push_back(job);
  return it->second;
}

JobPtr JobStore::new_job(const std::string& filename, const std::string& data, const std::string& kind,
                         const pipeline::PipelineOptions& options, fs::path& input) {
  // The name is checked before any folder is made, so a refused upload leaves nothing on disk. The
  // returned job is not in the table yet; the caller finishes its fields and then calls enter.
  const std::string name = upload_name(filename);
  const std::string id = new_job_id();
  const fs::path workdir = root_ / id;
  fs::create_directories(workdir / "input");
  input = workdir / "input" / name;
  write_bytes(input, data);
  auto job = std::make_shared<Job>(id, name, workdir);
  job->update([&](JobFields& f) {
    f.kind = kind;
    f.options = pipeline::to_json(options);
  });
  return job;
}

JobPtr JobStore::submit(const std::string& filename, const std::string& data,
                        const std::optional<pipeline::PipelineOptions>& options, const Json& meta) {
  const auto opts = options.value_or(pipeline::PipelineOptions{});
  fs::path input;
  auto job = new_job(filename, data, "convert", opts, input);
  // Set before enter so that the first manifest already carries it. Anything but a non-empty
  // object is ignored.
  if (meta.is_object() && !meta.empty()) job->update([&](JobFields& f) { f.meta = meta; });
  enter(job);
  // The closure owns copies of the paths and options, since it runs after this call has returned.
  post_run(job, [input, out = job->snapshot().workdir / "out", opts] {
    return convert_maybe_isolated(input, out, opts);
  });
  return job;
}

JobPtr JobStore::submit_multipose(const std::string& filename_a, const std::string& data_a,
                                  const std::string& filename_b, const std::string& data_b,
                                  const std::optional<pipeline::PipelineOptions>& options) {
  const std::string name_a = upload_name(filename_a);
  const std::string name_b = upload_name(filename_b);
  const std::string id = new_job_id();
  const fs::path workdir = root_ / id;
  fs::create_directories(workdir / "input");
  // Fixed stems keep two uploads of the same name from overwriting each other: "arm.step" sent
  // twice becomes poseA.step and poseB.step.
  const fs::path path_a = workdir / "input" / ("poseA" + suffix_of(name_a));
  const fs::path path_b = workdir / "input" / ("poseB" + suffix_of(name_b));
  write_bytes(path_a, data_a);
  write_bytes(path_b, data_b);
  auto job = std::make_shared<Job>(id, name_a, workdir);
  const auto opts = options.value_or(pipeline::PipelineOptions{});
  job->update([&](JobFields& f) { f.options = pipeline::to_json(opts); });
  enter(job);
  post_run(job, [path_a, path_b, out = workdir / "out", opts] {
    return pipeline::convert_multipose(path_a, path_b, out, opts);
  });
  return job;
}

JobPtr JobStore::submit_onshape(const std::string& url, const std::optional<pipeline::PipelineOptions>& options) {
  const std::string id = new_job_id();
  const fs::path workdir = root_ / id;
  // No "input" folder is created here, since there is no upload to store.
  fs::create_directories(workdir);
  auto job = std::make_shared<Job>(id, url, workdir);
  const auto opts = options.value_or(pipeline::PipelineOptions{});
  job->update([&](JobFields& f) { f.options = pipeline::to_json(opts); });
  enter(job);
  post_run(job, [url, out = workdir / "out", opts] { return pipeline::convert_onshape(url, out, opts); });
  return job;
}

void JobStore::post_run(const JobPtr& job, std::function<pipeline::ConversionResult()> convert) {
  // The closure holds its own JobPtr, so the record outlives the submitter's. It also holds
  // `this`, so the pool must have stopped before the store's members go.
  pool_.post([this, job, convert = std::move(convert)] { run(job, convert); });
}

void JobStore::run(const JobPtr& job, const std::function<pipeline::ConversionResult()>& convert) {
  job->update([](JobFields& f) {
    f.started_at = now_epoch_seconds();
    f.status = RUNNING;
  });
  try {
    // Whatever the run reads (the upload, a downloaded document) stays
    // within the upload budget.
    const ingest::ReadMemoryCap cap(upload_read_memory_mb());
    // The memory setting and the conversion both sit inside the try, so a malformed variable fails
    // this job through record_error rather than escaping into the pool.
    const auto result = convert();
    // Stored before summarising, so the name stays on the job even if the summary throws.
    job->update([&](JobFields& f) { f.robot_name = result.robot_name; });
    Json summary = summarize(result);
    // The summary was built outside the update, which keeps slow work off the job's mutex. Result
    // and status change together, so a reader who sees DONE also finds the result.
    job->update([&](JobFields& f) {
      f.result = std::move(summary);
      // A success leaves no stale failure behind.
      f.error.reset();
      f.error_code.reset();
      f.error_status = 400;
      f.status = DONE;
    });
  } catch (...) {
    record_error(*job, std::current_exception());
  }
  // Must precede notify, whose manifest and hook both read the end time.
  job->update([](JobFields& f) { f.finished_at = now_epoch_seconds(); });
  notify(job);
}

// The manifest is written first, so a hook that reads the job folder meets the finished state. A
// throwing hook is logged and leaves the job's outcome as it was.
void JobStore::notify(const JobPtr& job) {
  persist(*job);
  const CompletionHook hook = completion_hook();
  if (!hook) return;
  try {
    hook(job);
  } catch (const std::exception& e) {
    log(LogLevel::Error, "completion hook failed", bare_type_name(typeid(e)) + ": " + e.what());
  } catch (...) {
    log(LogLevel::Error, "completion hook failed", "a non-standard exception");
  }
}

void JobStore::persist(const Job& job) {
  // Writing from a snapshot keeps the job's mutex free during disk work.
  const JobFields f = job.snapshot();
  try {
    write_text_atomic(f.workdir / kManifestName, manifest_text(f));
  } catch (const std::exception&) {
    log(LogLevel::Warning, "could not persist job " + f.id);
    // An earlier manifest would restore an older state than the one lost;
    // without any, the folder restores as an interrupted job.
    if (f.status != QUEUED) {
      std::error_code ec;
      if (fs::is_regular_file(f.workdir / kManifestName, ec)) fs::remove(f.workdir / kManifestName, ec);
    }
  }
}

// Files are read without lock_, so two threads may restore the same job at once; the table
// insertion below decides which record is kept.
JobPtr JobStore::rehydrate(const std::string& job_id) {
  if (!is_job_id(job_id)) return nullptr;
  const fs::path workdir = root_ / job_id;
  std::error_code ec;
  if (!fs::is_directory(workdir, ec)) return nullptr;
  const fs::path file = workdir / kManifestName;
  std::optional<JobFields> fields;
  if (fs::is_regular_file(file, ec)) {
    try {
      // A manifest that fails to parse leaves `fields` empty, which leads to the folder fallback
      // below.
      fields = fields_from_manifest(parse_json(read_text_file(file)), job_id, workdir, now_epoch_seconds());
    } catch (const std::exception&) {
    }
  }
  // The table holds every job of this process, so a manifest that says
  // queued or running was left by an earlier one, as is a folder without a
  // readable manifest: the job ended with that process and is kept as
  // interrupted, never re-queued.
  const bool interrupted = !fields || fields->status == QUEUED || fields->status == RUNNING;
  if (!fields) fields = fields_from_folder(job_id, workdir);
  if (interrupted) mark_interrupted(*fields, now_epoch_seconds());
  // The table key is the looked-up id, whatever the manifest's "id" says.
  auto job = std::make_shared<Job>(std::move(*fields));
  JobPtr found;
  {
    std::lock_guard lock(lock_);
    const auto [it, inserted] = jobs_.try_emplace(job_id, job);
    if (inserted) order_.push_back(job);
    found = it->second;
  }
  // Only the thread whose record entered the table writes it back. The manifest of a job that had
  // already ended is left untouched.
  if (interrupted && found == job) persist(*job);
  return found;
}

// lock_ is released before rehydrate, which takes it again; the mutex is not recursive, so holding
// it across the call would deadlock.
JobPtr JobStore::get(const std::string& job_id) {
  {
    std::lock_guard lock(lock_);
    if (const auto it = jobs_.find(job_id); it != jobs_.end()) return it->second;
  }
  return rehydrate(job_id);
}

// Copies the pointers, not the jobs, so later changes to a job show through the returned list. A
// job from an earlier process appears only once a lookup has restored it.
std::vector<JobPtr> JobStore::list_jobs() const {
  std::lock_guard lock(lock_);
  return order_;
}

std::optional<fs::path> JobStore::input_path(const std::string& job_id) {
  const auto job = get(job_id);
  if (!job) return std::nullopt;
  const fs::path dir = job->snapshot().workdir / "input";
  if (!fs::is_directory(dir)) return std::nullopt;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) return entry.path();
  return std::nullopt;
}

std::optional<fs::path> JobStore::artifact_path(const std::string& job_id, const std::string& kind) {
  const auto job = get(job_id);
  if (!job) return std::nullopt;
  const JobFields f = job->snapshot();
  // Files may already exist in "out" during a run, so nothing is offered until the job is done.
  if (f.status != DONE || !f.robot_name) return std::nullopt;
  const fs::path out = f.workdir / "out";
  const std::string& robot = *f.robot_name;
  fs::path candidate;
  if (kind == "review") {
    candidate = pipeline::review_path_for(out, robot);
  } else if (kind == "package") {
    // For a robot named "arm", "package" means out/arm.zip.
    candidate = out / (robot + ".zip");
  } else if (const formats::FormatInfo* f = formats::find_format(kind); f && f->downloadable()) {
    candidate = out / (robot + f->suffix);
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  // A known kind still yields nothing when its file was not produced, and available_formats relies
  // on this to filter its list.
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

std::vector<std::string> JobStore::available_formats(const std::string& job_id) {
  std::vector<std::string> out;
  for (const formats::FormatInfo& f : formats::kFormatTable)
    if (f.downloadable() && artifact_path(job_id, f.name)) out.emplace_back(f.name);
  return out;
}

void JobStore::shutdown() { pool_.shutdown(); }

void JobStore::cleanup() {
  // The pool stops first, so that no queued run starts in a folder being deleted.
  shutdown();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace kinemora::service
