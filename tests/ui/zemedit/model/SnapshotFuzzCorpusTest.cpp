// Replays the snapshot-source fuzz corpus (seeds and every input the fuzzer kept).
#include "fuzz/SnapshotFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(SnapshotFuzzCorpus, SourceKitsKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_ZEMEDIT_CORPUS_DIR,
        {{"snapshot_source", kv6::ui::zemedit::fuzz::checkSnapshotSourceInput}});
}
