// The art cache against the loopback HTTPS store on a manual clock: the back-off counted
// in requests, a download kept on disk and read back by a second cache without a request,
// bodies that are no image or too long, and addresses off the store hosts never asked.
#include "StoreServer.h"
#include "ui/library/PostedMailbox.h"

#include "services/store/StoreJson.h"
#include "ui/store/StoreArt.h"
#include "ui/store/StoreArtCache.h"

#include <gtest/gtest.h>


namespace kv6::ui::store {
namespace {

using core::store::jsonQuote;

// The caches and the object each test drives report through the mailbox, so a finished fetch takes
// effect only when the test runs the next posted call. The callbacks capture the fixture; caches
// are locals of the test bodies and so go before it.
struct ArtFixture : ::testing::Test {
    test::StoreServer server;
    kv6::test::PostedMailbox posted;
    // The first wait of 3000 ms already crosses 4294967296, so a deadline cut to 32 bits would
    // break the back-off test.
    std::int64_t now = 4294966296LL;  // 1 s before a 32-bit counter would wrap
    int ready = 0;

    // Every call starts a cache with nothing in memory; the disk folder, server, mailbox and clock
    // are what two caches of one test share.
    std::unique_ptr<StoreArtCache> makeCache()
    {
        auto cache = std::make_unique<StoreArtCache>(
            std::make_shared<core::store::JuceStoreTransport>(test::StoreServer::addresses().apiBase,
                                                              server.options()),
            test::StoreServer::addresses(), posted.hook(), [this] { return now; });
        // Counts finished fetches, failed ones as well as good ones: the tests below expect one
        // call for each ask.
        cache->onReady = [this] { ++ready; };
        return cache;
    }
    // Asks for an address not yet fetched, waits for its fetch to finish, asks again.
    juce::Image ask(StoreArtCache& cache, const std::string& address)
    {
        // The first get is empty even when the file is already on disk, because the result comes
        // through the mailbox. EXPECT is used since a fatal ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_FALSE(cache.get(address).isValid());
        EXPECT_TRUE(posted.runNext());
        return cache.get(address);
    }
    // The one red pixel at (3, 4) lets a test tell a real decode from a blank image. A padTo at or
    // below the encoded size changes nothing.
    std::string writePng(const std::string& name, std::size_t padTo = 0)
    {
        juce::Image image(juce::Image::ARGB, 12, 8, true);
        image.setPixelAt(3, 4, juce::Colours::red);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        juce::MemoryBlock bytes = out.getMemoryBlock();
        if (padTo > bytes.getSize())
            bytes.setSize(padTo, true);  // bytes after the end chunk: still a PNG
        const juce::File file = juce::File(server.folder).getChildFile(name);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file.getFullPathName().toStdString();
    }
};

TEST_F(ArtFixture, FailuresWaitThreeSecondsDoublingToAMinute)
{
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.clear());
    auto cache = makeCache();
    const std::string address = "https://storage.test/art/missing.png";  // unanswered: 599
    std::size_t requests = 0;
    // Each turn starts with a request that fails, so the waits listed are those after the first,
    // second and later failures in a row.
    for (const std::int64_t wait : {3000, 6000, 12000, 24000, 48000, 60000, 60000}) {
        EXPECT_FALSE(ask(*cache, address).isValid());
        ++requests;
        EXPECT_EQ(server.countTo("storage.test"), requests);
        // One millisecond short of the wait, a get must start nothing; the last millisecond then
        // lets the next turn's ask go out. After the first failure that means silence at 2999 ms
        // and a request at 3000 ms.
        now += wait - 1;
        EXPECT_FALSE(cache->get(address).isValid());
        EXPECT_FALSE(cache->fetching(address)) << "asked again " << wait - 1 << " ms after a failure";
        now += 1;
    }
    EXPECT_FALSE(ask(*cache, address).isValid());
    EXPECT_EQ(server.countTo("storage.test"), requests + 1);
    // Seven turns and the final ask make eight; the gets made during a wait add none.
    EXPECT_EQ(ready, 8);
    EXPECT_FALSE(artCacheFile(address).exists());
}

TEST_F(ArtFixture, ADownloadIsKeptOnDiskAndReadBackWithoutARequest)
{
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.clear());
    const std::string address = "https://storage.test/art/cover-1.png";
    const std::string served = writePng("cover.png");
    ASSERT_TRUE(server.answer("GET", "/art/cover-1.png", "{\"file\":" + jsonQuote(served) + "}"));
    {
        // The block ends the first cache, so the second one below can only find the image on disk.
        auto cache = makeCache();
        const juce::Image image = ask(*cache, address);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 12);
        EXPECT_EQ(image.getPixelAt(3, 4).getRed(), 255);
    }
    const juce::File file = artCacheFile(address);
    ASSERT_TRUE(file.existsAsFile());
    juce::MemoryBlock kept, sent;
    file.loadFileAsData(kept);
    juce::File(served).loadFileAsData(sent);
    EXPECT_EQ(kept, sent);
    EXPECT_EQ(server.countTo("storage.test"), 1u);

    // Forty days is old but still inside the 45 days a file is kept, so the second cache finds it.
    const juce::Time old = juce::Time::getCurrentTime() - juce::RelativeTime::days(40);
    ASSERT_TRUE(file.setLastModificationTime(old));
    ASSERT_TRUE(server.clear());
    auto second = makeCache();
    EXPECT_TRUE(ask(*second, address).isValid());
    EXPECT_TRUE(server.log().empty());
    // Reading a kept file renews its time, which makes the clean-up count from the last use, not
    // from the download. The extra second keeps rounding of stored times from passing as a
    // renewal.
    EXPECT_GT(file.getLastModificationTime().toMilliseconds(), old.toMilliseconds() + 1000);

    // Left unused for 45 days and a millisecond, the file goes.
    pruneStoreArt(storeArtFolder(), file.getLastModificationTime().toMilliseconds() + kStoreArtKeepMs - 1);
    EXPECT_TRUE(file.existsAsFile());
    pruneStoreArt(storeArtFolder(), file.getLastModificationTime().toMilliseconds() + kStoreArtKeepMs + 1);
    EXPECT_FALSE(file.exists());
}

TEST_F(ArtFixture, BodiesThatAreNoImageAreNeverKept)
{
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.clear());
    // The padded PNG is exactly as long as the limit, which is still accepted. The noise row asks
    // for 4194305 bytes, one more than 4 * 1024 * 1024.
    const std::string fits = writePng("fits.png", static_cast<std::size_t>(kStoreArtLargestFile));
    struct Row {
        const char* name;
        std::string answer;
        bool decodes;
    };
    // The 404 row sends a good PNG, so the status alone must reject it.
    const Row rows[] = {
        {"exactly-4mib.png", "{\"file\":" + jsonQuote(fits) + "}", true},
        {"text.png", "{\"body\":\"not an image at all\"}", false},
        {"empty.png", "{\"body\":\"\"}", false},
        {"status.png", "{\"status\":404,\"file\":" + jsonQuote(writePng("404.png")) + "}", false},
        {"noise.png", "{\"gen\":{\"size\":4194305,\"seed\":3}}", false},
    };
    // One cache serves all rows while the clock stands still: a failure makes only its own address
    // wait.
    auto cache = makeCache();
    for (const Row& row : rows) {
        const std::string address = std::string("https://storage.test/art/") + row.name;
        ASSERT_TRUE(server.answer("GET", std::string("/art/") + row.name, row.answer));
        EXPECT_EQ(ask(*cache, address).isValid(), row.decodes) << row.name;
        EXPECT_EQ(artCacheFile(address).existsAsFile(), row.decodes) << row.name;
        if (row.decodes) {
            EXPECT_EQ(artCacheFile(address).getSize(), kStoreArtLargestFile);
        }
    }
}

TEST_F(ArtFixture, AddressesOffTheStoreHostsAreNeverAsked)
{
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.clear());
    auto cache = makeCache();
    // Each address breaks one rule: the scheme, the host, a raw space, an escaped slash, a parent
    // step or an empty path. A refusal still posts a result, as ask() needs one to run.
    for (const char* address : {"http://storage.test/art/a.png", "https://store.test/art/a.png",
                                "https://media.test/art/a.png", "https://storage.test/art/a.png?x=a b",
                                "https://storage.test/art/%2F.png", "https://storage.test/art/../a.png",
                                "https://storage.test/", "ftp://storage.test/art/a.png"}) {
        EXPECT_FALSE(ask(*cache, address).isValid()) << address;
        EXPECT_FALSE(artCacheFile(address).exists()) << address;
    }
    EXPECT_TRUE(server.log().empty());
    EXPECT_FALSE(cache->get("").isValid());
    // One call for each of the eight refused addresses; the empty address adds none.
    EXPECT_EQ(ready, 8);
}

TEST(StoreArtWait, DoublesFromThreeSecondsToAMinute)
{
    // The argument counts from 0, and the wait is 3000 ms doubled n times: n = 4 gives 48000, and
    // n = 5 would give 96000 but is held at 60000.
    const std::int64_t expected[] = {3000, 6000, 12000, 24000, 48000, 60000, 60000, 60000};
    for (std::uint32_t n = 0; n < 8; ++n)
        EXPECT_EQ(artRetryWaitMs(n), expected[n]) << n;
    // A count far beyond the width of any integer must still give the cap, so the doubling cannot
    // be a bare shift by n.
    EXPECT_EQ(artRetryWaitMs(4000000000u), 60000);
}

}  // namespace
}  // namespace kv6::ui::store
