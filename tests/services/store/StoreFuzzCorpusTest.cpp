// Replays the store and community fuzz corpora (seeds and every input the fuzzers kept):
// answers, community records, pack archives and answer heads keep their properties.
#include "fuzz/HttpHeadFuzzChecks.h"
#include "fuzz/StoreFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(StoreFuzzCorpus, AnswersRecordsAndArchivesKeepTheirProperties)
{
    namespace f = kv6::core::store::fuzz;
    kv6::test::expectCorporaKeepTheirProperties(KV6_SERVICES_CORPUS_DIR,
        {{"store_answer", f::checkStoreAnswerInput},
         {"community_answer", f::checkCommunityAnswerInput},
         {"community_record", f::checkCommunityRecordInput},
         {"pack_archive", f::checkPackArchiveInput},
         {"http_head", kv6::net::fuzz::checkHttpHeadInput}});
}
