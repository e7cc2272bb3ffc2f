/*
 * Converts the sample table (SMPL) and the peak data (PEAK) between their payload bytes and the
 * model. SMPL is a CBOR array with one map per sample: decodeSmpl hands each map to decodeRow, and
 * encodeSmpl writes the rows back through encodeSmplRow. Keys the decoder has no field for travel
 * along in kept_keys and so survive a load and save. PEAK is a plain binary block with an 8-byte
 * header, and both directions enforce the same stride rule. The functions share no mutable state.
 */
#include <algorithm>

#include "format/CodecSupport.h"
#include "format/Metadata.h"

namespace kv6::fmt {

using namespace detail;

namespace {


// Fills one row from its map. Only keys 1 and 19 are required; for other absent keys the row keeps
// its initial values. A new key needs a case here and a matching put in encodeSmplRow.
Result<Unit> decodeRow(CborReader& r, SmplEntry& row) {
    bool hasUid = false;
    bool hasAudi = false;
    auto keys = forEachMapKey(r, [&](std::uint64_t key) -> Result<Unit> {
        switch (key) {
            case 1: hasUid = true; return readField(r, row.uid);
            case 2: return readField(r, row.name);
            case 3: return readField(r, row.layer);
            case 4: return readField(r, row.articulation);
            case 5: return readField(r, row.band);
            case 6: return readField(r, row.aux6);
            case 7:
            case 16: {  // retired keys: validated and dropped
                // The item still has to be read, or the reader would take its value for the next
                // key. encodeSmplRow does not write keys 7 and 16, so they vanish on the next
                // save.
                auto raw = r.readRawItem();
                if (!raw) return std::move(raw).error();
                return Unit{};
            }
            case 8: return readField(r, row.rate);
            case 9: return readField(r, row.bits);
            case 10: return readField(r, row.channels);
            case 11: return readField(r, row.frames);
            case 12: return readField(r, row.aux12);
            case 13: return readField(r, row.aux13);
            case 14: return readField(r, row.aux14);
            case 15: return readField(r, row.aux15);
            case 17: return readField(r, row.aux17);
            case 18: return readField(r, row.aux18);
            case 19: hasAudi = true; return readField(r, row.audi_uid);
            case 20: {
                auto h = readHash16(r, "SMPL plain_hash");
                if (!h) return std::move(h).error();
                row.plain_hash = *h;
                return Unit{};
            }
            case 21: return readField(r, row.partner_uid);
            case 22: return readField(r, row.codec);
            case 23: return readField(r, row.aux23);
            case 24: return readField(r, row.audt_uid);
            case 25: return readField(r, row.head_frames);
            case 27: return readField(r, row.playback_start);
            case 28: return readField(r, row.playback_end);
            default: return keepField(r, key, row.kept_keys);
        }
    });
    if (!keys) return keys;
    // Separate flags record presence, since the value of a field cannot show whether its key was
    // in the map.
    if (!hasUid) return Error(ErrorCode::ModelInvalid, "SMPL entry missing uid (key 1)");
    if (!hasAudi)
        return Error(ErrorCode::ModelInvalid, "SMPL entry uid " + dec(row.uid) + " missing audi_uid (key 19)");
    return Unit{};
}

const std::uint8_t kPeakMagic[4] = {'P', 'K', 'V', '1'};

}  // namespace

// Returns all rows or an error, never a partial table. The reservation is capped by the payload
// size: a count of 1,000,000 in a 50-byte payload reserves 10 rows.
Result<std::vector<SmplEntry>> decodeSmpl(ByteView payload) {
    return guardAllocation("decode SMPL", "SMPL", [&]() -> Result<std::vector<SmplEntry>> {
        CborReader r(payload);
        auto count = r.enterArray();
        if (!count) return std::move(count).error();
        std::vector<SmplEntry> rows;
        // Each row takes at least five bytes; a hostile count reserves no more.
        rows.reserve(std::min<std::uint64_t>(*count, payload.size() / 5));
        for (std::uint64_t i = 0; i < *count; ++i) {
            SmplEntry row;
            auto ok = decodeRow(r, row);
            if (!ok) return std::move(ok).error();
            rows.push_back(std::move(row));
        }
        // Checked after the last row, so a payload that does not end with the array is refused.
        auto fin = r.finish();
        if (!fin) return std::move(fin).error();
        return rows;
    });
}

// Writes the numbered fields under the keys decodeRow reads them from. Key 26 has no field; if a
// kit had it, it comes back through kept_keys.
Bytes encodeSmplRow(const SmplEntry& row) {
    MapBuilder m;
    m.put(1, row.uid);
    m.put(2, row.name);
    m.put(3, row.layer);
    m.put(4, row.articulation);
    m.put(5, row.band);
    m.put(6, row.aux6);
    m.put(8, row.rate);
    m.put(9, row.bits);
    m.put(10, row.channels);
    m.put(11, row.frames);
    m.put(12, row.aux12);
    m.put(13, row.aux13);
    m.put(14, row.aux14);
    m.put(15, row.aux15);
    m.put(17, row.aux17);
    m.put(18, row.aux18);
    m.put(19, row.audi_uid);
    m.put(20, row.plain_hash);
    m.put(21, row.partner_uid);
    m.put(22, row.codec);
    m.put(23, row.aux23);
    m.put(24, row.audt_uid);
    m.put(25, row.head_frames);
    m.put(27, row.playback_start);
    m.put(28, row.playback_end);
    m.keep(row.kept_keys);
    return std::move(m).encode();
}

Result<Bytes> encodeSmpl(const std::vector<SmplEntry>& rows) {
    return guardAllocation("encode SMPL", "SMPL", [&]() -> Result<Bytes> {
        CborWriter w;
        // The array header states the row count in advance, so exactly one map per row must
        // follow.
        w.beginArray(rows.size());
        for (const auto& row : rows) w.writeRaw(encodeSmplRow(row));
        return w.takeBytes();
    });
}

// Two bytes are stored per point. With 512 points the stride is 1024, so 3072 data bytes are three
// samples and 3000 are refused. Empty data passes. The zero check must come first, as the stride
// is used as a divisor.
Result<Bytes> encodePeak(const PeakPart& peak) {
    if (peak.points_per_sample == 0) return Error(ErrorCode::ModelInvalid, "PEAK points_per_sample must be nonzero");
    const std::uint64_t stride = std::uint64_t(peak.points_per_sample) * 2;
    if (peak.data.size() % stride != 0)
        return Error(ErrorCode::ModelInvalid, "PEAK data size " + dec(peak.data.size()) +
                                                  " is not a multiple of the per-sample stride " + dec(stride));
    return guardAllocation("encode PEAK", "PEAK", [&]() -> Result<Bytes> {
        Bytes out(8 + peak.data.size());
        std::copy(std::begin(kPeakMagic), std::end(kPeakMagic), out.begin());
        // Header: magic at 0, points at 4, then two bytes this function does not set and
        // decodePeak requires to be zero; data starts at 8.
        writeLe16(&out[4], peak.points_per_sample);
        std::copy(peak.data.begin(), peak.data.end(), out.begin() + 8);
        return out;
    });
}

// The length check comes first because the header reads below assume 8 bytes. A payload of exactly
// 8 is valid and gives empty data.
Result<PeakPart> decodePeak(ByteView payload) {
    if (payload.size() < 8) return Error(ErrorCode::ModelInvalid, "PEAK payload shorter than 8 bytes");
    if (!std::equal(std::begin(kPeakMagic), std::end(kPeakMagic), payload.begin()))
        return Error(ErrorCode::ModelInvalid, "PEAK magic mismatch (want 'PKV1')");
    const std::uint16_t points = readLe16(payload.data() + 4);
    // Without this check a zero would become the divisor in the stride test.
    if (points == 0) return Error(ErrorCode::ModelInvalid, "PEAK points_per_sample is 0");
    if (readLe16(payload.data() + 6) != 0) return Error(ErrorCode::ModelInvalid, "PEAK reserved field must be 0");
    const std::uint64_t body = payload.size() - 8;
    const std::uint64_t stride = std::uint64_t(points) * 2;
    if (body % stride != 0)
        return Error(ErrorCode::ModelInvalid, "PEAK body " + dec(body) +
                                                  " bytes is not a multiple of the per-sample stride " + dec(stride));
    return guardAllocation("decode PEAK", "PEAK", [&]() -> Result<PeakPart> {
        return PeakPart{points, Bytes(payload.begin() + 8, payload.end())};
    });
}

}  // namespace kv6::fmt
