/*
 * Checks the rules that tie the parts of a whole model together and returns the first one broken,
 * leaving the model unchanged. Sample rows are checked one by one, then their number is compared
 * with the summary and the peak table, and preserved chunks come last. writeZem6Core calls it
 * before it encodes anything.
 */
#include <unordered_set>

#include "format/Container.h"
#include "format/Metadata.h"

namespace kv6::fmt {

using detail::dec;

Result<Unit> validateModel(const Zem6Model& model) {
    const MtadRecord& m = model.mtad;
    // Exclusive upper bound for the uids of the sample rows: with next_uid 5, sample uids 1 to 4
    // pass and 5 fails.
    const std::uint64_t next = m.next_uid;
    if (next == 0) return Error(ErrorCode::UidLaw, "MTAD next_uid must be >= 1");
    if (m.hash_scheme != 0)
        return Error(ErrorCode::HashSchemeUnsupported, "MTAD hash_scheme " + dec(m.hash_scheme) +
                                                           " unsupported until M7c (0 = unkeyed BLAKE2b-128)");

    std::unordered_set<std::uint64_t> seen;
    seen.reserve(model.samples.size());
    for (const SmplEntry& s : model.samples) {
        if (s.uid == 0) return Error(ErrorCode::UidLaw, "sample uid 0 is reserved for singleton chunks");
        if (s.uid >= next)
            return Error(ErrorCode::UidLaw, "sample uid " + dec(s.uid) + " >= MTAD.next_uid " + dec(next) +
                                                " (uids are allocated monotonically, never reused)");
        if (!seen.insert(s.uid).second) return Error(ErrorCode::ModelInvalid, "duplicate sample uid " + dec(s.uid));
        // A zero audi_uid is not refused at this point; in the writer checkStaged turns it away,
        // since no staged payload may have uid 0.
        if (s.audi_uid >= next)
            return Error(ErrorCode::UidLaw, "audi_uid " + dec(s.audi_uid) + " >= MTAD.next_uid " + dec(next));
        if (s.audt_uid && *s.audt_uid >= next)
            return Error(ErrorCode::UidLaw, "audt_uid " + dec(*s.audt_uid) + " >= MTAD.next_uid " + dec(next));
        if (s.head_frames && s.frames && *s.head_frames > *s.frames)
            return Error(ErrorCode::ModelInvalid, "sample uid " + dec(s.uid) + ": head_frames " +
                                                      dec(*s.head_frames) + " > frames " + dec(*s.frames));
        if (s.playback_start || s.playback_end) {
            const std::uint64_t start = s.playback_start.value_or(0);
            // A missing start counts as 0 and a missing end as the sample's length, and the range
            // may not be empty. With 100 frames, start 20 and no end passes (20 < 100 <= 100),
            // while start 100 fails. Bounds on a sample of unknown length are invalid; the
            // s.frames test must stay first because the rest dereferences it.
            const bool valid = s.frames && start < s.playback_end.value_or(*s.frames) &&
                               s.playback_end.value_or(*s.frames) <= *s.frames;
            if (!valid) return Error(ErrorCode::ModelInvalid, "sample uid " + dec(s.uid) + ": invalid playback bounds");
        }
    }

    const std::uint64_t rows = model.samples.size();
    if (model.summ.present && model.summ.sample_count != rows)
        return Error(ErrorCode::ModelInvalid, "SUMM sample_count " + dec(model.summ.sample_count) +
                                                  " disagrees with the SMPL row count " + dec(rows));

    if (!model.peak.data.empty()) {
        // A point takes two values, so 4 points per sample make a stride of 8, and 24 values are 3
        // rows. A stride of 0 counts as no rows, which avoids a division by zero and fails unless
        // the model has no samples.
        const std::uint64_t stride = std::uint64_t(model.peak.points_per_sample) * 2;
        const std::uint64_t peakRows = stride == 0 ? 0 : model.peak.data.size() / stride;
        if (peakRows != rows)
            return Error(ErrorCode::ModelInvalid,
                         "PEAK holds " + dec(peakRows) + " rows but SMPL holds " + dec(rows) + " samples");
    }

    for (const PreservedChunk& c : model.preserved_chunks) {
        // An unknown type is tolerated as long as it is not marked critical.
        if ((c.flags & kChunkCritical) && !isDefinedChunkType(c.type))
            return Error(ErrorCode::UnknownCriticalChunk, "unknown chunk '" + fourccText(c.type) + "' has CRITICAL set");
        if (c.length != c.payload.size())
            return Error(ErrorCode::ModelInvalid,
                         "preserved chunk '" + fourccText(c.type) + "' header length disagrees with its payload bytes");
    }
    return Unit{};
}

}  // namespace kv6::fmt
