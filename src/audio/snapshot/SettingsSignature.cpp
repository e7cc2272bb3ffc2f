#include "audio/snapshot/SettingsSignature.h"

#include <bit>
#include <cstring>

namespace kv6::render {
namespace {

// Appends words, storing and noting those that differ from the last signature.
struct Builder {
    SettingsSignature& sig;
    std::uint64_t count = 0;
    bool changed = false;

    void put(std::uint32_t w) noexcept
    {
        if (count < kSignatureWords) {
            std::uint32_t& stored = sig.words[static_cast<std::size_t>(count)];
            if (stored != w) {
                stored = w;
                changed = true;
            }
        }
        ++count;
    }
    void put(float f) noexcept { put(std::bit_cast<std::uint32_t>(f)); }
    void flag(std::uint8_t byte) noexcept { put(static_cast<std::uint32_t>((byte & 1u) != 0)); }
    template <std::size_t N>
    void put(const std::array<float, N>& a) noexcept
    {
        for (float f : a)
            put(f);
    }
};

void putSlot(Builder& b, std::uint32_t packed, const LayerSlotRecord& r) noexcept
{
    b.put(packed);
    const std::uint32_t enabled = r.enabled & 1u;
    b.put(enabled | (static_cast<std::uint32_t>(r.lastBytes[0]) << 8) | (static_cast<std::uint32_t>(r.lastBytes[1]) << 16));
    if (enabled == 0)
        return;
    b.flag(r.secondFlag);
    b.put(r.groupA);
    b.put(r.groupB);
    b.put(r.groupC);
    b.put(r.groupD);
    b.put(r.groupE);
    b.put(r.gains);
    b.put(r.tail);
    b.flag(r.pitchSwitch);
    b.flag(r.speedFollowsPitch);
    b.put(r.pitchSemitones);
    b.put(r.speedSemitones);
}

// True when a stack entry's published word differs from the copy the last
// signature took.
bool stackWordsMoved(const ParamSnapshot& snap) noexcept
{
    for (std::size_t l = 0; l < snap.layerSlotWords.size(); ++l) {
        const auto* words = snap.layerSlotWords[l];
        if (words == nullptr)
            continue;
        for (std::size_t j = 0; j < kLayerSlots; ++j)
            if ((*words)[j].load(std::memory_order_relaxed) != snap.layerSlotPacked[l][j])
                return true;
    }
    return false;
}

// The free slot holds an older publication whole: only the parts built since
// it was written are copied.
void publishSnapshot(const ParamSnapshot& snap, SnapshotExchange& exchange) noexcept
{
    SnapshotWorking& slot = exchange.beginWrite();
    copyChangedParts(slot, snap.working);
    exchange.endWrite(slot);
}

}  // namespace

bool snapshotIfNoted(SettingsSignature& sig, ParamSnapshot& snap, SnapshotExchange& exchange) noexcept
{
    if (snap.ready != 1)
        return false;
    // Read before the inputs, so a write that lands while they are read is
    // counted after these values and seen on the next block. The named count
    // first: a note counted there is counted in the total as well.
    const std::uint64_t named = snap.rowNotes.load(std::memory_order_acquire);
    const std::uint64_t changes = snap.changes.load(std::memory_order_acquire);
    const bool known = sig.complete != 0 && sig.changesSeenValid != 0;
    if (known && changes == sig.changesSeen && !stackWordsMoved(snap)) {
        ++sig.skips;
        ++sig.unbuilt;
        return false;
    }
    // Only named rows moved when every new note named its row.
    const bool onlyRows = known && changes - sig.changesSeen == named - sig.rowNotesSeen && !stackWordsMoved(snap);
    sig.changesSeen = changes;
    sig.rowNotesSeen = named;
    sig.changesSeenValid = 1;
    RowSet rows{};
    for (std::size_t w = 0; w < rows.size(); ++w)
        rows[w] = snap.changedRows[w].exchange(0, std::memory_order_acq_rel);
    if (!onlyRows) {
        ++sig.fullChecks;
        return snapshotIfChanged(sig, snap, exchange);
    }

    // The rows lead the signature, one word each.
    bool changed = false;
    for (std::size_t w = 0; w < rows.size(); ++w)
        for (std::uint64_t bits = rows[w]; bits != 0; bits &= bits - 1) {
            const std::size_t r = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (r >= static_cast<std::size_t>(params::kParamCount))
                continue;
            const auto word = std::bit_cast<std::uint32_t>(params::readRow(snap.rawValues, static_cast<int>(r)));
            if (sig.words[r] != word) {
                sig.words[r] = word;
                changed = true;
            }
        }
    if (!changed) {
        ++sig.skips;
        return false;
    }
    ++sig.snapshots;
    ++sig.rowSnapshots;
    if (!snapshotRows(snap, rows))
        snapshotParameters(snap);
    publishSnapshot(snap, exchange);
    return true;
}

bool snapshotIfChanged(SettingsSignature& sig, ParamSnapshot& snap, SnapshotExchange& exchange) noexcept
{
    if (snap.ready != 1)
        return false;
    // The stack entries' packed words as the kit loading last published them.
    for (std::size_t l = 0; l < snap.layerSlotWords.size(); ++l) {
        if (const auto* words = snap.layerSlotWords[l]; words != nullptr)
            for (std::size_t j = 0; j < kLayerSlots; ++j)
                snap.layerSlotPacked[l][j] = (*words)[j].load(std::memory_order_relaxed);
    }

    Builder b{sig};
    for (int r = 0; r < params::kParamCount; ++r)
        b.put(params::readRow(snap.rawValues, r));
    b.put(snap.sampleRate);
    b.flag(snap.araBound);
    for (std::size_t l = 0; l < 6; ++l) {
        b.put(snap.autoFloor[l]);
        b.put(snap.autoRetrigger[l]);
        b.put(snap.autoDetail[l]);
        b.put(static_cast<std::uint32_t>(snap.layerCount[l]));
        b.flag(snap.layerMode[l]);
        b.put(snap.layerGains[l]);
        for (std::size_t n = 0; n < 6; ++n) {
            b.put(snap.layerAttack[l][n]);
            b.put(snap.layerHold[l][n]);
            b.put(snap.layerRelease[l][n]);
        }
        for (std::size_t j = 0; j < kLayerSlots; ++j)
            putSlot(b, snap.layerSlotPacked[l][j], snap.layerSlots[l][j]);
        snap.triggerExchange[l].read([&](const TriggerSettings& t) {
            std::array<std::uint32_t, kTriggerSettingsWords> w{};
            std::memcpy(w.data(), &t, sizeof t);
            for (std::uint32_t x : w)
                b.put(x);
        });
    }

    if (!b.changed && b.count == sig.wordCount && sig.complete != 0) {
        ++sig.skips;
        return false;
    }
    sig.wordCount = b.count;
    sig.complete = b.count <= kSignatureWords ? 1 : 0;
    ++sig.snapshots;
    snapshotParameters(snap);
    publishSnapshot(snap, exchange);
    return true;
}

}  // namespace kv6::render
