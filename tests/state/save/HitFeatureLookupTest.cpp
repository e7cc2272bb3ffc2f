// Looking a hit's features up in the analysis work: pending jobs, the newest
// finished record, records without features, and the guards on the caller's buffer.
#include "state/save/HitFeatureLookup.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kv6::map;

namespace {

FinishedFeatureRecord record(std::int64_t frame, std::uint64_t stamp, float fill, bool usable = true,
                             std::uint8_t secondFlag = 0)
{
    FinishedFeatureRecord r;
    r.key = {2, frame, 7};
    r.usable = usable;
    r.secondFlag = secondFlag;
    r.stamp = stamp;
    if (usable)
        r.features.assign(kHitFeatureCount, fill);
    return r;
}

}  // namespace

TEST(HitFeatureLookup, Outcomes)
{
    FeatureQueue q;
    q.running = FeatureJobKey{2, 100, 7};
    q.queued = {{2, 200, 7}};
    q.finished = {record(300, 4, 1.0f), record(300, 9, 2.0f), record(300, 6, 3.0f),
                  record(400, 1, 0.0f, false, 0), record(500, 1, 0.0f, false, 1)};
    FinishedFeatureRecord other = record(600, 1, 5.0f);
    other.carriesFeatures = false;
    q.finished.push_back(other);

    struct Case {
        int lane;
        std::int64_t frame;
        std::uint64_t generation;
        FeatureLookupCode code;
    };
    const Case cases[] = {
        {2, 100, 7, FeatureLookupCode::pending},     // the running job
        {2, 200, 7, FeatureLookupCode::pending},     // a queued job
        {2, 100, 8, FeatureLookupCode::unknown},     // another generation
        {2, 300, 7, FeatureLookupCode::found},
        {2, 400, 7, FeatureLookupCode::noFeatures},  // no features, second flag clear
        {2, 500, 7, FeatureLookupCode::unknown},     // no features, second flag set
        {2, 600, 7, FeatureLookupCode::unknown},     // a record of the kind without features
        {3, 300, 7, FeatureLookupCode::unknown},
        {6, 300, 7, FeatureLookupCode::unknown},
    };
    for (const Case& c : cases) {
        std::vector<float> out(kHitFeatureCount, -1.0f);
        std::uint64_t stamp = 0;
        const FeatureLookup r = findHitFeatures(q, c.lane, c.frame, c.generation, out.data(), out.size(), &stamp);
        EXPECT_EQ(r.code, c.code) << c.lane << " " << c.frame;
        EXPECT_EQ(r.frame, c.frame);
        if (c.code == FeatureLookupCode::found) {
            EXPECT_EQ(stamp, 9u);  // the highest stamp wins
            EXPECT_EQ(out.front(), 2.0f);
            EXPECT_EQ(out.back(), 2.0f);
        } else {
            EXPECT_EQ(out.front(), -1.0f);
        }
    }
}

TEST(HitFeatureLookup, ShortBufferIsNeverTouched)
{
    FeatureQueue q;
    q.finished = {record(300, 1, 2.0f)};
    std::vector<float> out(kHitFeatureCount - 1, -1.0f);
    const FeatureLookup r = findHitFeatures(q, 2, 300, 7, out.data(), out.size(), nullptr);
    EXPECT_EQ(r.code, FeatureLookupCode::unknown);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -1.0f; }));
}
