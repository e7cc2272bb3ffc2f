/*
 * Reads and writes the binary table of articulation fingerprints, and reads the entry count that a
 * kit's summary keeps about it. parseFingerprintTable walks the bytes with one offset, checking
 * sizes before it reads and passing embedded records to parseKvpf. encodeFingerprintTable checks
 * what it needs to lay out the bytes, then runs its own output through the parser, so the two
 * share one set of rules. A change to the layout must therefore be made in both.
 */
#include "analysis/physical/FingerprintTable.h"

#include "analysis/physical/Kvpf.h"
#include "format/ErrorCode.h"
#include "runtime/Bytes.h"

#include <cstring>
#include <exception>
#include <unordered_set>

namespace kv6::physical {
namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'V', 'A', 'M'};
constexpr std::uint32_t kVersion = 1;

fmt::Error tableError(int code)
{
    return fmt::Error(code == 8239 ? fmt::ErrorCode::UidLaw : fmt::ErrorCode::ModelInvalid,
                      fmt::formatErrorCode(code));
}

}  // namespace

fmt::Result<std::vector<FingerprintTableEntry>> parseFingerprintTable(const std::uint8_t* bytes, std::size_t size)
{
    if (size < kTableHeadBytes || size > kTableMaxBytes)
        return tableError(8234);
    if (std::memcmp(bytes, kMagic, 4) != 0 || core::readLe32(bytes + 4) != kVersion)
        return tableError(8235);
    const std::uint32_t count = core::readLe32(bytes + 8);
    // An entry takes at least 32 bytes, so a count the table cannot hold is refused before memory
    // is reserved: 76 bytes allow (76 - 12) / 32 = 2 entries.
    if (count == 0 || count > kTableMaxEntries || count > (size - kTableHeadBytes) / kTableEntryHeadBytes)
        return tableError(8236);

    std::vector<FingerprintTableEntry> entries;
    entries.reserve(count);  // bounded by the table's own size above
    std::unordered_set<std::uint64_t> seen;
    Cd6 record;
    std::size_t p = kTableHeadBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        // p never passes size, because it only advances after a check against size - p; that keeps
        // this unsigned subtraction from wrapping.
        if (size - p < kTableEntryHeadBytes)
            return tableError(8237);
        const std::uint8_t* head = bytes + p;
        FingerprintTableEntry entry;
        entry.articulation = core::readLe64(head);
        entry.status = head[8];
        const std::uint8_t uidCount = head[9];
        const std::uint32_t length = core::readLe32(head + 12);
        const std::uint64_t uid0 = core::readLe64(head + 16);
        const std::uint64_t uid1 = core::readLe64(head + 24);
        // Bytes 10 and 11 of the entry head are reserved and must be 0.
        if (!seen.insert(entry.articulation).second || entry.status > 3 || uidCount > 2
            || core::readLe16(head + 10) != 0)
            return tableError(8238);
        // A uid of 0 stands for an unused place. The count and the two fields must agree: used
        // places are not 0 and differ from each other, unused ones are 0.
        if (uidCount == 0 && (uid0 != 0 || uid1 != 0))
            return tableError(8240);
        if (uidCount == 1 && uid0 == 0)
            return tableError(8239);
        if (uidCount == 1 && uid1 != 0)
            return tableError(8240);
        if (uidCount == 2 && (uid0 == 0 || uid1 == 0 || uid0 == uid1))
            return tableError(8239);
        p += kTableEntryHeadBytes;
        if (length > kKvpfMaxBytes || length > size - p)
            return tableError(8241);
        // Status 0 and a record go together: a status of 0 without bytes is refused, and so is any
        // other status with bytes.
        if ((length == 0) != (entry.status != 0))
            return tableError(8242);
        if (uidCount >= 1)
            entry.sampleUids.push_back(uid0);
        if (uidCount == 2)
            entry.sampleUids.push_back(uid1);
        // An entry without a record may not name samples, and its record fields keep their
        // defaults.
        if (length == 0) {
            if (uidCount != 0)
                return tableError(8245);
            entries.push_back(std::move(entry));
            continue;
        }
        // parseKvpf reports a bad record by throwing; this function returns errors, so the
        // exception is turned into one here. The same Cd6 is reused for all entries.
        try {
            parseKvpf(record, bytes + p, length);
        } catch (const std::exception&) {
            return tableError(8244);
        }
        // There must be one uid per layer, since sampleUids[i] is the source of layer i.
        if (record.layers.size() != uidCount)
            return tableError(8243);
        entry.descriptor = record.descriptor;
        entry.drumType = lib::drumTypeOfFingerprintClass(record.fingerprintClass);
        entry.recordOffset = static_cast<std::uint32_t>(p);
        entry.recordLength = length;
        entry.recordCrc = core::readLe32(bytes + p + 12);
        entries.push_back(std::move(entry));
        p += length;
    }
    // Bytes after the last entry make the table invalid.
    if (p != size)
        return tableError(8246);
    return entries;
}

fmt::Result<std::optional<std::uint32_t>> readFingerprintTableCount(const fmt::KeptKeys& summaryKeys)
{
    // Only the first entry with the key counts; if it is malformed, the result is an error and
    // later ones are not tried. A missing key gives an empty optional, which callers must tell
    // apart from an error.
    for (const fmt::CborMapEntry& entry : summaryKeys) {
        if (entry.key != kTableCountSummaryKey)
            continue;
        fmt::CborReader reader(entry.bytes);
        const auto items = reader.enterArray();
        if (!items || *items != 2)
            return tableError(8247);
        const auto version = reader.readUnsigned();
        if (!version || *version != 1)
            return tableError(8247);
        const auto n = reader.readUnsigned();
        if (!n || *n < 1 || *n > kTableMaxEntries || !reader.finish())
            return tableError(8247);
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
    }
    return std::optional<std::uint32_t>();
}

fmt::Result<fmt::Bytes> encodeFingerprintTable(const ArticulationFingerprint* entries, std::size_t count)
{
    if (count == 0 || count > kTableMaxEntries)
        return tableError(8230);
    fmt::Bytes table;
    table.insert(table.end(), kMagic, kMagic + 4);
    core::appendLe(table, kVersion);
    core::appendLe(table, static_cast<std::uint32_t>(count));
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const ArticulationFingerprint& e = entries[i];
        if (!seen.insert(e.articulation).second || e.status > 3 || e.sampleUids.size() > 2)
            return tableError(8231);
        if (e.record.empty() != (e.status != 0))
            return tableError(8232);
        // The room left is computed by subtraction, which cannot wrap because this check has kept
        // the table within the limit for the entries before.
        if (e.record.size() > kKvpfMaxBytes || e.record.size() + kTableEntryHeadBytes > kTableMaxBytes - table.size())
            return tableError(8233);
        core::appendLe64(table, e.articulation);
        table.push_back(e.status);
        table.push_back(static_cast<std::uint8_t>(e.sampleUids.size()));
        core::appendLe16(table, 0);
        core::appendLe(table, static_cast<std::uint32_t>(e.record.size()));
        // Unused uid places are written as 0, as the parser demands.
        core::appendLe64(table, e.sampleUids.size() > 0 ? e.sampleUids[0] : 0);
        core::appendLe64(table, e.sampleUids.size() > 1 ? e.sampleUids[1] : 0);
        table.insert(table.end(), e.record.begin(), e.record.end());
    }
    // The uid rules and the content of the records are not checked above; parsing the finished
    // bytes applies them, and a table that fails is not returned.
    auto parsed = parseFingerprintTable(table.data(), table.size());
    if (!parsed)
        return std::move(parsed).error();
    return table;
}

}  // namespace kv6::physical
