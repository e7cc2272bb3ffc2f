#pragma once
// Properties of the scan's readers shared by their fuzz targets and the corpus replay
// test: the measurement rows of audio files and the kit summaries. Each check returns
// false when a property breaks; refusing bad input is fine.
#include "LibraryFuzzChecks.h"
#include "library/scan/MeasurementRows.h"
#include "library/scan/ZemSummary.h"

namespace kv6::lib::fuzz {

// A row's own CRC-32C (over everything after its 64-byte head, at offset 48) and the CRC
// of the index image it embeds, recomputed so mutations reach the parsers; a zero first
// CRC byte keeps the input's own.
inline void refreshRowCrcs(std::vector<std::uint8_t>& b)
{
    if (b.size() < kRowHeadBytes)
        return;
    std::uint64_t recordOffset = 0;
    std::memcpy(&recordOffset, b.data() + 32, 8);
    if (recordOffset >= kRowHeadBytes && recordOffset <= b.size())
        refreshTrailer(b.data() + recordOffset, b.size() - static_cast<std::size_t>(recordOffset));
    if (b[48] != 0) {
        const std::uint32_t crc = fmt::crc32c(b.data() + kRowHeadBytes, b.size() - kRowHeadBytes);
        std::memcpy(b.data() + 48, &crc, 4);
    }
}

// A measurement row: nothing, or a record the index accepts that belongs to a row of this
// size; written again from its table and record, the row reads back to the same record.
// Limit: 32 MiB a row.
inline bool checkMeasurementRowInput(const std::uint8_t* raw, std::size_t size)
{
    fmt::Bytes row(raw, raw + size);
    refreshRowCrcs(row);
    const std::optional<IndexRecord> record = parseMeasurementRow(row);
    if (!record)
        return true;
    if (record->fileSize != row.size() || record->sourceKind != 2 || checkIndexRecord(*record) != IndexRecordFault::None)
        return false;
    std::uint64_t tableLength = 0;
    std::memcpy(&tableLength, row.data() + 24, 8);
    const fmt::Bytes table(row.begin() + static_cast<std::ptrdiff_t>(kRowHeadBytes),
                           row.begin() + static_cast<std::ptrdiff_t>(kRowHeadBytes + tableLength));
    const fmt::Bytes again = encodeMeasurementRow(table, *record);
    const std::optional<IndexRecord> reread = parseMeasurementRow(again);
    return reread && encodeIndex(&*reread, 1) == encodeIndex(&*record, 1);
}

// A kit file as the folder scan reads it for the index: a summary or an error with its
// text, reading no sample payload and no more than its bounded regions (64 KiB head,
// 64 KiB SUMM, 64 MiB directory and signature region, 16 MiB PHDM).
inline bool checkKitSummaryInput(const std::uint8_t* raw, std::size_t size)
{
    const test::MemoryFile file(raw, size);
    if (!file.usable())
        return true;
    ReadCounters counters {0, 0};
    const auto summary = readZemSummary(file.path(), &counters);
    constexpr std::uint64_t kBound = (64u << 10) * 2 + (64u << 20) * 2 + (16u << 20);
    if (counters.first > kBound || counters.first > 4 * static_cast<std::uint64_t>(size) + 4096)
        return false;
    if (!summary)
        return !summary.message().empty();
    return summary->articulations.size() <= 1024;
}

}  // namespace kv6::lib::fuzz
