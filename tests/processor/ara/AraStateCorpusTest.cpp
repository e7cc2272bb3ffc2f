// Replays the ARA state fuzz corpus (seeds and every input the fuzzer kept): a refused
// archived block leaves the session's maps as they were.
#include "fuzz/AraStateFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(AraStateFuzzCorpus, ArchivedBlocksAreRefusedWholeOrApplied)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_PROCESSOR_CORPUS_DIR,
                                                {{"ara_state", kv6::araside::fuzz::checkAraStateInput}});
}
