// Replays the model-file fuzz corpora (seeds and every input the fuzzers kept).
#include "fuzz/ModelFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(ModelFuzzCorpus, ModelFilesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_ANALYSIS_CORPUS_DIR,
        {{"stem_model", kv6::analysis::fuzz::checkStemModelInput},
         {"kit_container", kv6::analysis::fuzz::checkKitContainerInput},
         {"kit_model_set", kv6::analysis::fuzz::checkKitModelSetInput}});
}
