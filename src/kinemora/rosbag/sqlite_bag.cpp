// ROS 2 SQLite storage: tables "topics" (id, name, type,
// serialization_format) and "messages" (id, topic_id, timestamp, data).
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "kinemora/rosbag/storage.hpp"

namespace kinemora::rosbag::detail {
namespace fs = std::filesystem;
namespace {

// "file:" URI of a path, every byte outside the unreserved set escaped, so
// no character of the name can add a URI parameter.
std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file:";
  for (const unsigned char c : fs::absolute(path).string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A space (0x20) becomes "%20" and a question mark (0x3F) "%3F": the high four bits pick the
      // first digit, the low four the second.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // With immutable=1 SQLite takes no locks and does not look for changes, so the file must not be
  // modified while it is open.
  return out + "?mode=ro&immutable=1";
}

// Holds at most one statement at a time: the topic list in the constructor, then the message query
// that select() prepares and next() steps through.
class SqliteBag final : public BagReader {
 public:
  explicit SqliteBag(const fs::path& path) : path_(path.string()) {
    const std::string uri = file_uri(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Owned before the result is checked, because a failed open usually still returns a handle,
    // which holds the error message and has to be closed.
    db_.reset(db);
    if (rc != SQLITE_OK) fail("open");
    // The file is outside input: its schema may not run functions of ours.
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // A longer text or blob makes the step fail instead of being loaded.
    sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxChunkBytes));
    prepare("SELECT id, name, type, serialization_format FROM topics ORDER BY id");
    while (step()) {
      // ids_ and connections_ grow together, so a topic's position in one is its position in the
      // other.
      ids_.push_back(sqlite3_column_int64(stmt_.get(), 0));
      connections_.push_back({text(1), text(2), text(3)});
    }
    finish();
  }

  const std::vector<Connection>& connections() const override { return connections_; }

  void select(const MessageFilter& filter) override {
    // A NULL ?2 lets topics of any name through. Messages with equal timestamps follow their id,
    // which keeps the order repeatable.
    prepare(
        "SELECT m.topic_id, m.timestamp, m.data FROM messages AS m JOIN topics AS t ON t.id = m.topic_id "
        "WHERE t.type = ?1 AND t.serialization_format = 'cdr' AND (?2 IS NULL OR t.name = ?2) "
        "ORDER BY m.timestamp, m.id");
    // SQLITE_TRANSIENT makes SQLite copy the text, so the filter need not outlive this call.
    sqlite3_bind_text(stmt_.get(), 1, filter.msgtype.data(), static_cast<int>(filter.msgtype.size()), SQLITE_TRANSIENT);
    if (filter.topic)
      sqlite3_bind_text(stmt_.get(), 2, filter.topic->data(), static_cast<int>(filter.topic->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt_.get(), 2);
  }

  bool next(BagMessage& out) override {
    if (!stmt_ || !step()) {
      // Dropping the statement makes further calls return false; stepping a finished one again
      // could restart the query.
      finish();
      return false;
    }
    const std::int64_t id = sqlite3_column_int64(stmt_.get(), 0);
    std::size_t index = 0;
    while (index < ids_.size() && ids_[index] != id) ++index;
    if (index == ids_.size()) throw BagReadError(path_ + ": a message names no topic of the bag");
    out.connection = index;
    out.timestamp_ns = sqlite3_column_int64(stmt_.get(), 1);
    // The blob is fetched before its size, the order SQLite advises. It is null for an empty or
    // NULL value, which gives empty data.
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), 2));
    const int size = sqlite3_column_bytes(stmt_.get(), 2);
    out.data.assign(blob ? blob : "", blob ? static_cast<std::size_t>(size) : 0);
    return true;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    // The text is copied first, since it belongs to the connection and finalizing the statement
    // may replace it.
    const std::string reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    finish();
    throw BagReadError(path_ + ": cannot " + what + " the SQLite bag: " + reason);
  }
  void prepare(const char* sql) {
    // The previous statement is finalized first, so a new select() abandons the rows left over
    // from the last one.
    finish();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr);
    stmt_.reset(stmt);
    if (rc != SQLITE_OK) fail("read");
  }
  bool step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("read");
  }
  void finish() { stmt_.reset(); }
  std::string text(int column) {
    // A NULL column yields an empty string. The bytes are copied because the pointer is valid only
    // until the next step or finalize.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))) : std::string();
  }

  std::string path_;
  struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3, CloseDb> db_;  // declared before stmt_: statements go first
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::vector<std::int64_t> ids_;
  std::vector<Connection> connections_;
};

}  // namespace

std::unique_ptr<BagReader> open_sqlite_bag(const fs::path& path) { return std::make_unique<SqliteBag>(path); }

}  // namespace kinemora::rosbag::detail
