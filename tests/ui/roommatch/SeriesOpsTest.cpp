#include "ui/roommatch/SeriesOps.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;

namespace {

const char GS = '\x1D';

std::string seriesKey(std::initializer_list<std::string> parts)
{
    std::string k;
    for (const auto& p : parts) {
        k += p;
        k.push_back(GS);
    }
    return k;
}

rm::Series series(std::vector<std::int64_t> numbers, rm::Record firstRecord = 0)
{
    rm::Series s;
    s.lo = *std::min_element(numbers.begin(), numbers.end());
    s.hi = *std::max_element(numbers.begin(), numbers.end());
    rm::Record r = firstRecord;
    for (auto x : numbers) {
        s.members.emplace_back(x, r);
        s.firstSample.try_emplace(x, r);
        ++r;
    }
    return s;
}

}  // namespace

TEST(RoomMatchSeriesOps, GroupSeriesSkipsUnnumberedAndForeignRecords)
{
    std::vector<rm::NameKey> keys{{seriesKey({"kick", "#"}), 1}, {seriesKey({"kick", "#"}), 3}, {seriesKey({"kick"}), -1},
                                  {seriesKey({"kick", "#"}), 2}, {seriesKey({"snare", "#"}), 7}};
    rm::SeriesMap out;
    rm::groupSeries(out, keys, {0, 1, 2, 3}, {4}, [](rm::Record r) { return r == 3; });
    ASSERT_EQ(out.size(), 2u);
    const auto& kick = out.at(seriesKey({"kick", "#"}));
    EXPECT_EQ(kick.lo, 1);
    EXPECT_EQ(kick.hi, 3);
    EXPECT_EQ(kick.members.size(), 2u);
    EXPECT_EQ(out.at(seriesKey({"snare", "#"})).firstSample.at(7), 4u);
}

TEST(RoomMatchSeriesOps, DistinctSeries)
{
    rm::SeriesMap in{{"a", series({1, 2, 3})}, {"b", series({2, 3, 9})}};
    rm::SeriesMap out;
    EXPECT_FALSE(rm::distinctSeries(in, out));  // a keeps one unique number of three
    EXPECT_TRUE(out.empty());

    rm::SeriesMap two{{"a", series({1, 2})}, {"b", series({2, 5})}};
    EXPECT_TRUE(rm::distinctSeries(two, out));  // two numbers are not tested
    EXPECT_EQ(out.at("a").members.size(), 1u);

    rm::SeriesMap runs{{"a", series({1, 2, 3, 10, 11})}, {"b", series({5, 9})}, {"c", series({14, 18})}};
    rm::SeriesMap cleaned;
    EXPECT_TRUE(rm::distinctSeries(runs, cleaned));
    EXPECT_EQ(cleaned.at("a").lo, 1);
    EXPECT_EQ(cleaned.at("a").hi, 11);
    EXPECT_EQ(cleaned.at("b").lo, 5);  // two runs of one: the first
    EXPECT_EQ(cleaned.at("b").hi, 9);
    EXPECT_EQ(cleaned.at("c").lo, 14);  // a gap of 4 starts a new run

    rm::SeriesMap gapThree{{"a", series({1, 4, 20, 21, 22})}};
    rm::SeriesMap g;
    EXPECT_TRUE(rm::distinctSeries(gapThree, g));
    EXPECT_EQ(g.at("a").lo, 20);  // (20,21,22) is longer than (1,4)
}

TEST(RoomMatchSeriesOps, KeyParts)
{
    const auto k = seriesKey({"kick", "room", "#"});
    EXPECT_EQ(rm::keyParts(k), (std::vector<std::string>{"kick", "room", "#"}));
    EXPECT_EQ(rm::keyParts("kick"), (std::vector<std::string>{}));
    EXPECT_EQ(rm::withoutCommonParts(k, {"kick"}), seriesKey({"room", "#"}));
    EXPECT_EQ(rm::withoutCommonParts("", {"kick"}), "");
    EXPECT_EQ(rm::keyPartSet(seriesKey({"oh1", "room1", "ab#", "#"})), (rm::ArenaSet<std::string>{"1", "ab"}));
    EXPECT_EQ(rm::leadingPlainParts(k), 2u);
    EXPECT_EQ(rm::leadingPlainParts("kick"), 0u);

    rm::SeriesMap map{{seriesKey({"kick", "#"}), series({1, 2, 3, 4})}, {seriesKey({"kick", "top", "#"}), series({1})},
                      {seriesKey({"snare", "#"}), series({9})}};
    // kick is carried by 5 of 6 entries, # is numbered and never common.
    EXPECT_EQ(rm::commonKeyParts(map), (rm::ArenaSet<std::string>{"kick"}));
}

TEST(RoomMatchSeriesOps, SplitStemNumberAndCompatibility)
{
    EXPECT_EQ(rm::splitStemNumber("oh12"), (std::pair<std::string, std::string>{"oh", "12"}));
    EXPECT_EQ(rm::splitStemNumber("12"), (std::pair<std::string, std::string>{"", "12"}));
    EXPECT_EQ(rm::splitStemNumber("o1h"), (std::pair<std::string, std::string>{"#", ""}));
    EXPECT_EQ(rm::splitStemNumber("oh"), (std::pair<std::string, std::string>{"#", ""}));
    const auto [plain, stems] = rm::splitKeyParts(seriesKey({"kick", "vel#", "#", "oh1#"}));
    EXPECT_EQ(plain, (rm::ArenaSet<std::string>{"kick"}));
    EXPECT_EQ(stems, (rm::ArenaSet<std::string>{"vel", "oh"}));

    EXPECT_TRUE(rm::keysCompatible(seriesKey({"kick", "a", "#"}), seriesKey({"kick", "b", "#"})));
    EXPECT_FALSE(rm::keysCompatible(seriesKey({"kick", "a", "x", "#"}), seriesKey({"kick", "b", "#"})));
    EXPECT_FALSE(rm::keysCompatible(seriesKey({"kick", "a", "v#"}), seriesKey({"kick", "r#"})));
    EXPECT_TRUE(rm::keysCompatible(seriesKey({"kick", "v#"}), seriesKey({"kick", "r#"})));
}

TEST(RoomMatchSeriesOps, NumberedSiblingsAndOverlaps)
{
    const rm::ArenaMap<std::uint64_t, rm::ArenaSet<std::string>> keys{
        {1, {seriesKey({"kick", "oh2"}), seriesKey({"snare", "oh3"})}}, {2, {}}};
    EXPECT_TRUE(rm::hasNumberedSibling(keys, 1, seriesKey({"kick", "oh1"})));
    EXPECT_TRUE(rm::hasNumberedSibling(keys, 1, seriesKey({"snare", "oh2"})));
    EXPECT_FALSE(rm::hasNumberedSibling({{1, {seriesKey({"snare", "oh2"})}}}, 1, seriesKey({"kick", "oh1"})));
    EXPECT_FALSE(rm::hasNumberedSibling(keys, 1, seriesKey({"tom", "oh1"})));
    EXPECT_FALSE(rm::hasNumberedSibling(keys, 2, seriesKey({"kick", "oh1"})));
    EXPECT_FALSE(rm::hasNumberedSibling(keys, 3, seriesKey({"kick", "oh1"})));

    rm::SeriesMap map{{"a", series({1, 5})}, {"b", series({8, 9})}};
    EXPECT_TRUE(rm::otherRangeOverlaps(map, "b", 4, 6));
    EXPECT_FALSE(rm::otherRangeOverlaps(map, "a", 1, 5));
    EXPECT_FALSE(rm::otherRangeOverlaps({}, "a", 1, 5));
}

TEST(RoomMatchSeriesOps, NoteShiftedMatch)
{
    // Direct series 11..20 and a neighbour 1..10 that ends just before the room series starts.
    rm::SeriesMap directs{{"d", series({11, 12, 13, 14, 15, 16, 17, 18, 19, 20})}, {"n", series({9, 10, 11, 12})}};
    rm::SeriesMap rooms{{"r", series({13, 14, 15, 16, 17, 18, 19, 20, 21, 22})}};
    rm::ArenaMap<std::string, rm::ShiftRecord> out, open{{"r", {}}};
    std::int32_t direction = 0;
    const rm::ArenaMap<std::uint64_t, rm::ArenaSet<std::string>> none;
    const std::string d = "d", r = "r";
    rm::ShiftContext ctx{true, 2, 2, directs, rooms, d, r, 11, 20, 13, 22, out, r, d, open, direction, false, none, 1};
    rm::noteShiftedMatch(ctx);
    ASSERT_EQ(out.count("r"), 1u);
    EXPECT_EQ(out["r"].shifts, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(out["r"].series, "d");
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(direction, 1);

    // A second match with shifts of the other sign leaves the direction at 2.
    rm::SeriesMap rooms2{{"r", series({1, 2, 3, 4, 5})}, {"p", series({-1, 0, 2})}};
    rm::SeriesMap directs2{{"d", series({3, 4, 5, 6, 7})}};
    rm::ShiftContext back{true, -2, -3, directs2, rooms2, d, r, 3, 7, 1, 5, out, r, d, open, direction, false, none, 1};
    rm::noteShiftedMatch(back);
    EXPECT_EQ(out["r"].shifts, (std::vector<std::int64_t>{-2, -3}));
    EXPECT_EQ(direction, 2);

    // Disabled: nothing happens.
    rm::ArenaMap<std::string, rm::ShiftRecord> none2;
    std::int32_t dir2 = 0;
    rm::ShiftContext off{false, 2, 2, directs, rooms, d, r, 11, 20, 13, 22, none2, r, d, open, dir2, false, none, 1};
    rm::noteShiftedMatch(off);
    EXPECT_TRUE(none2.empty());
}

TEST(RoomMatchSeriesOps, CandidateOrder)
{
    std::vector<rm::SeriesCandidate> list{{1, 2, "b"}, {0, 9, "z"}, {1, 2, "a"}, {1, 1, "c"}};
    std::sort(list.begin(), list.end(), rm::seriesCandidateLess);
    EXPECT_EQ(list[0].key, "z");
    EXPECT_EQ(list[1].key, "c");
    EXPECT_EQ(list[2].key, "a");
}

TEST(RoomMatchSeriesOps, ForeignMarks)
{
    // Direct names carry close, room names of channel 1 carry room; one room name reads like a direct.
    std::vector<rm::Sample> samples;
    std::vector<rm::Words> exact, mics;
    const auto add = [&](int channel, rm::Words words) {
        rm::Sample s;
        s.channel = channel;
        samples.push_back(s);
        exact.push_back(words);
        mics.push_back(words);
    };
    for (int i = 0; i < 4; ++i)
        add(0, {"close"});
    for (int i = 0; i < 4; ++i)
        add(1, {"room"});
    add(1, {"close"});
    rm::ChannelIndex index;
    index.sideCount[0] = 4;
    index.sideCount[1] = 5;
    index.micWordRecords[0]["close"] = 4;
    index.micWordRecords[1]["room"] = 4;
    index.micWordRecords[1]["close"] = 1;
    const rm::ArenaSet<std::int32_t> channels{1};
    rm::ArenaMap<std::int32_t, rm::DocCounts> docs;
    std::vector<std::int8_t> cache(samples.size() * 4, -1);
    rm::ForeignMarkContext ctx{samples, exact, mics, channels, [&](std::int32_t) -> const rm::ChannelIndex& { return index; },
                               docs, cache};
    EXPECT_TRUE(rm::hasForeignMarks(ctx, 8, 1));
    EXPECT_EQ(cache[8 * 4 + 1], 1);
    EXPECT_FALSE(rm::hasForeignMarks(ctx, 4, 1));
    EXPECT_FALSE(rm::hasForeignMarks(ctx, 0, 1));
    EXPECT_EQ(rm::channelDocCounts(docs, samples, exact, 1).count, 5u);
    EXPECT_EQ(rm::channelDocCounts(docs, samples, exact, 1).docs.at("room"), 4u);
}
