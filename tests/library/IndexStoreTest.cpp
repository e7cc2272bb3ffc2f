/*
 * Drives IndexStore through upsert, remove, replaceAll and consolidate, and looks directly at its
 * public parts. A record whose path sorts after the sorted ones is appended to sortedRecords;
 * others wait in pendingRecords, with pendingIndex mapping each path to its position there, until
 * a merge. The tests check that a path is held once, that merges give path order and that
 * modificationCount follows effective changes but not merges. Larger tests keep a std::map as a
 * model beside the store and compare the two after consolidating, since only then are all records
 * in sortedRecords.
 */
#include "library/core/IndexStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

namespace {

using kv6::lib::IndexRecord;
using kv6::lib::IndexStore;

// The tag travels in fileSize, so a test can tell which of several upserts of one path has
// survived.
IndexRecord record(const std::string& path, std::uint64_t tag = 0)
{
    IndexRecord r;
    r.path = path;
    r.fileSize = tag;
    return r;
}

std::vector<std::string> paths(const std::vector<IndexRecord>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.path);
    return out;
}

// The records are the model's, path for path and tag for tag, in its order.
void expectRecordsOf(const std::vector<IndexRecord>& records, const std::map<std::string, std::uint64_t>& model)
{
    // Equal sizes come first, so that expected cannot run past the model's end below. A fatal
    // failure in this helper returns from the helper only, and the calling test goes on.
    ASSERT_EQ(records.size(), model.size());
    auto expected = model.begin();
    for (const IndexRecord& r : records) {
        ASSERT_EQ(r.path, expected->first);
        ASSERT_EQ(r.fileSize, expected->second);
        ++expected;
    }
}

// Zero padding to five digits makes byte order agree with number order up to 99999: without it
// \"10\" would sort before \"9\".
std::string numbered(const char* prefix, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, i);
    return name;
}

TEST(IndexStore, AscendingUpsertsAppendWithNothingPending)
{
    IndexStore store;
    for (int i = 0; i < 100; ++i)
        store.upsert(record(numbered("/lib/", i)));
    EXPECT_EQ(store.sortedRecords.size(), 100u);
    EXPECT_TRUE(store.pendingRecords.empty());
    EXPECT_TRUE(store.pendingIndex.empty());
    EXPECT_TRUE(std::is_sorted(store.sortedRecords.begin(), store.sortedRecords.end(),
                               [](const IndexRecord& a, const IndexRecord& b) { return a.path < b.path; }));
    EXPECT_EQ(store.modificationCount, 100u);
}

TEST(IndexStore, TheSamePathTwiceKeepsOneRecordAndCountsTwice)
{
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        IndexStore store;
        store.upsert(record("/z"));
        // With /z already sorted, /a has to wait among the pending records, so its second upsert
        // replaces a pending record. With /z itself, the replacement happens in the sorted part.
        const std::string path = pending ? "/a" : "/z";
        store.upsert(record(path, 1));
        store.upsert(record(path, 2));
        store.consolidate();
        EXPECT_EQ(store.modificationCount, 3u);
        ASSERT_EQ(store.sortedRecords.size(), pending ? 2u : 1u);
        EXPECT_EQ(store.sortedRecords.front().fileSize, 2u);
    }
}

// An index file may hold records that share a path (the writer never makes one, a damaged
// or foreign file can): loaded, one record per path stays, the last in file order, and a
// later removal of that path leaves none behind.
TEST(IndexStore, ALoadedFileKeepsTheLastRecordOfAPath)
{
    IndexStore store;
    store.upsert(record("/old", 9));
    // The path /b occurs with tags 1, 3 and 5 and /a with 2 and 6, so 5 and 6 must stay. The whole
    // load counts as one modification, which makes 2 with the upsert before it, and /old is gone.
    store.replaceAll({record("/b", 1), record("/a", 2), record("/b", 3), record("/c", 4), record("/b", 5), record("/a", 6)});
    EXPECT_EQ(paths(store.sortedRecords), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(store.sortedRecords[0].fileSize, 6u);
    EXPECT_EQ(store.sortedRecords[1].fileSize, 5u);
    EXPECT_TRUE(store.pendingRecords.empty());
    EXPECT_EQ(store.modificationCount, 2u);
    store.remove("/b");
    store.consolidate();
    EXPECT_EQ(paths(store.sortedRecords), (std::vector<std::string>{"/a", "/c"}));
    store.replaceAll({});
    EXPECT_TRUE(store.sortedRecords.empty());
}

TEST(IndexStore, TheFourThousandNinetySixthPendingRecordMerges)
{
    IndexStore store;
    store.upsert(record("/z"));
    // Numbers descend from 4094 to 0 and all sort before /z, so none can be appended. The 4095
    // records stay pending; /b is the 4096th and sets off the merge, which gives 1 + 4096 = 4097
    // sorted records.
    for (int i = 0; i < 4095; ++i)
        store.upsert(record(numbered("/a", 4094 - i)));
    EXPECT_EQ(store.pendingRecords.size(), 4095u);
    EXPECT_EQ(store.pendingIndex.size(), 4095u);
    EXPECT_EQ(store.sortedRecords.size(), 1u);
    store.upsert(record("/b"));
    EXPECT_TRUE(store.pendingRecords.empty());
    EXPECT_TRUE(store.pendingIndex.empty());
    ASSERT_EQ(store.sortedRecords.size(), 4097u);
    EXPECT_EQ(store.sortedRecords.front().path, "/a00000");
    EXPECT_EQ(store.sortedRecords[4095].path, "/b");
    EXPECT_EQ(store.sortedRecords.back().path, "/z");
    EXPECT_EQ(store.modificationCount, 4097u);
}

TEST(IndexStore, RemovingAnAbsentPathChangesNothing)
{
    IndexStore store;
    store.upsert(record("/m"));
    store.upsert(record("/a"));
    const auto before = store.modificationCount;
    store.remove("/q");
    store.remove("");
    EXPECT_EQ(store.modificationCount, before);
    EXPECT_EQ(paths(store.sortedRecords), std::vector<std::string> {"/m"});
    EXPECT_EQ(paths(store.pendingRecords), std::vector<std::string> {"/a"});
    // A sorted record is removed at once, without a merge, and the pending /a is not touched by
    // it.
    store.remove("/m");
    EXPECT_EQ(store.modificationCount, before + 1);
    EXPECT_TRUE(store.sortedRecords.empty());
}

TEST(IndexStore, RemovingTheFirstOfThreePendingMovesTheThirdIntoItsPlace)
{
    IndexStore store;
    store.upsert(record("/z"));
    store.upsert(record("/c"));
    store.upsert(record("/a"));
    store.upsert(record("/b"));
    ASSERT_EQ(paths(store.pendingRecords), (std::vector<std::string> {"/c", "/a", "/b"}));
    store.remove("/c");
    EXPECT_EQ(paths(store.pendingRecords), (std::vector<std::string> {"/b", "/a"}));
    // The last pending record fills the gap, so its entry in pendingIndex must change from 2 to 0.
    // A stale 2 would point past the end of the two records left, and the upsert of /b below would
    // not find its record.
    EXPECT_EQ(store.pendingIndex.at("/b"), 0u);
    EXPECT_EQ(store.pendingIndex.at("/a"), 1u);
    EXPECT_EQ(store.pendingIndex.count("/c"), 0u);
    store.upsert(record("/b", 9));
    ASSERT_EQ(store.pendingRecords.size(), 2u);
    EXPECT_EQ(store.pendingRecords[0].fileSize, 9u);
    // The last pending record removed: nothing moves.
    store.remove("/a");
    EXPECT_EQ(paths(store.pendingRecords), std::vector<std::string> {"/b"});
    // Four upserts, two removals and one replacement make 7.
    EXPECT_EQ(store.modificationCount, 7u);
}

TEST(IndexStore, PathsSortAsUnsignedBytes)
{
    IndexStore store;
    // The byte 0xC3 is 195 unsigned but -61 as a signed char, which would put that path ahead of
    // the letters. The empty path is a valid key here and sorts first, and b comes before b/ as
    // its prefix.
    for (const char* p : {"b/", "\xC3\xA9", "b", "a", "B", "z", ""})
        store.upsert(record(p));
    store.consolidate();
    EXPECT_EQ(paths(store.sortedRecords), (std::vector<std::string> {"", "B", "a", "b", "b/", "z", "\xC3\xA9"}));
}

// A merge within the sorted vector's capacity and one that must grow it take
// different ways; both must place runs of every length, at both ends and between
// neighbours, with each record's own contents.
TEST(IndexStore, MergesInPlaceAndIntoAGrownVectorAgree)
{
    struct Case {
        const char* name;
        std::vector<int> sorted;   // numbers of the paths already sorted
        std::vector<int> pending;  // numbers upserted afterwards, in this order
    };
    auto range = [](int from, int to, int by) {
        std::vector<int> v;
        for (int i = from; i < to; i += by)
            v.push_back(i);
        return v;
    };
    const std::vector<Case> cases = {
        {"all pending first", range(1000, 2000, 1), range(0, 1000, 3)},
        {"all pending last but one", range(0, 1000, 1), {500, 1001, 1002, 1003}},
        {"one at each end of a long run", range(1, 3000, 1), {0, 5000}},
        {"interleaved", range(0, 2000, 2), range(1, 2000, 2)},
        {"descending between neighbours", range(0, 3000, 3), {2999, 2998, 1, 2, 1501, 1502}},
        {"into an empty sorted part", {}, {5, 3, 9, 1}},
    };
    for (const Case& c : cases) {
        for (const bool roomy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (roomy ? ", in place" : ", grown"));
            IndexStore store;
            std::map<std::string, std::uint64_t> model;
            for (const int n : c.sorted) {
                store.upsert(record(numbered("/lib/", n), static_cast<std::uint64_t>(n)));
                model[numbered("/lib/", n)] = static_cast<std::uint64_t>(n);
            }
            // The sorted numbers ascend, so each was appended. The pending lists below stay under
            // 4096 entries, so the merge under test is the explicit consolidate.
            ASSERT_TRUE(store.pendingRecords.empty());
            // Reserving room for all later records lets the merge work without reallocating, and
            // the capacity check after it confirms that. Shrinking drops spare room so that the
            // vector has to grow; it is only a request to the library, so no capacity is checked
            // for that variant.
            if (roomy)
                store.sortedRecords.reserve(store.sortedRecords.size() + c.pending.size());
            else
                store.sortedRecords.shrink_to_fit();
            const std::size_t capacity = store.sortedRecords.capacity();
            for (const int n : c.pending) {
                // Adding 100000 sets these tags apart from the sorted ones: number 500, upserted
                // in both lists, must end up with 100500.
                store.upsert(record(numbered("/lib/", n), 100000u + static_cast<std::uint64_t>(n)));
                model[numbered("/lib/", n)] = 100000u + static_cast<std::uint64_t>(n);
            }
            store.consolidate();
            EXPECT_TRUE(store.pendingRecords.empty());
            EXPECT_TRUE(store.pendingIndex.empty());
            if (roomy) {
                EXPECT_EQ(store.sortedRecords.capacity(), capacity);
            }
            expectRecordsOf(store.sortedRecords, model);
        }
    }
}

// Each pending record keeps the place its upsert found among the sorted records.
// Removals move those places, and a sorted part changed directly (as a caller
// may) makes some of them wrong: the merge must still give path order.
TEST(IndexStore, AMergeAfterChangesBetweenUpsertsKeepsPathOrder)
{
    using Change = void (*)(IndexStore&, std::map<std::string, std::uint64_t>&);
    struct Case {
        const char* name;
        Change change;
    };
    // The sorted paths are /b, /d, /f, /h and /j, so /c and /c1 both belong at position 1 and /g
    // at 3. Removing /f moves /g's position to 2. Renaming /b to /c3 puts /c and /c1 in front of
    // position 0, and inserting /c5 shifts /e and /g up by one. The direct edits leave the sorted
    // part itself in order, and each change is repeated in the model.
    const std::vector<Case> cases = {
        {"nothing", [](IndexStore&, std::map<std::string, std::uint64_t>&) {}},
        {"a sorted record before every place removed",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) { s.remove("/b"); m.erase("/b"); }},
        {"a sorted record between the places removed",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) { s.remove("/f"); m.erase("/f"); }},
        {"the last sorted record removed",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) { s.remove("/j"); m.erase("/j"); }},
        {"the first pending record removed",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) { s.remove("/g"); m.erase("/g"); }},
        {"a sorted path renamed directly",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) {
             s.sortedRecords.front().path = "/c3";
             m["/c3"] = m["/b"];
             m.erase("/b");
         }},
        {"a sorted record erased directly",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) {
             s.sortedRecords.erase(s.sortedRecords.begin());
             m.erase("/b");
         }},
        {"a sorted record inserted directly",
         [](IndexStore& s, std::map<std::string, std::uint64_t>& m) {
             s.sortedRecords.insert(s.sortedRecords.begin() + 1, record("/c5", 55));
             m["/c5"] = 55;
         }},
    };
    for (const Case& c : cases) {
        for (const bool roomy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (roomy ? ", in place" : ", grown"));
            IndexStore store;
            std::map<std::string, std::uint64_t> model;
            std::uint64_t tag = 0;
            for (const char* p : {"/b", "/d", "/f", "/h", "/j"}) {
                store.upsert(record(p, ++tag));
                model[p] = tag;
            }
            // Five sorted and six pending records, plus the one inserted directly, make 12 at
            // most, so 20 leaves enough room.
            if (roomy)
                store.sortedRecords.reserve(20);
            else
                store.sortedRecords.shrink_to_fit();
            // Two share a place, one sorts first and one last.
            for (const char* p : {"/g", "/c", "/a", "/e", "/k", "/c1"}) {
                store.upsert(record(p, ++tag));
                model[p] = tag;
            }
            c.change(store, model);
            store.consolidate();
            expectRecordsOf(store.sortedRecords, model);
            // The merged store still finds every path: a replacement adds nothing.
            for (const auto& [path, value] : model)
                store.upsert(record(path, value + 100));
            EXPECT_TRUE(store.pendingRecords.empty());
            EXPECT_EQ(store.sortedRecords.size(), model.size());
        }
    }
}

// Seeded random upserts, removals and merges against a std::map: the same
// records in the same order, and one modification per upsert and per removal
// that removed something.
TEST(IndexStore, AgreesWithAMapOverTwentyThousandOperations)
{
    std::mt19937 rng(2718);
    IndexStore store;
    std::map<std::string, std::uint64_t> model;
    std::uint64_t changes = 0;
    for (std::uint64_t op = 0; op < 20000; ++op) {
        // Short paths, so that they repeat; some sort last, so that appends happen.
        std::string path = "/";
        // One to three letters out of 20 give 20 + 400 + 8000 = 8420 paths, few enough for
        // replacements and real removals to occur.
        const int length = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < length; ++i)
            path += static_cast<char>('a' + rng() % 20);
        // The tilde sorts after the letters, and the operation number makes the path unique. A
        // removal drawn with such a path therefore finds nothing and must leave the count alone.
        if (rng() % 10 == 0)
            path = "/~" + std::to_string(op);
        const unsigned kind = rng() % 100;
        if (kind < 60) {
            store.upsert(record(path, op));
            model[path] = op;
            ++changes;
        } else if (kind < 98) {
            // std::map's erase returns 1 or 0, so only a removal that hits a record adds to the
            // expected count.
            changes += model.erase(path);
            store.remove(path);
        } else {
            store.consolidate();
        }
        ASSERT_EQ(store.modificationCount, changes);
        // The two parts add up to the model's size only if no path is held in both at once.
        ASSERT_EQ(store.sortedRecords.size() + store.pendingRecords.size(), model.size());
    }
    store.consolidate();
    expectRecordsOf(store.sortedRecords, model);
}

}  // namespace
