#pragma once
// The restricted, deterministic CBOR profile of every kit-file map:
// definite lengths, shortest heads, shortest exact floats, unsigned map keys in
// strictly ascending order, no tags, only false/true as simple values, at most
// four nested containers. The reader accepts nothing else, so whatever it
// accepts re-encodes to exactly the same bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/Bytes.h"
#include "format/Result.h"

namespace kv6::fmt {

// One map entry: a key and the complete canonical encoding of its value.
struct CborMapEntry {
    std::uint64_t key = 0;
    Bytes bytes;

    friend bool operator==(const CborMapEntry&, const CborMapEntry&) = default;
};
using KeptKeys = std::vector<CborMapEntry>;

struct CborFrame {
    enum class Kind : std::uint8_t { Array, Map };
    Kind kind = Kind::Array;
    std::uint64_t remaining = 0;
    bool expectKey = false;
    bool hasLastKey = false;
    std::uint64_t lastKey = 0;
};

inline constexpr std::size_t kCborMaxDepth = 4;

// Builds one top-level item. Nothing is checked: keys in order, counts that
// match the heads and keys where a map expects them are the caller's duty.
class CborWriter {
public:
    void writeHead(std::uint8_t major, std::uint64_t argument);
    void writeUnsigned(std::uint64_t value);
    void writeBytes(ByteView bytes);
    void writeText(std::string_view text);
    void writeBool(bool value);
    void writeFloat(double value);
    void beginArray(std::uint64_t count);
    void beginMap(std::uint64_t count);
    void writeRaw(ByteView item);

    const Bytes& bytes() const& { return out_; }
    Bytes takeBytes() { return std::move(out_); }
    bool complete() const { return complete_; }

private:
    void completeItem();

    Bytes out_;
    std::vector<CborFrame> frames_;
    bool complete_ = false;
};

// Reads one canonical item front to back. Views point into the input, which
// must outlive the reader and every view it returns.
class CborReader {
public:
    explicit CborReader(ByteView input) : input_(input) {}

    Result<std::uint64_t> readUnsigned();
    Result<bool> readBool();
    Result<double> readFloat();
    Result<ByteView> readBytes();
    Result<std::string_view> readText();
    Result<std::uint64_t> enterArray();
    Result<std::uint64_t> enterMap();
    // A key, or nothing once the map's pairs are all read (the map is then closed).
    Result<std::optional<std::uint64_t>> nextMapKey();
    // The complete, validated encoding of the next item.
    Result<ByteView> readRawItem();
    Result<Unit> finish();

    std::uint64_t position() const { return pos_; }
    std::size_t openContainers() const { return depth_; }

private:
    struct Head {
        std::uint8_t major;
        std::uint64_t argument;
    };
    Result<Head> readHead();
    Result<Unit> checkItem(std::size_t depth);
    bool keyDue() const;
    void completeItem();
    void push(const CborFrame& f) { frames_[depth_++] = f; }

    ByteView input_;
    std::uint64_t pos_ = 0;
    std::array<CborFrame, kCborMaxDepth> frames_{};
    std::size_t depth_ = 0;
    std::uint8_t lastInfo_ = 0;
};

// The map of the entries, sorted by key (equal keys keep no defined order).
Bytes encodeSortedMap(std::vector<CborMapEntry> entries);

// Item readers and writers shared by the metadata codecs.
Result<std::string> readTextField(CborReader& reader);
Result<std::vector<std::string>> readTextArray(CborReader& reader);
Result<Hash16> readHash16(CborReader& reader, std::string_view label);
Result<CborMapEntry> keepUnknownKey(CborReader& reader, std::uint64_t key);

Bytes encodeUintItem(std::uint64_t value);
Bytes encodeTextItem(std::string_view text);
Bytes encodeTextArray(const std::vector<std::string>& texts);
Bytes encodeFloatItem(double value);
Bytes encodeBoolItem(bool value);
Bytes encodeBytesItem(const std::uint8_t* bytes, std::size_t length);
inline Bytes encodeBytesItem(ByteView bytes) { return encodeBytesItem(bytes.data(), bytes.size()); }

// Inserts or replaces a kept key at its place in key order.
void putKeptKey(KeptKeys& kept, CborMapEntry entry);

// Float helpers of the canonical form, exposed for tests.
bool singleFitsHalf(std::uint32_t singleBits);

}  // namespace kv6::fmt
