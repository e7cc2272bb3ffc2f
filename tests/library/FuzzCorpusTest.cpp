// Replays the index and favourites fuzz corpora (seeds and every input the fuzzers kept).
#include "fuzz/LibraryFuzzChecks.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(LibraryFuzzCorpus, IndexAndFavouritesFilesKeepTheirProperties)
{
    kv6::test::expectCorporaKeepTheirProperties(KV6_LIBRARY_CORPUS_DIR,
        {{"index", kv6::lib::fuzz::checkIndexInput},
         {"favorites", kv6::lib::fuzz::checkFavoritesInput}});
}
