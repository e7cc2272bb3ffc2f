// The library similarity map: its layout edge cases, which records get dots and
// with what similarity, the query's placement, and order independence.
#include "library/similarity/LibraryMap.h"

#include "analysis/physical/ClassModels.h"
#include "analysis/physical/SimilarityRanking.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace {

using namespace kv6;
using lib::Bpsr6;
using lib::DrumType;
using lib::FixedCategoryMapPoint;

// Each value is a normal draw around the pooled model's mean, in units of its scale, so the
// descriptors look like measured ones. A seed repeats its descriptor within a build, but
// std::normal_distribution may differ between standard libraries, so tests built on this helper
// compare values from the same run and pin none.
lib::IndexDescriptor descriptorFrom(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    lib::IndexDescriptor d{};
    const auto& row = physical::kPooledModel;
    for (std::size_t j = 0; j < d.size(); ++j)
        d[j] = row[physical::kMeanAt + j] + z(rng) * row[physical::kScaleAt + j];
    return d;
}

// Each pair in arts is an articulation id and the seed of its descriptor. Ids may repeat, which is
// how the repeated-key tests make their input.
lib::IndexRecord record(const std::string& path, DrumType type, std::vector<std::pair<std::uint64_t, std::uint32_t>> arts)
{
    lib::IndexRecord r;
    r.path = path;
    r.drumType = type;
    for (auto [id, seed] : arts) {
        lib::IndexArticulation a;
        a.id = id;
        a.status = 0;
        a.descriptor = descriptorFrom(seed);
        r.articulations.push_back(a);
    }
    return r;
}

// A browse job's results with the entries make gives each articulation of types
// 0..4 (and, with wholeRecords, id 1 of each record without any), in record order;
// no entry: not scored.
template <class Make>
std::shared_ptr<Bpsr6> browseWith(const lib::IndexSnapshot& s, std::optional<lib::IndexDescriptor> query, bool wholeRecords,
                                  Make make)
{
    // The entries are filed by the record's drum type, and the lane passed later to
    // buildLibraryMap plays no part here, so one result can serve any lane.
    auto b = std::make_shared<Bpsr6>();
    std::array<std::shared_ptr<lib::Psr6>, 5> per;
    for (auto& p : per)
        p = std::make_shared<lib::Psr6>();
    for (const auto& r : *s.records) {
        const auto t = static_cast<std::size_t>(r.drumType);
        // A type above 4 has no list to go into; make is not called for it, so it uses up no draw
        // when make holds a generator.
        if (t > 4)
            continue;
        // Path and id are stamped here after make returns, so make has only the scores to fill in
        // and cannot mislabel an entry.
        const auto add = [&](const lib::IndexArticulation* a, std::uint64_t id) {
            if (std::optional<lib::Psr6::Entry> e = make(r, a, id)) {
                e->path = r.path;
                e->articulation = id;
                per[t]->entries.push_back(*e);
            }
        };
        for (const auto& a : r.articulations)
            add(&a, a.id);
        // Here make gets a null articulation. A make that reads the articulation, as the one in
        // scoredBrowse does, must therefore be used with wholeRecords false.
        if (r.articulations.empty() && wholeRecords)
            add(nullptr, 1);
    }
    for (std::size_t t = 0; t < 5; ++t)
        b->perLane[t] = per[t];
    // Lane 5 shares lane 4's list, so both lanes see the same scores.
    b->perLane[5] = b->perLane[4];
    b->queryDescriptor = query;
    return b;
}

// Every articulation of types 0..4 scored at a distance made from its seed,
// consistently with its percent.
std::shared_ptr<Bpsr6> scoredBrowse(const lib::IndexSnapshot& s, bool withQuery)
{
    // Seed 999 is used by no record in these tests, so the query never coincides with a stored
    // descriptor.
    return browseWith(s, withQuery ? std::optional(descriptorFrom(999)) : std::nullopt, false,
                      [](const lib::IndexRecord&, const lib::IndexArticulation* a, std::uint64_t) {
                          lib::Psr6::Entry e;
                          // The distance depends on the descriptor and the id alone, not on the
                          // record's position, so a shuffled library gets the same scores. It is
                          // at least 0.05; id 3 adds 0.03 to that.
                          e.distance = 0.05 + std::fabs(a->descriptor[0] - a->descriptor[1]) * 1e-3 +
                                       0.01 * static_cast<double>(a->id % 7);
                          e.percent = physical::scorePercent(static_cast<float>(e.distance));
                          // Percent was computed from the float value, so the distance is narrowed
                          // to the same float. Left as a double, the pair could disagree by a
                          // rounding step, and an entry whose two scores disagree gets no dot.
                          e.distance = static_cast<float>(e.distance);
                          return std::optional(e);
                      });
}

// Points are published in scaled and shifted coordinates. Scale and offset are undone here so that
// the result is in the units of kCategoryAnchors, the ones the limit of 100 is given in.
double anchorDistance(const Bpsr6::Point& p, std::uint8_t category)
{
    const auto& a = lib::kCategoryAnchors[category];
    return std::hypot(p.x * lib::kMapScale + lib::kMapOffset[0] - a[0], p.y * lib::kMapScale + lib::kMapOffset[1] - a[1]);
}

TEST(FixedCategoryMap, EmptySingleAndIdenticalLayouts)
{
    // With no points there is nothing to derive parameters from, yet the layout still counts as
    // done and the reference lands on the anchor of its category, 1.
    const auto empty = lib::seedFixedCategoryMap({}, lib::FixedCategoryMapReference{3.0, -2.0, 1}, {});
    ASSERT_TRUE(empty.done);
    EXPECT_FALSE(empty.params.has_value());
    ASSERT_TRUE(empty.reference.has_value());
    EXPECT_EQ(*empty.reference, lib::kCategoryAnchors[1]);

    // A lone point has no deviation from its category's mean, so it lands exactly on the anchor
    // whatever its coordinates, and the spread is 1.0 rather than zero.
    const auto single = lib::seedFixedCategoryMap({{4.5, -1.25, 3}}, std::nullopt, {});
    ASSERT_TRUE(single.done);
    EXPECT_EQ(single.positions.at(0), lib::kCategoryAnchors[3]);
    EXPECT_EQ(single.params->spread, 1.0);

    std::vector<FixedCategoryMapPoint> same;
    // Categories 1 and 3 are left out, while 2 and 5 occur twice, so absent, single and repeated
    // categories are all met in one layout.
    for (std::uint8_t c : {0, 2, 2, 4, 5, 5})
        same.push_back({0.3, 0.7, c});
    const auto identical = lib::seedFixedCategoryMap(same, std::nullopt, {});
    ASSERT_TRUE(identical.done);
    EXPECT_EQ(identical.params->spread, 1.0);
    for (std::size_t i = 0; i < same.size(); ++i)
        EXPECT_EQ(identical.positions[i], lib::kCategoryAnchors[same[i].category]) << i;
    const auto& m = identical.params->categoryMeans;
    // The expected means are the coordinates divided by 0.7, the larger of the two: 0.3 becomes
    // 0.3 / 0.7 and 0.7 becomes 1.0. The comparison is exact, so averaging equal values must not
    // add a rounding error.
    EXPECT_EQ(m[2][0], 0.3 / 0.7);
    EXPECT_EQ(identical.params->globalMean[1], 1.0);
}

TEST(FixedCategoryMap, RefusesPointsItCannotPlaceAndStopsOnCancel)
{
    // Three refusals: a coordinate that is not a number, category 6 where the valid ones are 0 to
    // 5, and an infinite reference beside a valid point.
    EXPECT_FALSE(lib::seedFixedCategoryMap({{NAN, 0.0, 0}}, std::nullopt, {}).done);
    EXPECT_FALSE(lib::seedFixedCategoryMap({{0.0, 0.0, 6}}, std::nullopt, {}).done);
    EXPECT_FALSE(lib::seedFixedCategoryMap({{0.0, 0.0, 1}}, lib::FixedCategoryMapReference{INFINITY, 0.0, 1}, {}).done);
    std::vector<FixedCategoryMapPoint> many;
    // There must be enough points for the layout to poll at least four times, since the callback
    // below first answers true on its fourth call. A layout that finished sooner would report
    // done.
    for (int i = 0; i < 5000; ++i)
        many.push_back({std::sin(i * 1.3), std::cos(i * 0.7), static_cast<std::uint8_t>(i % 6)});
    int polls = 0;
    const auto stopped = lib::seedFixedCategoryMap(many, std::nullopt, [&polls] { return ++polls > 3; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_FALSE(stopped.done);
    // Far points stay within 100 units of their anchors.
    many.push_back({1e300, -1e300, 2});
    // The square of 1e300 is beyond the range of a double, so a spread taken from raw squares
    // would be infinite. The check below also fails on a NaN position, because NaN compares less
    // than nothing.
    const auto far = lib::seedFixedCategoryMap(many, std::nullopt, {});
    ASSERT_TRUE(far.done);
    for (std::size_t i = 0; i < many.size(); ++i) {
        const auto& a = lib::kCategoryAnchors[many[i].category];
        EXPECT_LT(std::hypot(far.positions[i][0] - a[0], far.positions[i][1] - a[1]), 100.0) << i;
    }
}

// The key table decides by the key, never by the hash alone: keys that share a hash
// (here all of them) are told apart, the first item of a key stays, and growing past
// the reserved size keeps every key.
TEST(MapKeyTable, KeysSharingAHashStayApart)
{
    // The 300 entries hold 100 distinct paths, three times each, and the id tells the repeats
    // apart: index 150 is "/k/50" with id 1.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back("/k/" + std::to_string(i % 100));
    // Items start at 1 because find returns 0 for a key that is absent.
    lib::MapKeyTable<std::size_t> table;  // 1 + index into paths, with id = index / 100
    // Room for 8 against 300 inserts forces the table to grow while it holds colliding keys.
    table.reserve(8);
    const auto sameAs = [&paths](const std::string& path, std::uint64_t id) {
        // The predicate keeps path by reference, so the string must outlive it. It turns the item
        // back into an index with item - 1 before comparing path and id.
        return [&paths, &path, id](std::size_t item) { return paths[item - 1] == path && (item - 1) / 100 == id; };
    };
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(table.insert(42, i + 1, sameAs(paths[i], i / 100))) << i;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(table.find(42, sameAs(paths[i], i / 100)), i + 1) << i;
        // 999 is offered under a key already held, and the false result says it was not taken.
        EXPECT_FALSE(table.insert(42, 999, sameAs(paths[i], i / 100))) << i;
    }
    const std::string absent = "/k/absent";
    // The hash matches every stored item but no key does, so the search has to end without a hit.
    EXPECT_EQ(table.find(42, sameAs(absent, 0)), 0u);
    // The key is stored, but under hash 42. Callers must pass the same hash to find as they passed
    // to insert.
    EXPECT_EQ(table.find(7, sameAs(paths[0], 0)), 0u);
}

TEST(LibraryMap, AnEmptyLibraryPlacesTheQueryOnItsAnchor)
{
    lib::IndexSnapshot s;
    // Called so that the snapshot has a list, though an empty one: browseWith dereferences
    // s.records without a check.
    s.mutableRecords();
    for (int lane : {1, 5}) {
        auto b = scoredBrowse(s, true);
        ASSERT_TRUE(lib::buildLibraryMap(s, *b, lane, {}));
        // Lane 5 uses category 4's anchor, matching the list it shares with lane 4.
        const auto& a = lib::kCategoryAnchors[lane == 5 ? 4 : lane];
        ASSERT_TRUE(b->referencePlaced);
        // The anchor is in layout units, while the reference is published shifted by 500 and 260
        // and divided by the map scale.
        EXPECT_DOUBLE_EQ(b->reference[0], (a[0] - 500.0) / lib::kMapScale);
        EXPECT_DOUBLE_EQ(b->reference[1], (a[1] - 260.0) / lib::kMapScale);
        EXPECT_FALSE(b->mapParams.has_value());
        EXPECT_TRUE(b->points.empty());
    }
}

TEST(LibraryMap, WhichArticulationsGetDots)
{
    lib::IndexSnapshot s;
    auto& rs = s.mutableRecords();
    rs.push_back(record("/a/kick.wav", DrumType::Kick, {{1, 1}}));
    rs.push_back(record("/a/unscored snare.wav", DrumType::Snare, {{1, 2}}));
    rs.push_back(record("/a/unknown.wav", DrumType::None, {{1, 3}}));
    rs.push_back(record("/a/twice.zem", DrumType::Tom, {{4, 4}, {4, 5}}));
    rs.push_back(record("/a/no fingerprint.zem", DrumType::Hat, {{2, 6}}));
    // A nonzero status keeps the hat off the map, with a query and without one, although its
    // descriptor is finite.
    rs.back().articulations[0].status = 1;
    // This record has no articulations; its own descriptor stands in for one and is keyed by id 1.
    lib::IndexRecord bare;
    bare.path = "/a/bare.wav";
    bare.drumType = DrumType::Cymbal;
    bare.hasDescriptor = true;
    bare.descriptor = descriptorFrom(7);
    rs.push_back(bare);
    lib::IndexRecord broken = record("/a/broken.wav", DrumType::None, {{1, 8}});
    // One NaN among the values is enough to keep the whole articulation off the map.
    broken.articulations[0].descriptor[4] = NAN;
    rs.push_back(broken);

    // scoredBrowse passes wholeRecords as false, so the bare record has a descriptor but no entry.
    auto b = scoredBrowse(s, true);
    // The snare was not scored against the query recording.
    auto per = std::make_shared<lib::Psr6>(*b->perLane[1]);
    // The copy is emptied and then swapped in, which leaves the list perLane[1] pointed to
    // unchanged.
    per->entries.clear();
    b->perLane[1] = per;
    ASSERT_TRUE(lib::buildLibraryMap(s, *b, 0, {}));
    using Key = std::pair<std::string, std::uint64_t>;
    std::vector<Key> keys;
    for (const auto& [k, p] : b->points)
        keys.push_back(k);
    // The bare cymbal record (id 1) was not scored either.
    EXPECT_EQ(keys, (std::vector<Key>{{"/a/kick.wav", 1}, {"/a/twice.zem", 4}, {"/a/unknown.wav", 1}}));
    const auto& kick = b->points.at({"/a/kick.wav", 1});
    // For a scored type the map takes over the entry's percent as it is and turns its distance
    // into a similarity with exp(-distance), so a distance of 0.05 gives about 0.951.
    EXPECT_EQ(kick.score, b->perLane[0]->entries[0].percent);
    EXPECT_DOUBLE_EQ(kick.similarity, std::exp(-b->perLane[0]->entries[0].distance));
    // Unknown drums: the descriptor distance under the lane's class row.
    const double* row = physical::kClassModels[0].data();
    // The browse job scores no unknown drum, so the map has to work from the descriptors. Lane 0
    // selects the class row, and the distance is divided by that row's distance scale before the
    // exponential.
    const double d = physical::descriptorDistance(*b->queryDescriptor, rs[2].articulations[0].descriptor, row);
    const auto& unknown = b->points.at({"/a/unknown.wav", 1});
    EXPECT_DOUBLE_EQ(unknown.similarity, std::exp(-d / row[physical::kDistanceScaleAt]));
    EXPECT_EQ(unknown.score, physical::similarityPercent(d, row));
    // The first of a repeated key wins: the second descriptor never placed a dot.
    ASSERT_TRUE(b->referencePlaced);
    ASSERT_TRUE(b->mapParams.has_value());

    // The same library without a query gives five dots: kick, snare, unknown, the tom's first
    // articulation and the bare cymbal. The hat with status 1 and the record with the NaN stay
    // out.
    auto plain = scoredBrowse(s, false);
    ASSERT_TRUE(lib::buildLibraryMap(s, *plain, 0, {}));
    EXPECT_FALSE(plain->referencePlaced);
    EXPECT_EQ(plain->reference, (std::array<double, 2>{0.0, 0.0}));
    // Without a query every finite descriptor gets a dot, scored or not.
    EXPECT_EQ(plain->points.size(), 5u);
    // -1 marks a dot that has no query to be similar to; a real similarity is an exponential and
    // so never negative.
    for (const auto& [k, p] : plain->points) {
        EXPECT_EQ(p.similarity, -1.0) << k.first;
        EXPECT_EQ(p.score, -1) << k.first;
    }
}

TEST(LibraryMap, TheFirstOfARepeatedKeyWins)
{
    lib::IndexSnapshot s;
    // Id 3 comes twice, with seeds 10 and 11, so the four articulations of this library make three
    // dots.
    s.mutableRecords().push_back(record("/k.zem", DrumType::Kick, {{3, 10}, {3, 11}, {5, 12}}));
    s.mutableRecords().push_back(record("/other.zem", DrumType::Kick, {{1, 13}}));
    auto b = scoredBrowse(s, false);
    ASSERT_TRUE(lib::buildLibraryMap(s, *b, 0, {}));
    // The repeated key's dot is placed from the first descriptor: compare with a map
    // of the same library that holds only the first.
    lib::IndexSnapshot firstOnly = s;
    // Position 1 is the second id 3, so ids 3 and 5 remain with the descriptors from seeds 10 and
    // 12.
    firstOnly.mutableRecords()[0].articulations.erase(firstOnly.mutableRecords()[0].articulations.begin() + 1);
    auto c = scoredBrowse(firstOnly, false);
    ASSERT_TRUE(lib::buildLibraryMap(firstOnly, *c, 0, {}));
    ASSERT_EQ(b->points.size(), 3u);
    // The equality is exact, so the dropped descriptor must not have entered the means or the
    // spread either; even a small share would move the dot.
    EXPECT_EQ(b->points.at({"/k.zem", 3}).x, c->points.at({"/k.zem", 3}).x);
    EXPECT_EQ(b->points.at({"/k.zem", 3}).y, c->points.at({"/k.zem", 3}).y);
}

TEST(LibraryMap, ANonFiniteQueryDescriptorOrACancelPublishesNothing)
{
    lib::IndexSnapshot s;
    s.mutableRecords().push_back(record("/k.wav", DrumType::Kick, {{1, 1}}));
    auto b = scoredBrowse(s, true);
    (*b->queryDescriptor)[10] = INFINITY;
    // One infinite value in the query descriptor makes the whole build fail, though the library
    // itself is sound.
    EXPECT_FALSE(lib::buildLibraryMap(s, *b, 0, {}));
    auto c = scoredBrowse(s, true);
    // The callback answers true on its first call, so even a library of one record must poll at
    // least once.
    EXPECT_FALSE(lib::buildLibraryMap(s, *c, 0, [] { return true; }));
}

// A digest of everything a map publishes, bit for bit, in the map's key order.
std::uint64_t mapDigest(const Bpsr6& b)
{
    std::uint64_t h = 1469598103934665603ull;
    // The running hash feeds each call, so the digest depends on the order of the fields as well
    // as on their bytes. Reordering the calls below changes every pinned digest.
    const auto mix = [&h](const void* p, std::size_t n) { h = rt::fnv1a64Bytes(h, p, n); };
    for (const auto& [k, p] : b.points) {
        // The extra byte is the string's terminating null, which marks where the path ends and the
        // id begins.
        mix(k.first.data(), k.first.size() + 1);
        mix(&k.second, 8);
        // Fields are hashed one by one, so padding bytes inside a point, whose content is
        // unspecified, never reach the digest. Hashing raw bytes also tells 0.0 from -0.0.
        mix(&p.x, 8);
        mix(&p.y, 8);
        mix(&p.similarity, 8);
        mix(&p.score, 4);
    }
    mix(&b.reference, sizeof b.reference);
    mix(&b.referencePlaced, 1);
    // Without parameters nothing is mixed in here, so reading an empty optional is avoided.
    if (b.mapParams) {
        mix(&b.mapParams->coordinateScale, 8);
        mix(&b.mapParams->spread, 8);
        mix(b.mapParams->categoryMeans.data(), sizeof b.mapParams->categoryMeans);
        mix(b.mapParams->categoryPresent.data(), sizeof b.mapParams->categoryPresent);
        mix(b.mapParams->globalMean.data(), sizeof b.mapParams->globalMean);
    }
    return h;
}

// A generated library of every kind of record the map meets: scored and unscored
// articulations of all six types, whole records without articulations, repeated keys,
// inconsistent or missing scores, equal similarities and equal descriptors. The
// descriptors and distances come from raw generator words, so the library is the
// same on every standard library.
lib::IndexSnapshot generatedLibrary()
{
    std::mt19937 rng(87);
    // The divisor is 2 to the power 32, so a 32-bit word becomes a value from 0 up to but not
    // including 1. The standard fixes mt19937's words, unlike the output of its distributions.
    const auto unit = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };
    const auto descriptor = [&] {
        lib::IndexDescriptor d{};
        const auto& row = physical::kPooledModel;
        // Each value lies within two scales of the mean. One word is drawn per value, so an extra
        // draw anywhere shifts all later descriptors and with them the pinned digests.
        for (std::size_t j = 0; j < d.size(); ++j)
            d[j] = row[physical::kMeanAt + j] + (unit() * 4.0 - 2.0) * row[physical::kScaleAt + j];
        return d;
    };
    lib::IndexSnapshot s;
    auto& rs = s.mutableRecords();
    for (int i = 0; i < 900; ++i) {
        lib::IndexRecord r;
        // 7919 shares no factor with 900, so the numbers 0 to 899 each come once and no two
        // records share a path. Record order differs from path order: i = 1 gives "/gen/719.wav".
        r.path = "/gen/" + std::to_string((i * 7919) % 900) + (i % 3 == 0 ? ".zem" : ".wav");
        r.drumType = static_cast<DrumType>(i % 6);
        if (i % 17 == 0) {
            // Of the records without articulations, every second one says it has a descriptor: i =
            // 0 does, i = 17 does not. The descriptor is drawn in both cases.
            r.hasDescriptor = i % 34 == 0;
            r.descriptor = descriptor();
        } else {
            for (std::uint64_t k = 0; k < 1 + static_cast<std::uint64_t>(i % 3); ++k) {
                lib::IndexArticulation a;
                // Ids start at 0 in every fifth record and at 1 elsewhere: i = 5 has ids 0, 1 and
                // 2, i = 2 has 1, 2 and 3.
                a.id = k + (i % 5 == 0 ? 0 : 1);
                a.status = i % 23 == 0 && k == 0 ? 1 : 0;
                // A reused descriptor draws nothing from the generator. At i = 41 the second of
                // three articulations equals the first, giving two keys with the same coordinates.
                a.descriptor = i % 41 == 0 && k == 1 ? r.articulations[0].descriptor : descriptor();
                r.articulations.push_back(a);
            }
            // The loop above ran at least once, so there is a first articulation to repeat; i = 29
            // ends with four, the last equal to the first.
            if (i % 29 == 0)
                r.articulations.push_back(r.articulations[0]);  // a repeated key
        }
        rs.push_back(std::move(r));
    }
    return s;
}

std::shared_ptr<Bpsr6> generatedBrowse(const lib::IndexSnapshot& s, bool withQuery)
{
    std::optional<lib::IndexDescriptor> query;
    if (withQuery) {
        lib::IndexDescriptor q{};
        const auto& row = physical::kPooledModel;
        // The query sits a quarter of a scale above the mean everywhere and takes no draws.
        for (std::size_t j = 0; j < q.size(); ++j)
            q[j] = row[physical::kMeanAt + j] + 0.25 * row[physical::kScaleAt + j];
        query = q;
    }
    std::mt19937 rng(88);
    return browseWith(s, query, true, [&rng](const lib::IndexRecord&, const lib::IndexArticulation*, std::uint64_t) {
        // One word per call decides everything about an entry, so the scores depend on the order
        // of the calls. A repeated articulation gets a word of its own and may score differently
        // from its twin.
        const std::uint32_t word = rng();
        if (word % 13 == 0)
            return std::optional<lib::Psr6::Entry>();  // not scored
        lib::Psr6::Entry e;
        // Few distinct distances, so many dots share a similarity.
        e.distance = static_cast<float>(0.02 * static_cast<double>(word % 40));
        // The remainder gives 40 distances, from 0 to 0.78. Percent agrees with the distance until
        // the next lines spoil some entries.
        e.percent = physical::scorePercent(static_cast<float>(e.distance));
        if (word % 31 == 0)
            e.percent += 1;  // inconsistent: no dot
        // Set after percent was computed, so an ordinary percent stands beside a distance that is
        // not a number.
        if (word % 37 == 0)
            e.distance = NAN;
        return std::optional(e);
    });
}

// The published map of a generated library, pinned bit for bit: any change to how
// dots are chosen, scored, laid out or reassigned shows here.
TEST(LibraryMap, AGeneratedLibraryGivesThePinnedMap)
{
    const lib::IndexSnapshot s = generatedLibrary();
    // With a query the scores thin the dots from 1684 to 1508. Lanes 1 and 5 keep the same number
    // of dots but differ in the digest.
    struct Case {
        int lane;
        bool withQuery;
        std::size_t dots;
        std::uint64_t digest;
    } cases[] = {
        {1, true, 1508, 5199776294259951295ull},
        {5, true, 1508, 7757772358118576218ull},
        {0, false, 1684, 3009330739663471948ull},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because buildLibraryMap writes its result into it. The fixed
        // seed gives lanes 1 and 5 the same scores to start from.
        auto b = generatedBrowse(s, c.withQuery);
        ASSERT_TRUE(lib::buildLibraryMap(s, *b, c.lane, {})) << c.lane;
        EXPECT_EQ(b->points.size(), c.dots) << c.lane;
        EXPECT_EQ(mapDigest(*b), c.digest) << c.lane;
    }
}

TEST(LibraryMap, TheMostSimilarDotsSitClosestToTheQueryAndOrderDoesNotMatter)
{
    lib::IndexSnapshot s;
    auto& rs = s.mutableRecords();
    for (int i = 0; i < 600; ++i) {
        const auto type = static_cast<DrumType>(i % 6);
        // The two seed ranges, 0 to 599 and 5000 to 5599, do not overlap, so no descriptor is made
        // twice from one seed.
        rs.push_back(record("/lib/" + std::to_string(i) + ".wav", type,
                            {{1, static_cast<std::uint32_t>(i)}, {2, static_cast<std::uint32_t>(i + 5000)}}));
    }
    auto b = scoredBrowse(s, true);
    ASSERT_TRUE(lib::buildLibraryMap(s, *b, 2, {}));
    EXPECT_EQ(b->points.size(), 1200u);

    // Within a drum type, more similar never sits farther from the query.
    const double rx = b->reference[0], ry = b->reference[1];
    for (std::uint8_t t = 0; t < 5; ++t) {
        std::vector<std::pair<double, double>> simAndDistance;
        for (const auto& r : rs)
            if (static_cast<std::uint8_t>(r.drumType) == t)
                for (const auto& a : r.articulations) {
                    const auto& p = b->points.at({r.path, a.id});
                    simAndDistance.push_back({p.similarity, std::hypot(p.x - rx, p.y - ry)});
                    EXPECT_LT(anchorDistance(p, t), 100.0);
                }
        // Most similar first, so the distances to the query should rise along the list.
        std::sort(simAndDistance.begin(), simAndDistance.end(), [](auto& x, auto& y) { return x.first > y.first; });
        for (std::size_t i = 1; i < simAndDistance.size(); ++i)
            if (simAndDistance[i].first < simAndDistance[i - 1].first) {
                // Neighbours are compared only where the similarity really falls, since equal ones
                // may share out their places either way. The 1e-12 absorbs rounding in hypot.
                EXPECT_LE(simAndDistance[i - 1].second, simAndDistance[i].second + 1e-12) << int(t) << " " << i;
            }
    }

    lib::IndexSnapshot shuffled;
    shuffled.mutableRecords() = rs;
    std::mt19937 rng(5);
    // Which permutation comes out depends on the standard library, but the checks below hold for
    // any of them.
    std::shuffle(shuffled.mutableRecords().begin(), shuffled.mutableRecords().end(), rng);
    auto c = scoredBrowse(shuffled, true);
    ASSERT_TRUE(lib::buildLibraryMap(shuffled, *c, 2, {}));
    ASSERT_EQ(c->points.size(), b->points.size());
    for (const auto& [k, p] : b->points) {
        const auto& q = c->points.at(k);
        // Bits are compared rather than values. Floating-point sums depend on the order of their
        // terms, so the build must not let the record order reach its sums.
        EXPECT_EQ(std::memcmp(&p.x, &q.x, 8), 0) << k.first;
        EXPECT_EQ(std::memcmp(&p.y, &q.y, 8), 0) << k.first;
        EXPECT_EQ(p.score, q.score);
    }
    EXPECT_EQ(std::memcmp(&b->reference, &c->reference, sizeof b->reference), 0);
    EXPECT_EQ(b->mapParams->spread, c->mapParams->spread);
}

}  // namespace
