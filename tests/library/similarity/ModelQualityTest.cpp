// A check of the committed tree models (data/physical/tree-models.bin), not of the
// code: in a generated library of 30 kicks from five synthetic families, each family's
// query hit ranks that family's six takes above every other family.
#include "IndexedSamples.h"

#include "analysis/physical/TreeModels.h"
#include "library/similarity/ScoreClass.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kv6;
using test::physical::synthHit;

TEST(TreeModelQuality, AKickRanksItsOwnFamilyFirst)
{
    if (!physical::kTreeModels().loaded)
        GTEST_SKIP() << "the similarity models are not installed (data/physical/tree-models.bin)";
    const std::string dir = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    lib::IndexSnapshot snapshot;
    for (int family = 0; family < 5; ++family)
        for (int take = 0; take < 6; ++take)
            snapshot.mutableRecords().push_back(test::similarity::indexAudio(
                core::pathJoin(dir, "kick f" + std::to_string(family) + " t" + std::to_string(take) + ".wav"),
                synthHit(0, family, take), rows));
    physical::Cd6Cache cache;
    for (int family = 0; family < 5; ++family) {
        physical::QueryAudio q;
        q.samples = synthHit(0, family, 11);  // a take the library does not hold
        lib::Psr6 out;
        physical::scoreClass(out, cache, snapshot, 0, q, "", 1, {});
        ASSERT_EQ(out.entries.size(), 30u);
        const std::string own = "kick f" + std::to_string(family) + " ";
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NE(out.entries[i].path.find(own), std::string::npos)
                << "model check of data/physical/tree-models.bin: family " << family << " rank " << i << " is "
                << out.entries[i].path << " (score " << out.entries[i].percent << ")";
    }
}

}  // namespace
