// Replays the scan cache text fuzz corpora (seeds and every input the fuzzers kept).
#include "fuzz/CacheFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(ScanCacheFuzzCorpus, CacheAndProgressTextsKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_SCANNER_CORPUS_DIR,
        {{"cache_json", kv6::scan::fuzz::checkCacheJsonInput},
         {"progress", kv6::scan::fuzz::checkProgressInput}});
}
