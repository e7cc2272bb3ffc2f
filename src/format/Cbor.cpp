/*
 * Writes and reads a strict subset of CBOR: unsigned map keys in ascending order, definite
 * lengths, the shortest form for lengths and floats, and no tags. Writer and reader each keep a
 * stack of open containers, and completeItem counts a finished value against the innermost one,
 * closing containers as they fill. The writer relies on its caller for key order and item counts,
 * while the reader checks what it is given and returns an error. The helpers at the end build
 * single items and carry unknown map entries through as raw bytes.
 */
#include "format/Cbor.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace kv6::fmt {

namespace {

constexpr std::uint8_t kMajorUnsigned = 0;
constexpr std::uint8_t kMajorBytes = 2;
constexpr std::uint8_t kMajorText = 3;
constexpr std::uint8_t kMajorArray = 4;
constexpr std::uint8_t kMajorMap = 5;
constexpr std::uint8_t kMajorTag = 6;
constexpr std::uint8_t kMajorSimple = 7;

// The one NaN the reader accepts and the writer emits.
constexpr std::uint16_t kHalfNaN = 0x7E00;

Error cborError(ErrorCode code, const char* message) { return Error(code, message); }
Error truncated() { return cborError(ErrorCode::CborNonCanonical, "truncated CBOR item"); }
Error keyExpected() { return cborError(ErrorCode::CborType, "map key expected (use nextMapKey)"); }
Error depthExceeded() { return cborError(ErrorCode::CborDepth, "container nesting exceeds depth 4"); }
Error nonCanonicalNaN() { return cborError(ErrorCode::CborNonCanonical, "non-canonical NaN (must be f9 7e00)"); }

// hasLast keeps a first key of 0 from being taken for a duplicate of the initial last. After key
// 3, another 3 is a duplicate and 2 is out of order.
Result<Unit> checkKeyOrder(bool hasLast, std::uint64_t last, std::uint64_t key) {
    if (hasLast) {
        if (key == last) return cborError(ErrorCode::CborDuplicateKey, "duplicate map key");
        if (key < last) return cborError(ErrorCode::CborNonCanonical, "map keys not in ascending order");
    }
    return Unit{};
}

// Exponent 0 holds subnormals, mantissa x 2^-24. Otherwise the hidden bit adds 1024: 0x3C00 has
// exponent 15 and gives 1024 x 2^-10 = 1.
double halfToDouble(std::uint16_t h) {
    const bool negative = (h & 0x8000) != 0;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0)
        v = std::ldexp(double(mantissa), -24);
    else if (exponent == 31)
        v = mantissa == 0 ? HUGE_VAL : std::nan("");
    else
        v = std::ldexp(double(mantissa + 1024), exponent - 25);
    return negative ? -v : v;
}

std::uint16_t singleToHalf(std::uint32_t bits) {
    const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000);
    const std::uint32_t e = (bits >> 23) & 0xFF;
    const std::uint32_t f = bits & 0x7FFFFF;
    if (e == 0) return sign;                   // ±0 (single subnormals never reach here)
    if (e == 0xFF) return sign | 0x7C00;       // ±infinity
    if (e >= 113) return std::uint16_t(sign | ((e - 112) << 10) | (f >> 13));
    // Half subnormals have no hidden bit, so it is put back and shifted into the mantissa: e = 103
    // with f = 0 gives 1, the value 2^-24.
    return std::uint16_t(sign | ((f | 0x800000) >> (126 - e)));
}

// True when the double converts to binary32 and back without change.
bool doubleFitsSingle(double x) {
    if (std::isinf(x)) return true;
    // Must come before the cast, which is undefined for a finite double out of float's range. The
    // negated form also turns NaN away.
    if (!(std::fabs(x) <= double(FLT_MAX))) return false;
    const float f = static_cast<float>(x);
    // Comparing bits rather than values keeps the sign of zero in the test. 0.5 passes, 0.1 does
    // not.
    return std::bit_cast<std::uint64_t>(static_cast<double>(f)) == std::bit_cast<std::uint64_t>(x);
}

// info gives the width (25 half, 26 single, otherwise double) and bits holds the raw value
// right-aligned. A value that a narrower width could hold exactly is refused, so each number has
// one encoding: 1.5 sent as a single is an error.
Result<double> decodeFloatBits(std::uint8_t info, std::uint64_t bits) {
    if (info == 25) {
        const auto h = std::uint16_t(bits);
        if (h == kHalfNaN) return std::nan("");
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) return nonCanonicalNaN();
        return halfToDouble(h);
    }
    if (info == 26) {
        const auto s = std::uint32_t(bits);
        const float f = std::bit_cast<float>(s);
        if (std::isnan(f)) return nonCanonicalNaN();
        if (singleFitsHalf(s))
            return cborError(ErrorCode::CborNonCanonical, "float not in shortest form (fits half)");
        return double(f);
    }
    const double d = std::bit_cast<double>(bits);
    if (std::isnan(d)) return nonCanonicalNaN();
    if (doubleFitsSingle(d))
        return cborError(ErrorCode::CborNonCanonical, "float not in shortest form (fits single)");
    return d;
}

}  // namespace

bool singleFitsHalf(std::uint32_t bits) {
    const std::uint32_t e = (bits >> 23) & 0xFF;
    const std::uint32_t f = bits & 0x7FFFFF;
    if (e == 0 && f == 0) return true;
    if (e == 0xFF && f == 0) return true;
    // These exponents map to 1 to 30 in a half, which keeps 10 of the 23 mantissa bits, so the low
    // 13 must be zero.
    if (e >= 113 && e <= 142) return (f & 0x1FFF) == 0;
    // The range of half subnormals: the smaller the exponent, the more low bits must be zero, from
    // 14 at e = 112 to 23 at e = 103.
    if (e >= 103 && e <= 112) {
        const std::uint32_t significand = f | 0x800000;
        const std::uint32_t lowMask = (std::uint32_t(1) << (126 - e)) - 1;
        return (significand & lowMask) == 0;
    }
    return false;
}

// ---------------------------------------------------------------- writer

void CborWriter::writeHead(std::uint8_t major, std::uint64_t argument) {
    const std::uint8_t top = std::uint8_t(major << 5);
    // Small arguments sit in the initial byte itself; others take the narrowest width that holds
    // them, as the reader insists. An unsigned 500 becomes 19 01 F4.
    if (argument < 24) {
        out_.push_back(std::uint8_t(top | argument));
        return;
    }
    int width;
    if (argument <= 0xFF) {
        out_.push_back(top | 24);
        width = 1;
    } else if (argument <= 0xFFFF) {
        out_.push_back(top | 25);
        width = 2;
    } else if (argument <= 0xFFFFFFFFull) {
        out_.push_back(top | 26);
        width = 4;
    } else {
        out_.push_back(top | 27);
        width = 8;
    }
    // Most significant byte first, as CBOR requires.
    for (int i = width - 1; i >= 0; --i) out_.push_back(std::uint8_t(argument >> (8 * i)));
}

void CborWriter::completeItem() {
    // Finishing the last item of a container also finishes that container as an item of its
    // parent, so the loop climbs until one still has room. For a map, remaining counts pairs, and
    // only the value counts a pair off.
    while (!frames_.empty()) {
        CborFrame& f = frames_.back();
        const std::uint64_t was = f.remaining;
        --f.remaining;
        if (f.kind == CborFrame::Kind::Map) f.expectKey = true;
        if (was != 1) return;
        frames_.pop_back();
    }
    complete_ = true;
}

void CborWriter::writeUnsigned(std::uint64_t value) {
    writeHead(kMajorUnsigned, value);
    // In a map whose key is due, the number is the key: the pair stays open and nothing is
    // counted. So after beginMap(1), writing 3 and then 7 gives key 3 with value 7 and closes the
    // map. The other write methods don't look at expectKey, so the key must be written first.
    if (!frames_.empty() && frames_.back().kind == CborFrame::Kind::Map && frames_.back().expectKey) {
        CborFrame& f = frames_.back();
        f.lastKey = value;
        f.hasLastKey = true;
        f.expectKey = false;
        return;
    }
    completeItem();
}

void CborWriter::writeBytes(ByteView bytes) {
    writeHead(kMajorBytes, bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    completeItem();
}

void CborWriter::writeText(std::string_view text) {
    writeHead(kMajorText, text.size());
    out_.insert(out_.end(), text.begin(), text.end());
    completeItem();
}

void CborWriter::writeBool(bool value) {
    // Major type 7 with the values 21 for true and 20 for false.
    out_.push_back(value ? 0xF5 : 0xF4);
    completeItem();
}

void CborWriter::writeFloat(double x) {
    auto put = [this](std::uint8_t initial, std::uint64_t bits, int width) {
        out_.push_back(initial);
        for (int i = width - 1; i >= 0; --i) out_.push_back(std::uint8_t(bits >> (8 * i)));
    };
    // NaN is handled first because doubleFitsSingle refuses it, which would send it to the 8-byte
    // form. Every NaN payload becomes the same three bytes. Of the rest, 1.5 takes a half,
    // 100000.0 a single and 0.1 a double.
    if (std::isnan(x)) {
        put(0xF9, kHalfNaN, 2);
    } else if (doubleFitsSingle(x)) {
        const std::uint32_t s = std::bit_cast<std::uint32_t>(static_cast<float>(x));
        if (singleFitsHalf(s))
            put(0xF9, singleToHalf(s), 2);
        else
            put(0xFA, s, 4);
    } else {
        put(0xFB, std::bit_cast<std::uint64_t>(x), 8);
    }
    completeItem();
}

void CborWriter::beginArray(std::uint64_t count) {
    writeHead(kMajorArray, count);
    // An empty array gets no frame, since no later item would come to close it; it counts at once
    // as an item of its parent.
    if (count == 0) {
        completeItem();
        return;
    }
    frames_.push_back(CborFrame{CborFrame::Kind::Array, count, false, false, 0});
}

void CborWriter::beginMap(std::uint64_t count) {
    writeHead(kMajorMap, count);
    if (count == 0) {
        completeItem();
        return;
    }
    // The frame starts with a key due. Exactly count pairs must follow, or the enclosing
    // containers are closed at the wrong place.
    frames_.push_back(CborFrame{CborFrame::Kind::Map, count, true, false, 0});
}

// The bytes must be exactly one encoded item. They are not parsed, and count as one value whatever
// they contain.
void CborWriter::writeRaw(ByteView item) {
    out_.insert(out_.end(), item.begin(), item.end());
    completeItem();
}

// The writer emits keys in the order given, so they are sorted here. Keys must be unique: equal
// ones are both written, and the reader refuses duplicates. Each entry's bytes must be one
// complete item.
Bytes encodeSortedMap(std::vector<CborMapEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CborMapEntry& a, const CborMapEntry& b) { return a.key < b.key; });
    CborWriter w;
    w.beginMap(entries.size());
    for (const auto& e : entries) {
        w.writeUnsigned(e.key);
        w.writeRaw(e.bytes);
    }
    return w.takeBytes();
}

// ---------------------------------------------------------------- reader

bool CborReader::keyDue() const {
    // Stays true after a map's last pair too, so value reads are refused until nextMapKey has
    // closed the map.
    return depth_ > 0 && frames_[depth_ - 1].kind == CborFrame::Kind::Map && frames_[depth_ - 1].expectKey;
}

// Decodes an item's initial byte and argument, the latter being a value, a length, a count or a
// float's raw bits. lastInfo_ is set only on success; readBool, readFloat and checkItem need it to
// tell major type 7 items apart. pos_ is not moved back on an error.
Result<CborReader::Head> CborReader::readHead() {
    const std::uint64_t size = input_.size();
    if (pos_ >= size) return truncated();
    const std::uint8_t initial = input_[pos_++];
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1F;
    if (major == kMajorTag)
        return cborError(ErrorCode::CborTag,
                         "CBOR tag encountered \xE2\x80\x94 the restricted profile's tag allowlist is empty");
    if (info >= 28 && info <= 30) return cborError(ErrorCode::CborType, "reserved CBOR additional-info value");
    if (info == 31) return cborError(ErrorCode::CborNonCanonical, "indefinite-length item (definite-length only)");
    std::uint64_t argument = 0;
    if (info == 24) {
        if (major == kMajorSimple)
            return cborError(ErrorCode::CborType, "extended simple value (profile allows false/true only)");
        if (pos_ >= size) return truncated();
        argument = input_[pos_++];
    } else if (info >= 25) {
        const int width = info == 25 ? 2 : info == 26 ? 4 : 8;
        // Comparing with what is left, rather than adding to pos_, cannot overflow.
        if (size - pos_ < std::uint64_t(width)) return truncated();
        for (int i = 0; i < width; ++i) argument = (argument << 8) | input_[pos_++];
    } else {
        if (major == kMajorSimple && info != 20 && info != 21)
            return cborError(ErrorCode::CborType, "unsupported simple value (profile allows false/true only)");
        argument = info;
    }
    // Major type 7 is exempt because its argument may be float bits, where small numbers are
    // normal. For the rest, 18 17 is refused because 23 fits the initial byte, while 18 18 is the
    // right form of 24.
    if (major != kMajorSimple) {
        const bool shortest = info < 24 || (info == 24 && argument >= 24) || (info == 25 && argument >= 256) ||
                              (info == 26 && argument >= 65536) || (info == 27 && argument >= 0x100000000ull);
        if (!shortest) return cborError(ErrorCode::CborNonCanonical, "integer/length not in shortest form");
    }
    lastInfo_ = info;
    return Head{major, argument};
}

void CborReader::completeItem() {
    while (depth_ > 0) {
        CborFrame& f = frames_[depth_ - 1];
        const std::uint64_t was = f.remaining;
        --f.remaining;
        // Unlike the writer, the reader leaves a full map open: nextMapKey closes it when it
        // reports the end. Arrays close with their last element.
        if (f.kind == CborFrame::Kind::Map) {
            f.expectKey = true;
            return;
        }
        if (was != 1) return;
        --depth_;
    }
}

Result<std::optional<std::uint64_t>> CborReader::nextMapKey() {
    if (depth_ == 0 || frames_[depth_ - 1].kind != CborFrame::Kind::Map)
        return cborError(ErrorCode::CborType, "nextMapKey outside a map");
    CborFrame& f = frames_[depth_ - 1];
    if (!f.expectKey) return cborError(ErrorCode::CborType, "map value expected, not a key");
    // The map's end: it is popped first, so that completeItem counts it in its parent. Callers
    // must go on calling until they get the empty optional. A map with one pair needs two calls.
    if (f.remaining == 0) {
        --depth_;
        completeItem();
        return std::optional<std::uint64_t>{};
    }
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorUnsigned) return cborError(ErrorCode::CborType, "map keys must be unsigned integers");
    const std::uint64_t key = head->argument;
    auto order = checkKeyOrder(f.hasLastKey, f.lastKey, key);
    if (!order) return std::move(order).error();
    f.lastKey = key;
    f.hasLastKey = true;
    f.expectKey = false;
    return std::optional<std::uint64_t>(key);
}

Result<std::uint64_t> CborReader::enterArray() {
    if (keyDue()) return keyExpected();
    // Tested before the head is read, so at the limit even an empty array is refused.
    if (depth_ >= kCborMaxDepth) return depthExceeded();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorArray) return cborError(ErrorCode::CborType, "expected array");
    // The caller must read exactly the returned number of elements; the last one closes the array.
    // An empty one is complete at once.
    if (head->argument > 0)
        push(CborFrame{CborFrame::Kind::Array, head->argument, false, false, 0});
    else
        completeItem();
    return head->argument;
}

Result<std::uint64_t> CborReader::enterMap() {
    if (keyDue()) return keyExpected();
    if (depth_ >= kCborMaxDepth) return depthExceeded();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorMap) return cborError(ErrorCode::CborType, "expected map");
    // An empty map is pushed as well, and the first nextMapKey call closes it.
    push(CborFrame{CborFrame::Kind::Map, head->argument, true, false, 0});
    return head->argument;
}

// A wrong type is noticed only after the head has been consumed, so a failed read can't be retried
// as another type.
Result<std::uint64_t> CborReader::readUnsigned() {
    if (keyDue()) return keyExpected();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorUnsigned) return cborError(ErrorCode::CborType, "expected unsigned integer");
    completeItem();
    return head->argument;
}

Result<bool> CborReader::readBool() {
    if (keyDue()) return keyExpected();
    auto head = readHead();
    if (!head) return std::move(head).error();
    // Booleans and floats share major type 7, so the info value decides: 20 and 21 here, 25 to 27
    // in readFloat.
    if (head->major != kMajorSimple || lastInfo_ < 20 || lastInfo_ > 21)
        return cborError(ErrorCode::CborType, "expected boolean");
    completeItem();
    return lastInfo_ == 21;
}

Result<double> CborReader::readFloat() {
    if (keyDue()) return keyExpected();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorSimple || lastInfo_ < 25 || lastInfo_ > 27)
        return cborError(ErrorCode::CborType, "expected float");
    auto value = decodeFloatBits(lastInfo_, head->argument);
    if (!value) return value;
    completeItem();
    return value;
}

Result<ByteView> CborReader::readBytes() {
    if (keyDue()) return keyExpected();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorBytes) return cborError(ErrorCode::CborType, "expected byte string");
    // Testing against the bytes left keeps a huge claimed length from wrapping pos_.
    if (input_.size() - pos_ < head->argument) return truncated();
    const ByteView view = input_.subspan(pos_, head->argument);
    pos_ += head->argument;
    completeItem();
    return view;
}

Result<std::string_view> CborReader::readText() {
    if (keyDue()) return keyExpected();
    auto head = readHead();
    if (!head) return std::move(head).error();
    if (head->major != kMajorText) return cborError(ErrorCode::CborType, "expected text string");
    if (input_.size() - pos_ < head->argument) return truncated();
    // The view points into the input, so a caller that outlives the input must copy it, as
    // readTextField does.
    const std::string_view view(reinterpret_cast<const char*>(input_.data() + pos_), head->argument);
    pos_ += head->argument;
    completeItem();
    return view;
}

// Validates one item with all it contains and leaves pos_ just after it, without touching the
// frame stack. depth is the number of containers already around the item; the limit on it also
// bounds the recursion.
Result<Unit> CborReader::checkItem(std::size_t depth) {
    auto head = readHead();
    if (!head) return std::move(head).error();
    switch (head->major) {
        // Both signs pass, so a negative integer can be kept raw although readUnsigned refuses it.
        case 0:
        case 1:
            return Unit{};
        case kMajorBytes:
        case kMajorText:
            if (input_.size() - pos_ < head->argument) return truncated();
            pos_ += head->argument;
            return Unit{};
        case kMajorArray:
            if (depth > 3) return depthExceeded();
            // A huge claimed count ends early: each element needs at least one byte, so the input
            // runs out and the read fails.
            for (std::uint64_t i = 0; i < head->argument; ++i) {
                auto r = checkItem(depth + 1);
                if (!r) return r;
            }
            return Unit{};
        case kMajorMap: {
            if (depth >= 4) return depthExceeded();
            bool hasLast = false;
            std::uint64_t last = 0;
            for (std::uint64_t i = 0; i < head->argument; ++i) {
                auto key = readHead();
                if (!key) return std::move(key).error();
                if (key->major != kMajorUnsigned)
                    return cborError(ErrorCode::CborType, "map keys must be unsigned integers");
                auto order = checkKeyOrder(hasLast, last, key->argument);
                if (!order) return order;
                hasLast = true;
                last = key->argument;
                auto r = checkItem(depth + 1);
                if (!r) return r;
            }
            return Unit{};
        }
        default: {  // simple values and floats; the head decoder admitted only these
            // No other head has been read since this item's, so lastInfo_ still belongs to it.
            // Decoding serves only to refuse floats that are not canonical.
            if (lastInfo_ >= 25) {
                auto f = decodeFloatBits(lastInfo_, head->argument);
                if (!f) return std::move(f).error();
            }
            return Unit{};
        }
    }
}

Result<ByteView> CborReader::readRawItem() {
    if (keyDue()) return keyExpected();
    const std::uint64_t start = pos_;
    // Passing depth_ makes the nesting limit count the open containers too: inside two of them,
    // the raw item may nest two more. It counts as one value only once it has been checked.
    auto r = checkItem(depth_);
    if (!r) return std::move(r).error();
    completeItem();
    return input_.subspan(start, pos_ - start);
}

Result<Unit> CborReader::finish() {
    // A map whose end was never fetched with nextMapKey is still open here, even if all its pairs
    // were read.
    if (depth_ > 0) return cborError(ErrorCode::CborNonCanonical, "unterminated container");
    if (pos_ != input_.size()) return cborError(ErrorCode::CborNonCanonical, "trailing bytes after CBOR value");
    return Unit{};
}

// ---------------------------------------------------------------- item helpers

Result<std::string> readTextField(CborReader& reader) {
    auto t = reader.readText();
    if (!t) return std::move(t).error();
    return std::string(*t);
}

Result<std::vector<std::string>> readTextArray(CborReader& reader) {
    auto n = reader.enterArray();
    if (!n) return std::move(n).error();
    // Grows as items arrive; the claimed count is not used to reserve memory, as the input may not
    // hold that many.
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto t = reader.readText();
        if (!t) return std::move(t).error();
        out.emplace_back(*t);
    }
    return out;
}

Result<Hash16> readHash16(CborReader& reader, std::string_view label) {
    auto b = reader.readBytes();
    if (!b) return std::move(b).error();
    // Must come before the copy, since the target array has a fixed 16 bytes. The label names the
    // field in the message.
    if (b->size() != 16)
        return Error(ErrorCode::ModelInvalid,
                     std::string(label) + " must be 16 bytes (got " + std::to_string(b->size()) + ")");
    Hash16 h;
    std::copy(b->begin(), b->end(), h.begin());
    return h;
}

// Call right after nextMapKey has returned key, while its value is due. The bytes are copied, so
// the entry outlives the input and can go back out through encodeSortedMap.
Result<CborMapEntry> keepUnknownKey(CborReader& reader, std::uint64_t key) {
    auto raw = reader.readRawItem();
    if (!raw) return std::move(raw).error();
    return CborMapEntry{key, Bytes(raw->begin(), raw->end())};
}

// With no container open, the writer takes the number as a value, not a key. The result can serve
// as the bytes of a CborMapEntry, as with the encoders below.
Bytes encodeUintItem(std::uint64_t value) {
    CborWriter w;
    w.writeUnsigned(value);
    return w.takeBytes();
}

Bytes encodeTextItem(std::string_view text) {
    CborWriter w;
    w.writeText(text);
    return w.takeBytes();
}

// An empty list gives the single byte 80.
Bytes encodeTextArray(const std::vector<std::string>& texts) {
    CborWriter w;
    w.beginArray(texts.size());
    for (const auto& t : texts) w.writeText(t);
    return w.takeBytes();
}

Bytes encodeFloatItem(double value) {
    CborWriter w;
    w.writeFloat(value);
    return w.takeBytes();
}

Bytes encodeBoolItem(bool value) {
    CborWriter w;
    w.writeBool(value);
    return w.takeBytes();
}

Bytes encodeBytesItem(const std::uint8_t* bytes, std::size_t length) {
    CborWriter w;
    w.writeBytes(ByteView(bytes, length));
    return w.takeBytes();
}

// kept must be sorted by key, and stays so with one entry per key. With keys 2 and 5, putting 4
// inserts it between them, while putting 5 replaces the old bytes.
void putKeptKey(KeptKeys& kept, CborMapEntry entry) {
    auto it = std::lower_bound(kept.begin(), kept.end(), entry.key,
                               [](const CborMapEntry& e, std::uint64_t k) { return e.key < k; });
    if (it != kept.end() && it->key == entry.key)
        it->bytes = std::move(entry.bytes);
    else
        kept.insert(it, std::move(entry));
}

}  // namespace kv6::fmt
