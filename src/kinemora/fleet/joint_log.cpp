/*
 * Turns a recorded joint-state log into a pull-driven stream of samples and folds that stream into
 * one trace per joint. JointStateStream::next() picks one of three readers on its first call, then
 * passes each later pull on to it. The JSON reader parses its whole input while it is constructed,
 * whereas the CSV and bag readers fetch rows or messages as they are asked. A reader signals its
 * end with nullopt; the stream then drops it and stays finished, and it does the same after a
 * throw. summarize_log drains such a stream and keeps only counts and extremes.
 */
#include "kinemora/fleet/joint_log.hpp"

#include <algorithm>
#include <fstream>
#include <unordered_map>

#include "kinemora/fs.hpp"
#include "kinemora/json_non_finite.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/rosbag/bag.hpp"
#include "kinemora/rosbag/joint_state.hpp"
#include "kinemora/text.hpp"

namespace kinemora::fleet {
namespace fs = std::filesystem;

// The stream owns its reader through a pointer to this base, so the virtual destructor is what
// lets a derived reader close its file or bag. nullopt from next() means the input has ended, not
// that one record was skipped; readers pass over skipped records themselves.
struct JointStateStream::Reader {
  virtual ~Reader() = default;
  virtual std::optional<JointSample> next() = 0;
};

namespace {

[[noreturn]] void not_utf8(const fs::path& path) {
  throw InvalidJointLogError(path.string() + ": not valid UTF-8 text");
}

// Keeps the dot and lowers the case: "Run.CSV" gives ".csv". A name that is nothing but a dotted
// word, such as ".csv", has no extension in std::filesystem and gives an empty text.
std::string lower_suffix(const fs::path& path) { return ascii_lower(path.filename().extension().string()); }

std::string shown(const Json& v) { return dump_json(v, JsonStyle::Compact); }

// Integers widen to double, and text must parse as a whole float. Booleans, null, lists and
// objects end in the throw.
double position_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string())
    if (const auto x = optional_float(v.get_ref<const std::string&>())) return *x;
  throw InvalidJointLogError("could not convert " + shown(v) + " to a joint position");
}

// The result points into the object, so it is valid only while that object lives unchanged. Null
// means the key is absent; a key holding JSON null still gives a pointer.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value that json_truthy rejects counts as absent, which lets record_sample go on to its next
// candidate key.
const Json* truthy_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && json_truthy(*v) ? v : nullptr;
}

// One record of the JSON forms as a sample; none when it is skipped.
std::optional<JointSample> record_sample(const Json& record) {
  if (!record.is_object()) throw InvalidJointLogError("joint-state record is not an object: " + shown(record));
  // The wrapper is optional: "msg" is tried first, then "message", and otherwise the record is its
  // own message.
  const Json* msg = truthy_member(record, "msg");
  if (!msg) msg = truthy_member(record, "message");
  if (!msg) msg = &record;
  if (!msg->is_object()) throw InvalidJointLogError("joint-state message is not an object: " + shown(*msg));
  // The singular key needs a truthy value, while the plural fallback only has to be present. The
  // test below then skips a record with falsy names or with missing or null positions. An empty
  // "positions" list is not null, so it still gives a sample, one with names and no positions.
  const Json* names = truthy_member(*msg, "name");
  if (!names) names = member(*msg, "names");
  const Json* positions = truthy_member(*msg, "position");
  if (!positions) positions = member(*msg, "positions");
  if (!names || !json_truthy(*names) || !positions || positions->is_null()) return std::nullopt;
  if (!names->is_array()) throw InvalidJointLogError("joint names are not a list: " + shown(*names));
  if (!positions->is_array()) throw InvalidJointLogError("joint positions are not a list: " + shown(*positions));
  JointSample s;
  for (const Json& n : *names) {
    if (!n.is_string()) throw InvalidJointLogError("joint name is not a text: " + shown(n));
    s.names.push_back(n.get<std::string>());
  }
  // The two lists may differ in length here; summarize_log pairs them up to the shorter one.
  for (const Json& p : *positions) s.positions.push_back(position_of(p));
  return s;
}

class JsonReader final : public JointStateStream::Reader {
 public:
  explicit JsonReader(const fs::path& path) {
    const std::string raw = read_text_file(path);
    // The raw bytes are checked before anything else because the JSON Lines branch dereferences
    // decode_utf8 without testing it again.
    if (!decode_utf8(raw)) not_utf8(path);
    const std::string text = strip_utf8(raw);
    if (text.empty()) return;
    // The first character outranks the suffix, so a ".jsonl" file that opens with "[" is parsed as
    // one document and a parse error in it is not swallowed.
    if (text.front() == '[') {
      records_ = parse_json_non_finite(text);
    } else if (lower_suffix(path) == ".json") {
      Json doc = parse_json_non_finite(text);
      if (doc.is_object()) {
        // The key decides by presence alone: "records": null is an error, not a single record.
        // Without the key the whole object becomes the one record.
        if (const Json* r = member(doc, "records")) {
          if (!r->is_array()) throw InvalidJointLogError(path.string() + ": \"records\" is not a list");
          records_ = *r;
        } else {
          records_.push_back(std::move(doc));
        }
      } else if (doc.is_array()) {
        records_ = std::move(doc);
      } else {
        throw InvalidJointLogError(path.string() + ": a joint-state document must be a list or an object");
      }
    } else {
      // The lines are views, so the decoded text has to stay in a variable that outlives the loop.
      const std::u32string decoded = *decode_utf8(text);
      for (const std::u32string_view line : split_lines_unicode(decoded)) {
        const std::string trimmed = encode_utf8(strip_unicode(line));
        if (trimmed.empty()) continue;
        // Only a line that fails to parse is dropped. A line holding just 5 parses, is stored, and
        // makes next() throw when its turn comes.
        try {
          records_.push_back(parse_json_non_finite(trimmed));
        } catch (const JsonParseError&) {  // a half-written line, say
        } catch (const nlohmann::json::exception&) {
        }
      }
    }
  }

  // Records are converted one per pull, so a bad third record throws only after the first two
  // samples were delivered.
  std::optional<JointSample> next() override {
    while (index_ < records_.size())
      if (auto s = record_sample(records_[index_++])) return s;
    return std::nullopt;
  }

 private:
  Json records_ = Json::array();
  std::size_t index_ = 0;
};

// Comma-separated rows: quoted fields may hold commas, line breaks and
// doubled quotes; rows end in LF, CR LF or CR.
class CsvReader final : public JointStateStream::Reader {
 public:
  // Binary mode keeps CR and LF as they stand in the file, since newline() does its own line-end
  // handling. An empty file leaves columns_ empty, and next() then ends at once.
  explicit CsvReader(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw InvalidJointLogError(path.string() + ": cannot be read");
    std::vector<std::string> header;
    if (!read_row(header)) return;
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string& cell = header[i];
      static const char* const kTimeColumns[] = {"t", "time", "timestamp", "stamp", "sec", "nsec"};
      // The lowered copy serves only the time test; the column keeps the header's own spelling.
      // "Time,Hip" leaves one column, Hip at index 1. Cells are not trimmed, so " sec" with a
      // leading space counts as a joint.
      const std::string lower = ascii_lower(cell);
      bool is_time = false;
      for (const char* t : kTimeColumns) is_time = is_time || lower == t;
      if (cell.empty() || is_time) continue;
      std::size_t last = i;  // a repeated header name reads its last column
      for (std::size_t j = i; j < header.size(); ++j)
        if (header[j] == cell) last = j;
      columns_.emplace_back(cell, last);
    }
  }

  std::optional<JointSample> next() override {
    std::vector<std::string> row;
    while (!columns_.empty() && read_row(row)) {
      if (row.empty()) continue;
      JointSample s;
      // A short row or a cell that does not parse leaves out just that joint. Name and value are
      // pushed together, so both lists stay equally long, and a row where nothing parses is passed
      // over.
      for (const auto& [name, index] : columns_) {
        if (index >= row.size()) continue;
        if (const auto x = optional_float(row[index])) {
          s.names.push_back(name);
          s.positions.push_back(*x);
        }
      }
      if (!s.names.empty()) return s;
    }
    return std::nullopt;
  }

 private:
  // Takes the LF that follows a CR, so CR LF ends one row instead of producing a blank one as
  // well. It may consume input, so its result has to be used for the character just read.
  bool newline(int c) {
    if (c == '\r' && in_.peek() == '\n') in_.get();
    return c == '\n' || c == '\r';
  }

  void push(std::vector<std::string>& row, std::string& field) {
    // The check runs on a finished field because a multi-byte character reaches read_row one byte
    // at a time.
    if (!decode_utf8(field)) not_utf8(path_);
    row.push_back(std::move(field));
    // A moved-from string has unspecified content, so it is cleared before the next field is
    // collected.
    field.clear();
  }

  // False at the end of the file; an empty row for a blank line.
  bool read_row(std::vector<std::string>& row) {
    row.clear();
    // Start means nothing of the row has been read, which separates a blank line or the end of the
    // file from an empty field. FieldStart follows a comma, so "a," at the end of the file still
    // gives two fields, the second one empty. QuoteInQuoted waits to learn whether a quote closed
    // the field or was the first of a pair.
    enum { Start, FieldStart, Plain, Quoted, QuoteInQuoted } state = Start;
    std::string field;
    for (int c = in_.get(); c != std::char_traits<char>::eof(); c = in_.get()) {
      switch (state) {
        case Start:
          if (newline(c)) return true;
          [[fallthrough]];
        case FieldStart:
          if (c == '"') state = Quoted;
          else if (c == ',') push(row, field), state = FieldStart;
          else if (newline(c)) return push(row, field), true;
          else field += static_cast<char>(c), state = Plain;
          break;
        case Plain:
        case QuoteInQuoted:
          // For the input "a""b",c the second quote leads here, the third adds one quote and
          // returns to Quoted, and the comma stores a"b. Other text after a closing quote is
          // appended, so "ab"c reads as abc. A quote met in Plain is an ordinary character.
          if (c == '"' && state == QuoteInQuoted) field += '"', state = Quoted;
          else if (c == ',') push(row, field), state = FieldStart;
          else if (newline(c)) return push(row, field), true;
          else field += static_cast<char>(c), state = Plain;
          break;
        case Quoted:
          if (c == '"') state = QuoteInQuoted;
          else field += static_cast<char>(c);
          break;
      }
    }
    // Input that stops without a line end still yields its last row, even inside an open quote.
    if (state == Start) return false;
    push(row, field);
    return true;
  }

  fs::path path_;
  std::ifstream in_;
  std::vector<std::pair<std::string, std::size_t>> columns_;
};

class BagJointReader final : public JointStateStream::Reader {
 public:
  BagJointReader(const fs::path& path, const std::optional<std::string>& topic) {
    // This must come before open_bag so that the caller gets the conversion advice. A folder whose
    // name ends in ".bag" goes on to be opened.
    if (lower_suffix(path) == ".bag" && !fs::is_directory(path))
      throw UnsupportedInputError(
          "reading .bag rosbags needs the optional 'rosbags' package (ROS 1 bags: convert them to a ROS 2 bag "
          "first). Alternatively export joint states to JSONL/CSV (one {'name': [...], 'position': [...]} record "
          "per line).");
    bag_ = rosbag::open_bag(path);
    const rosbag::MessageFilter filter{std::string(rosbag::kJointStateType), topic};
    // The connections are scanned up front so that a wrong topic fails loudly instead of looking
    // like an empty log.
    bool any = false;
    for (const auto& c : bag_->connections()) any = any || filter.matches(c);
    if (!any)
      throw InvalidJointLogError("no sensor_msgs/JointState topic in " + path.string() +
                                 (topic && !topic->empty() ? " matching --topic " + *topic : ""));
    bag_->select(filter);
  }

  std::optional<JointSample> next() override {
    rosbag::BagMessage m;
    while (bag_->next(m)) {
      rosbag::JointStateMessage js = rosbag::decode_joint_state(m.data);
      if (!js.position.empty()) return JointSample{std::move(js.name), std::move(js.position)};
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<rosbag::BagReader> bag_;
};

}  // namespace

Json JointTrace::to_dict() const {
  Json d = Json::object();
  d["name"] = name;
  d["samples"] = samples;
  d["min"] = round_half_even(minimum, 6);
  d["max"] = round_half_even(maximum, 6);
  // The span is rounded from the exact values, not from the two rounded ones. With minimum
  // 0.0000004 and maximum 1.0000006 the output is min 0, max 1.000001 and span 1.
  d["span"] = round_half_even(span(), 6);
  return d;
}

JointStateStream::JointStateStream(fs::path log_path, std::optional<std::string> topic)
    : path_(std::move(log_path)), topic_(std::move(topic)) {}
// The moves and the destructor are defaulted in this file because unique_ptr needs the complete
// Reader type to delete it.
JointStateStream::JointStateStream(JointStateStream&&) noexcept = default;
JointStateStream& JointStateStream::operator=(JointStateStream&&) noexcept = default;
JointStateStream::~JointStateStream() = default;

std::optional<JointSample> JointStateStream::next() {
  if (done_) return std::nullopt;
  // The block also covers opening the input. After any failure the stream counts as done, so
  // another next() returns nullopt and does not open the log again.
  try {
    if (!reader_) {
      std::error_code ec;
      if (!fs::exists(path_, ec)) throw JointLogNotFoundError("joint-state log not found: " + path_.string());
      const std::string suffix = lower_suffix(path_);
      if (fs::is_directory(path_, ec) || suffix == ".mcap" || suffix == ".db3" || suffix == ".bag")
        reader_ = std::make_unique<BagJointReader>(path_, topic_);
      else if (suffix == ".csv")
        reader_ = std::make_unique<CsvReader>(path_);
      else
        reader_ = std::make_unique<JsonReader>(path_);
    }
    if (auto s = reader_->next()) return s;
  } catch (...) {
    done_ = true;
    reader_.reset();
    throw;
  }
  done_ = true;
  reader_.reset();
  return std::nullopt;
}

JointStateStream read_joint_states(const fs::path& log_path, std::optional<std::string> topic) {
  return JointStateStream(log_path, std::move(topic));
}

JointTraces summarize_log(const fs::path& log_path, std::optional<std::string> topic) {
  JointTraces traces;
  // Holds positions in traces, not pointers, because the vector moves its entries when it grows.
  std::unordered_map<std::string, std::size_t> index;
  JointStateStream stream = read_joint_states(log_path, std::move(topic));
  while (const auto sample = stream.next()) {
    const std::size_t n = std::min(sample->names.size(), sample->positions.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = sample->names[i];
      const double pos = sample->positions[i];
      // emplace stores the index the new trace is about to get and changes nothing when the name
      // is known. Positions 0.5, -0.2 and 0.9 for one joint end as 3 samples, minimum -0.2 and
      // maximum 0.9.
      const auto [it, fresh] = index.emplace(name, traces.size());
      if (fresh) {
        traces.emplace_back(name, JointTrace{name, 1, pos, pos});
        continue;
      }
      JointTrace& t = traces[it->second].second;
      ++t.samples;
      if (pos < t.minimum) t.minimum = pos;
      if (pos > t.maximum) t.maximum = pos;
    }
  }
  return traces;
}

}  // namespace kinemora::fleet
