/*
 * Turns a hit's position index or measure into a 1-based articulation column that the selection
 * table has samples for. Both selectors end up with an index into positionColumns and take that
 * column if columnUsed accepts it. If it is unused, mode 1 builds a list through fallbackList and
 * lets pick place a target between its split points. What is left goes to the caller's fallback,
 * which is returned without being checked against the table. Nothing is kept between calls.
 */
#include "audio/detect/ColumnChoice.h"

#include <algorithm>
#include <cmath>

namespace kv6::detect {

namespace {

// Column 1 is bit 0 and column 16 is bit 15. Callers check the range first, because shifting by a
// negative count is undefined.
std::uint16_t bitOf(std::int32_t column) noexcept { return static_cast<std::uint16_t>(1u << (column - 1)); }

// A count of 0 makes the unsigned range test in selectColumnByPosition refuse every position.
std::int32_t positionCount(std::uint8_t mode) noexcept { return mode == 1 ? 3 : mode == 2 ? 4 : 0; }

// The list the selectors fall back on: without the excluded columns when the
// settings honour exclusions and some are passed, unless that leaves none.
void fallbackList(ColumnList& out, const render::TriggerSettings& s, const SelectionTable& t,
                  std::uint16_t exclusionMask) noexcept
{
    if (s.honourExclusions == 1 && exclusionMask != 0) {
        usableColumns(out, s, t, exclusionMask);
        if (out.count > 0)
            return;
    }
    usableColumns(out, s, t, 0);
}

// The entry at the last split point the target reaches (target taken as 1 above 1).
std::uint32_t pick(const ColumnList& list, const render::TriggerSettings& s, float target) noexcept
{
    // There is one split point fewer than there are columns. An empty list would read entry 0, so
    // callers test count first.
    const std::int32_t m = list.count - 1;
    const float t = std::min(target, 1.0f);
    std::int32_t at = 0;
    for (std::int32_t i = 0; i < m; ++i) {
        // A percent outside 1..99 gives way to an even split: three columns have points at 0.25
        // and 0.75, so a target of 0.5 picks the second.
        const std::uint8_t p = i <= 14 ? s.splitPercents[static_cast<std::size_t>(i)] : 0;
        const float split = p >= 1 && p <= 99 ? static_cast<float>(p) / 100.0f
                                              : (static_cast<float>(i) + 0.5f) / static_cast<float>(m);
        // There is no early exit, so with points at 60 and 30 percent a target of 0.4 still
        // reaches the third column.
        if (t >= split)
            at = i + 1;
    }
    return list.columns[static_cast<std::size_t>(std::clamp(at, 0, std::max(m, 0)))];
}

std::uint32_t fromFallback(std::int32_t fallback) noexcept { return static_cast<std::uint32_t>(fallback); }

}  // namespace

bool columnUsed(const SelectionTable& table, std::int32_t column) noexcept
{
    if (table.valid == 0 || column < 1 || column > kArticulationColumns)
        return false;
    for (std::int32_t b = 1; b <= table.bandCount; ++b) {
        // One band with a non-empty range is enough.
        const auto [first, last] = table.range(b, column);
        if (first != nullptr && first < last)
            return true;
    }
    return false;
}

std::int32_t checkSelectionTable(const SelectionTable& table) noexcept
{
    if (table.valid == 0 || table.bandCount < 1)
        return 1;
    for (std::int32_t c = kArticulationColumns; c >= 2; --c)
        if (columnUsed(table, c))
            return c;
    return 1;
}

void usableColumns(ColumnList& out, const render::TriggerSettings& settings, const SelectionTable& table,
                   std::uint16_t exclude) noexcept
{
    out = {};
    auto add = [&](std::int32_t c) {
        if ((exclude & bitOf(c)) == 0 && columnUsed(table, c) && out.count < kArticulationColumns)
            out.columns[static_cast<std::size_t>(out.count++)] = static_cast<std::uint8_t>(c);
    };
    // The first entry alone decides whether an explicit order exists; a leading 0 hands over to
    // the mask.
    if (settings.columnOrder[0] != 0) {
        // Remembers columns already seen, so the order 3, 1, 3, 0 yields 3, 1.
        std::uint16_t met = 0;
        for (const std::uint8_t c : settings.columnOrder) {
            if (c < 1 || c > kArticulationColumns || (met & bitOf(c)) != 0)
                continue;
            met = static_cast<std::uint16_t>(met | bitOf(c));
            add(c);
        }
    } else {
        for (std::int32_t c = 1; c <= kArticulationColumns; ++c)
            if (settings.columnMask == 0 || (settings.columnMask & bitOf(c)) != 0)
                add(c);
    }
}

std::uint32_t selectColumnByPosition(const render::TriggerSettings& settings, std::uint32_t position,
                                     const SelectionTable& table, std::int32_t fallback,
                                     std::uint16_t exclusionMask) noexcept
{
    if (settings.enabled != 1 || position >= static_cast<std::uint32_t>(positionCount(settings.positionMode)))
        return fromFallback(fallback);
    const std::int32_t c = settings.positionColumns[position];
    if (columnUsed(table, c))
        return static_cast<std::uint32_t>(c);
    if (settings.positionMode == 1) {
        ColumnList list;
        fallbackList(list, settings, table, exclusionMask);
        // Position 2 keeps 1.0, which lies above every split point and so picks the last column.
        float target = 1.0f;
        if (position == 0) {
            target = 0.0f;
        } else if (position == 1) {
            const float a = std::clamp(settings.threshold1, 0.0f, 1.0f);
            // The upper threshold is lifted to at least the lower one; 0.2 and 0.6 give a target
            // of 0.4.
            const float b = std::clamp(std::max(a, settings.threshold2), 0.0f, 1.0f);
            target = (a + b) / 2.0f;
        }
        if (list.count > 0)
            return pick(list, settings, std::clamp(target, 0.0f, 1.0f));
    }
    return fromFallback(fallback);
}

std::uint32_t selectColumnByPitch(const render::TriggerSettings& settings, const SelectionTable& table,
                                  std::int32_t fallback, std::uint16_t exclusionMask, float measure) noexcept
{
    const std::uint8_t mode = settings.positionMode;
    // Written as a negated comparison so that NaN lands here too.
    if (!(measure >= 0.0f) || !std::isfinite(measure)) {
        if (settings.enabled != 0 && settings.missingPitchFallback == 1 && mode == 2
            && columnUsed(table, settings.positionColumns[2]))
            return settings.positionColumns[2];
        return fromFallback(fallback);
    }
    if (mode == 0 || (settings.enabled & 1) == 0)
        return fromFallback(fallback);
    std::uint32_t position = 0;
    if (mode == 2) {
        // Exactly 0 must be caught before the thresholds, which would otherwise put it at position
        // 0.
        if (measure == 0.0f)
            position = 2;
        else
            position = measure < settings.threshold1 ? 0 : measure < settings.threshold2 ? 1 : measure < settings.threshold3 ? 2 : 3;
    } else if (mode == 1) {
        position = measure < settings.threshold1 ? 0 : measure < settings.threshold2 ? 1 : 2;
    } else {
        return fromFallback(fallback);
    }
    const std::int32_t c = settings.positionColumns[position];
    if (columnUsed(table, c))
        return static_cast<std::uint32_t>(c);
    if (mode == 1) {
        ColumnList list;
        fallbackList(list, settings, table, exclusionMask);
        if (list.count > 0)
            return pick(list, settings, measure);
    }
    return fromFallback(fallback);
}

}  // namespace kv6::detect
