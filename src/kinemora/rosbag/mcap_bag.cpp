// MCAP storage: magic, records (opcode u8, length u64, content), magic.
// Channels and schemas come from the summary section when the footer points
// at one, else from a first pass over the data section; messages are then
// read record by record, one chunk in memory at a time.
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kinemora/rosbag/byte_reader.hpp"
#include "kinemora/rosbag/storage.hpp"

namespace kinemora::rosbag::detail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic("\x89MCAP0\r\n", 8);
constexpr std::uint64_t kFooterBytes = 1 + 8 + 8 + 8 + 4;  // opcode, length, content

enum Op : std::uint8_t {
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kDataEnd = 0x0F,
};

std::string mcap_string(ByteReader& r) { return std::string(r.take(r.u32())); }

// Output grows with what the decoder really writes, never past `declared`.
std::string decompress(std::string_view compression, std::string_view input, std::uint64_t declared,
                       const std::string& what) {
  // Checked before the cast and before any buffer is sized from this number, which comes from the
  // file.
  if (declared > kMaxChunkBytes)
    throw BagReadError(what + ": chunk of " + std::to_string(declared) + " bytes exceeds the limit");
  const auto size = static_cast<std::size_t>(declared);
  if (compression.empty()) {
    if (input.size() != size) throw BagReadError(what + ": chunk size does not match its records");
    return std::string(input);
  }
  std::string out;
  // The first guess is four times the input plus 4096, capped at the declared size. With 1000
  // input bytes and 1000000 declared, the buffer starts at 8096 and doubles as it fills, so a
  // large declared size alone reserves little.
  out.resize(std::min<std::size_t>(size, input.size() * 4 + 4096));
  std::size_t written = 0;
  if (compression == "zstd") {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    // Starts nonzero to enter the loop; zstd returns 0 once a frame is complete and fully flushed.
    std::size_t rc = 1;
    while (rc != 0) {
      if (written == out.size()) {
        if (out.size() == size) throw BagReadError(what + ": zstd chunk larger than declared");
        out.resize(std::min(size, out.size() * 2));
      }
      ZSTD_outBuffer o{out.data(), out.size(), written};
      rc = ZSTD_decompressStream(ctx.get(), &o, &in);
      if (ZSTD_isError(rc)) throw BagReadError(what + ": zstd: " + ZSTD_getErrorName(rc));
      written = o.pos;
      // All input is used, the output still has room and the frame is not finished, so another
      // call could make no progress.
      if (rc != 0 && in.pos == in.size && o.pos < o.size) throw BagReadError(what + ": zstd chunk truncated");
    }
  } else if (compression == "lz4") {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) throw BagReadError(what + ": lz4");
    // Ownership starts only after creation succeeded; from here on a throw frees the context.
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, &LZ4F_freeDecompressionContext);
    std::size_t consumed = 0, rc = 1;
    while (rc != 0) {
      if (written == out.size()) {
        if (out.size() == size) throw BagReadError(what + ": lz4 chunk larger than declared");
        out.resize(std::min(size, out.size() * 2));
      }
      // Both counts go in as the space and input available and come back as the bytes written and
      // consumed, so they are set anew on each round.
      std::size_t out_n = out.size() - written, in_n = input.size() - consumed;
      rc = LZ4F_decompress(ctx.get(), out.data() + written, &out_n, input.data() + consumed, &in_n, nullptr);
      if (LZ4F_isError(rc)) throw BagReadError(what + ": lz4: " + LZ4F_getErrorName(rc));
      written += out_n;
      consumed += in_n;
      // Without this check a cut-off frame would loop forever, since neither count moves any more.
      if (rc != 0 && in_n == 0 && out_n == 0) throw BagReadError(what + ": lz4 chunk truncated");
    }
  } else {
    throw BagReadError(what + ": unsupported chunk compression '" + std::string(compression) + "'");
  }
  // Catches a frame that ends early; one that is too long is stopped in the loops above.
  if (written != size) throw BagReadError(what + ": chunk decompressed to " + std::to_string(written) +
                                          " bytes, " + std::to_string(size) + " declared");
  out.resize(written);
  return out;
}

// The constructor builds the connection table, select() marks the wanted entries and sets the
// start offset, and next() walks the records from there. A connection is known by its position in
// connections_, which is also the index into wanted_, the value stored in index_ and the number
// put in a queued message.
class McapBag final : public BagReader {
 public:
  explicit McapBag(const fs::path& path) : what_(path.string()), in_(path, std::ios::binary) {
    if (!in_) throw BagReadError(what_ + ": cannot open");
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
    // The smallest accepted file has 8 + 29 + 8 = 45 bytes. The size is tested first because the
    // offsets subtracted from it are unsigned and would wrap on a shorter file.
    if (size_ < 2 * kMagic.size() + kFooterBytes || read_at(0, kMagic.size()) != kMagic ||
        read_at(size_ - kMagic.size(), kMagic.size()) != kMagic)
      throw BagReadError(what_ + ": not an MCAP file (magic missing or truncated)");
    // In a file of 1000 bytes the footer starts at 1000 - 8 - 29 = 963.
    end_ = size_ - kMagic.size() - kFooterBytes;
    const std::string footer = read_at(end_, kFooterBytes);
    ByteReader f(footer, what_);
    // The length field counts the content alone: 29 - 9 = 20 bytes.
    if (f.u8() != kFooter || f.u64() != kFooterBytes - 9) throw BagReadError(what_ + ": MCAP footer missing");
    const std::uint64_t summary_start = f.u64();
    if (summary_start != 0) {
      if (summary_start < kMagic.size() || summary_start > end_)
        throw BagReadError(what_ + ": summary offset outside the file");
      // The callback does nothing because handle() has already stored the schemas and channels,
      // which are all this pass is for.
      walk(summary_start, end_, false, [](std::uint8_t, ByteReader&) { return true; });
    } else {
      // Chunks are unpacked here, since without a summary the channels may be found only inside
      // them.
      walk(kMagic.size(), end_, true, [](std::uint8_t, ByteReader&) { return true; });
    }
    // The map is ordered by channel id, so channels 3 and 7 become connections 0 and 1 wherever
    // they stand in the file.
    for (const auto& [id, channel] : channels_) {
      index_[id] = connections_.size();
      // A channel whose schema was not found is kept, with an empty type name.
      const auto schema = schemas_.find(channel.schema_id);
      connections_.push_back({channel.topic, schema == schemas_.end() ? "" : schema->second, channel.encoding});
    }
  }

  const std::vector<Connection>& connections() const override { return connections_; }

  void select(const MessageFilter& filter) override {
    wanted_.assign(connections_.size(), false);
    for (std::size_t i = 0; i < connections_.size(); ++i) wanted_[i] = filter.matches(connections_[i]);
    // Zero, the initial value, makes next() report the end, so select() has to run before any
    // message is delivered.
    next_offset_ = kMagic.size();
  }

  bool next(BagMessage& out) override {
    // One step may queue nothing (a schema, or a chunk without wanted messages) or many messages,
    // hence the loop until something is pending or the data ends.
    while (true) {
      if (pending_ < queue_.size()) {
        out = std::move(queue_[pending_++]);
        return true;
      }
      queue_.clear();
      pending_ = 0;
      // Offset 0 is also what step() returns at the end of the data section, so later calls keep
      // returning false.
      if (next_offset_ == 0 || next_offset_ >= end_) return false;
      next_offset_ = step(next_offset_);
    }
  }

 private:
  struct Channel {
    std::uint16_t schema_id = 0;
    std::string topic;
    std::string encoding;
  };

  std::string read_at(std::uint64_t offset, std::uint64_t n) {
    std::string buf(static_cast<std::size_t>(n), '\0');
    // A short read leaves the stream's fail bit set, and seekg would then do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(buf.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(in_.gcount()) != n) throw BagReadError(what_ + ": read failed");
    return buf;
  }

  // Reads the record at `offset` (below `limit`) and hands its content to
  // `on_record`, a chunk's inner records too; returns the next offset, or 0
  // after the data section's end.
  template <class F>
  std::uint64_t record_at(std::uint64_t offset, std::uint64_t limit, bool chunks, F&& on_record) {
    if (limit - offset < 9) throw BagReadError(what_ + ": truncated record at " + std::to_string(offset));
    const std::string head = read_at(offset, 9);
    ByteReader h(head, what_);
    const std::uint8_t op = h.u8();
    const std::uint64_t length = h.u64();
    // Written as a subtraction because offset + 9 + length could wrap around for a huge length;
    // the check above keeps limit - offset - 9 from going below zero.
    if (length > limit - offset - 9)
      throw BagReadError(what_ + ": record at " + std::to_string(offset) + " runs past the end");
    if (op == kDataEnd || op == kFooter) return 0;
    if (length > kMaxChunkBytes) throw BagReadError(what_ + ": record of " + std::to_string(length) + " bytes");
    const std::string content = read_at(offset + 9, length);
    ByteReader r(content, what_);
    // With `chunks` false a chunk is passed on like any other record, without decompressing it.
    if (op == kChunk && chunks) {
      r.u64();  // start time
      r.u64();  // end time
      const std::uint64_t declared = r.u64();
      const std::uint32_t crc = r.u32();
      const std::string compression = mcap_string(r);
      const std::string_view records = r.take(r.u64());
      const std::string inner = decompress(compression, records, declared, what_);
      // A stored CRC of 0 means that none was recorded. The sum covers the decompressed bytes, so
      // it can only be checked at this point.
      if (crc != 0 && crc32(0L, reinterpret_cast<const Bytef*>(inner.data()), static_cast<uInt>(inner.size())) != crc)
        throw BagReadError(what_ + ": chunk CRC mismatch");
      ByteReader c(inner, what_);
      while (c.remaining() > 0) {
        const std::uint8_t inner_op = c.u8();
        // Each inner record gets a reader over its own bytes, so fields left unread do not shift
        // the next record. A chunk inside a chunk is not unpacked: it goes to handle() as an
        // ordinary record.
        ByteReader inner_record(c.take(c.u64()), what_);
        handle(inner_op, inner_record, on_record);
      }
    } else {
      handle(op, r, on_record);
    }
    // A record at offset 8 with 20 bytes of content puts the next one at 8 + 9 + 20 = 37.
    return offset + 9 + length;
  }

  // Runs for both the first pass and the message pass, so schemas and channels may be met twice. A
  // repeated schema id takes the later name, while emplace keeps the first channel of an id;
  // connections_ was built in the constructor and is not changed by either.
  template <class F>
  void handle(std::uint8_t op, ByteReader& r, F&& on_record) {
    if (op == kSchema) {
      const std::uint16_t id = r.u16();
      schemas_[id] = mcap_string(r);
    } else if (op == kChannel) {
      const std::uint16_t id = r.u16();
      Channel ch;
      ch.schema_id = r.u16();
      ch.topic = mcap_string(r);
      ch.encoding = mcap_string(r);
      channels_.emplace(id, std::move(ch));
    } else {
      on_record(op, r);
    }
  }

  template <class F>
  void walk(std::uint64_t from, std::uint64_t to, bool chunks, F&& on_record) {
    for (std::uint64_t at = from; at != 0 && at < to;) at = record_at(at, to, chunks, on_record);
  }

  std::uint64_t step(std::uint64_t offset) {
    return record_at(offset, end_, true, [this](std::uint8_t op, ByteReader& r) {
      if (op != kMessage) return;
      const std::uint16_t channel = r.u16();
      r.u32();  // sequence
      const std::uint64_t log_time = r.u64();
      r.u64();  // publish time
      const auto it = index_.find(channel);
      // index_ is filled once by the constructor, so a channel first met while reading messages
      // has no entry and ends the read here.
      if (it == index_.end())
        throw BagReadError(what_ + ": message on unknown channel " + std::to_string(channel));
      if (!wanted_[it->second]) return;
      // What remains after the four header fields is the payload. It is copied because the buffer
      // under the reader is gone once record_at() returns.
      queue_.push_back({it->second, static_cast<std::int64_t>(log_time), std::string(r.take(r.remaining()))});
    });
  }

  std::string what_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint64_t end_ = 0;  // where the footer starts
  std::map<std::uint16_t, std::string> schemas_;
  std::map<std::uint16_t, Channel> channels_;
  std::map<std::uint16_t, std::size_t> index_;
  std::vector<Connection> connections_;
  std::vector<bool> wanted_;
  std::uint64_t next_offset_ = 0;
  // Wanted messages of the record last read, in file order and not sorted by time; pending_ is the
  // next one to hand out.
  std::vector<BagMessage> queue_;
  std::size_t pending_ = 0;
};

}  // namespace

std::unique_ptr<BagReader> open_mcap_bag(const fs::path& path) { return std::make_unique<McapBag>(path); }

}  // namespace kinemora::rosbag::detail
