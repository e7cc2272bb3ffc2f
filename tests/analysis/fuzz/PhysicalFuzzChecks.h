#pragma once
// Properties shared by the fingerprint-record fuzz targets and their corpus replay test.
// Each check returns false when a property breaks; refusing bad input is fine.
#include "analysis/physical/FingerprintTable.h"
#include "analysis/physical/Kvpf.h"
#include "runtime/Checksums.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv6::physical::fuzz {

// Mutated inputs almost never keep a valid CRC, which would stop them at the head. The
// checks therefore write the body's CRC-32 into the head of every record whose stored size
// fits, so mutations reach the body; a zero first CRC byte keeps the input's own CRC, so
// mismatches are still explored.
inline void refreshKvpfCrc(std::uint8_t* record, std::size_t size)
{
    if (size < kKvpfHeadBytes || record[12] == 0)
        return;
    std::uint32_t total = 0;
    std::memcpy(&total, record + 8, 4);
    if (total != size)
        return;
    const std::uint32_t crc = fmt::crc32Ieee(record + kKvpfHeadBytes, size - kKvpfHeadBytes);
    std::memcpy(record + 12, &crc, 4);
}

inline bool isRecordError(const std::exception& e)
{
    const std::string text = e.what();
    return text.size() == 5 && text.rfind("E82", 0) == 0;
}

// One KVPF record: a refusal is "E82xx"; an accepted record encodes again and settles (the
// second encoding gives the bytes of the first). Limit: the record is at most 61440 bytes,
// the parsed form a fixed 57 doubles plus at most three layers.
inline bool checkKvpfInput(const std::uint8_t* raw, std::size_t size)
{
    std::vector<std::uint8_t> bytes(raw, raw + size);
    refreshKvpfCrc(bytes.data(), bytes.size());
    auto fp = std::make_unique<Cd6>();
    try {
        parseKvpf(*fp, bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        return isRecordError(e);
    }
    try {
        const std::vector<std::uint8_t> once = encodeKvpf(*fp);
        auto again = std::make_unique<Cd6>();
        parseKvpf(*again, once.data(), once.size());
        return encodeKvpf(*again) == once;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The table's entry heads carry no CRC of their own, only their records do: refresh those
// of the records an entry points at.
inline void refreshTableCrcs(std::vector<std::uint8_t>& b)
{
    if (b.size() < kTableHeadBytes)
        return;
    std::size_t at = kTableHeadBytes;
    while (at + kTableEntryHeadBytes <= b.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, b.data() + at + 12, 4);
        at += kTableEntryHeadBytes;
        if (length > b.size() - at)
            break;
        refreshKvpfCrc(b.data() + at, length);
        at += length;
    }
}

// A KVAM table: a refusal carries one of the parser's codes; an accepted table, written
// again from its entries and their records, parses and settles. Limit: 16 MiB, 1024
// entries.
inline bool checkFingerprintTableInput(const std::uint8_t* raw, std::size_t size)
{
    std::vector<std::uint8_t> bytes(raw, raw + size);
    refreshTableCrcs(bytes);
    auto parsed = parseFingerprintTable(bytes.data(), bytes.size());
    if (!parsed)
        return parsed.message().rfind("E82", 0) == 0;
    auto rebuild = [](const std::vector<FingerprintTableEntry>& entries, const std::uint8_t* table) {
        std::vector<ArticulationFingerprint> out;
        for (const auto& e : entries) {
            ArticulationFingerprint a;
            a.articulation = e.articulation;
            a.status = e.status;
            a.sampleUids = e.sampleUids;
            if (e.recordLength != 0)
                a.record.assign(table + e.recordOffset, table + e.recordOffset + e.recordLength);
            out.push_back(std::move(a));
        }
        return out;
    };
    const auto first = rebuild(*parsed, bytes.data());
    auto once = encodeFingerprintTable(first.data(), first.size());
    if (!once)
        return false;
    auto reparsed = parseFingerprintTable(once->data(), once->size());
    if (!reparsed)
        return false;
    const auto second = rebuild(*reparsed, once->data());
    auto twice = encodeFingerprintTable(second.data(), second.size());
    return twice && *twice == *once;
}

}  // namespace kv6::physical::fuzz
