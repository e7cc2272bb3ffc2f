// Replays the session-marker and outbox-name fuzz corpora (seeds and every input the
// fuzzers kept).
#include "fuzz/TelemetryFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(TelemetryFuzzCorpus, MarkersAndOutboxNamesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_SERVICES_CORPUS_DIR,
        {{"marker", kv6::telem::fuzz::checkMarkerInput},
         {"outbox_name", kv6::telem::fuzz::checkOutboxNameInput}});
}
