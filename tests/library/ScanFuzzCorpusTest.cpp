// Replays the measurement-row and kit-summary fuzz corpora (seeds and every input the
// fuzzers kept).
#include "fuzz/ScanFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(LibraryFuzzCorpus, MeasurementRowsAndKitSummariesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_LIBRARY_CORPUS_DIR,
        {{"measurement_row", kv6::lib::fuzz::checkMeasurementRowInput},
         {"kit_summary", kv6::lib::fuzz::checkKitSummaryInput}});
}
