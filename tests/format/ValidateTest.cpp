/*
 * Checks the rules a model must meet, using a table of small models. Each row starts from a new
 * model, changes a few fields and names the error code and message that validateModel must return,
 * or a null message if the model is valid. Many rows come in pairs on either side of a limit,
 * which pins down where it lies.
 */
#include <gtest/gtest.h>

#include <functional>

#include "format/Container.h"
#include "format/Metadata.h"

using namespace kv6::fmt;

namespace {

// Sets just the two uids and leaves the other fields at their defaults, so a case shows only the
// values it depends on.
SmplEntry row(std::uint64_t uid, std::uint64_t audi) {
    SmplEntry r;
    r.uid = uid;
    r.audi_uid = audi;
    return r;
}

struct Case {
    const char* name;
    std::function<void(Zem6Model&)> build;
    ErrorCode code;
    // When this is null the code is not compared, so the ReadIo in valid rows is only a filler.
    const char* message;  // null: valid
};

}  // namespace

// Some models break two rules at once, and the expected error shows which is tested first:
// next_uid comes before hash_scheme, and hash_scheme before the sample uids.
TEST(ModelValidation, RulesInOrder) {
    // Uids must stay below next_uid: 5 fails when next_uid is 5 and passes when it is 6. A sample
    // count in the summary matters only if the summary is present. In the last row the literal is
    // split before the D, because \x01D would be read as a single hex escape.
    const Case cases[] = {
        {"new model", [](Zem6Model&) {}, ErrorCode::ReadIo, nullptr},
        {"next_uid 0 before anything",
         [](Zem6Model& m) { m.mtad.next_uid = 0; m.mtad.hash_scheme = 3; }, ErrorCode::UidLaw,
         "MTAD next_uid must be >= 1"},
        {"hash scheme", [](Zem6Model& m) { m.mtad.hash_scheme = 5; m.samples = {row(0, 0)}; },
         ErrorCode::HashSchemeUnsupported, "MTAD hash_scheme 5 unsupported until M7c (0 = unkeyed BLAKE2b-128)"},
        {"uid 0", [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(0, 1)}; }, ErrorCode::UidLaw,
         "sample uid 0 is reserved for singleton chunks"},
        {"uid at next_uid", [](Zem6Model& m) { m.mtad.next_uid = 5; m.samples = {row(5, 1)}; }, ErrorCode::UidLaw,
         "sample uid 5 >= MTAD.next_uid 5 (uids are allocated monotonically, never reused)"},
        {"uid below next_uid", [](Zem6Model& m) { m.mtad.next_uid = 6; m.samples = {row(5, 1)}; },
         ErrorCode::ReadIo, nullptr},
        {"duplicate uid", [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 1), row(3, 2)}; },
         ErrorCode::ModelInvalid, "duplicate sample uid 3"},
        {"audi uid", [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 9)}; }, ErrorCode::UidLaw,
         "audi_uid 9 >= MTAD.next_uid 9"},
        {"audt uid",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.samples[0].audt_uid = 12; },
         ErrorCode::UidLaw, "audt_uid 12 >= MTAD.next_uid 9"},
        {"head frames",
         [](Zem6Model& m) {
             m.mtad.next_uid = 9;
             m.samples = {row(3, 4)};
             // 10 head frames cannot fit in 9 frames. The next row leaves frames unset and passes,
             // so this rule applies only when the frame count is known.
             m.samples[0].head_frames = 10;
             m.samples[0].frames = 9;
         },
         ErrorCode::ModelInvalid, "sample uid 3: head_frames 10 > frames 9"},
        {"head frames without frames",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.samples[0].head_frames = 10; },
         ErrorCode::ReadIo, nullptr},
        {"playback end at frames",
         [](Zem6Model& m) {
             m.mtad.next_uid = 9;
             m.samples = {row(3, 4)};
             m.samples[0].frames = 100;
             // The end is exclusive, so it may equal the frame count: 100 passes here, and the
             // later row with 101 fails.
             m.samples[0].playback_end = 100;
         },
         ErrorCode::ReadIo, nullptr},
        {"empty playback",
         [](Zem6Model& m) {
             m.mtad.next_uid = 9;
             m.samples = {row(3, 4)};
             m.samples[0].frames = 100;
             // Start and end are both 100, an empty range, which is refused although neither lies
             // past the frame count. Unlike head frames, a playback start without a frame count is
             // refused too, as the next row shows.
             m.samples[0].playback_start = 100;
             m.samples[0].playback_end = 100;
         },
         ErrorCode::ModelInvalid, "sample uid 3: invalid playback bounds"},
        {"playback without frames",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.samples[0].playback_start = 5; },
         ErrorCode::ModelInvalid, "sample uid 3: invalid playback bounds"},
        {"playback end past frames",
         [](Zem6Model& m) {
             m.mtad.next_uid = 9;
             m.samples = {row(3, 4)};
             m.samples[0].frames = 100;
             m.samples[0].playback_end = 101;
         },
         ErrorCode::ModelInvalid, "sample uid 3: invalid playback bounds"},
        {"summary without key 1",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.summ.present = true; },
         ErrorCode::ModelInvalid, "SUMM sample_count 0 disagrees with the SMPL row count 1"},
        {"no summary", [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.summ.sample_count = 7; },
         ErrorCode::ReadIo, nullptr},
        {"peak rows agree",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4), row(4, 5)}; m.peak.data.resize(2048); },
         ErrorCode::ReadIo, nullptr},
        {"peak rows disagree",
         [](Zem6Model& m) {
             m.mtad.next_uid = 9;
             m.samples = {row(3, 4), row(4, 5), row(5, 6)};
             // With the default points per sample a row takes 1024 elements, so 2048 make 2 rows
             // against 3 samples. Division rounds down: 2047 elements count as 1 row and agree
             // with one sample. With 0 points per sample the row check is skipped.
             m.peak.data.resize(2048);
         },
         ErrorCode::ModelInvalid, "PEAK holds 2 rows but SMPL holds 3 samples"},
        {"peak rows round down",
         [](Zem6Model& m) { m.mtad.next_uid = 9; m.samples = {row(3, 4)}; m.peak.data.resize(2047); },
         ErrorCode::ReadIo, nullptr},
        {"peak without points",
         [](Zem6Model& m) { m.peak.points_per_sample = 0; m.peak.data.resize(10); }, ErrorCode::ReadIo, nullptr},
        {"critical unknown chunk",
         [](Zem6Model& m) { m.preserved_chunks = {PreservedChunk{chunk::PHDM, 1, 0, 0, {}, false}}; },
         ErrorCode::UnknownCriticalChunk, "unknown chunk 'PHDM' has CRITICAL set"},
        {"ancillary unknown chunk",
         [](Zem6Model& m) { m.preserved_chunks = {PreservedChunk{chunk::PHDM, 0, 0, 0, {}, false}}; },
         ErrorCode::ReadIo, nullptr},
        {"critical known chunk",
         [](Zem6Model& m) { m.preserved_chunks = {PreservedChunk{chunk::XTRA, 1, 2, 0, {1, 2}, true}}; },
         ErrorCode::ReadIo, nullptr},
        {"preserved length",
         [](Zem6Model& m) { m.preserved_chunks = {PreservedChunk{fourcc("AB\x01" "D"), 0, 3, 0, {1, 2}, true}}; },
         ErrorCode::ModelInvalid, "preserved chunk 'AB\\x01D' header length disagrees with its payload bytes"},
    };
    for (const auto& c : cases) {
        // A new model for each row keeps the changes of one case out of the next.
        Zem6Model m;
        c.build(m);
        auto r = validateModel(m);
        if (!c.message) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.message();
            // A valid row has no error to compare, and building a string from its null message
            // would be undefined.
            continue;
        }
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}
