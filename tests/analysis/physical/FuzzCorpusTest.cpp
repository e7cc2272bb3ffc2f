// Replays the fingerprint-record fuzz corpora (seeds and every input the fuzzers kept).
#include "fuzz/PhysicalFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(PhysicalFuzzCorpus, RecordsAndTablesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_ANALYSIS_CORPUS_DIR,
        {{"kvpf", kv6::physical::fuzz::checkKvpfInput},
         {"fingerprint_table", kv6::physical::fuzz::checkFingerprintTableInput}});
}
