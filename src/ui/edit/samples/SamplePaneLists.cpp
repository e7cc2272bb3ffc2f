/*
 * Turns a snapshot of the library index into the rows of one drum category, ranked against a
 * reference or in name order, then narrowed by favourites, search text and lasso. A rebuild reads
 * the category's name order and the favourite marks from two function-static tables that all
 * models share, fills the rows, lets the rank hook reorder them and remembers the result, so that
 * a later rebuild can keep that order without ranking again. Clearing the cached rows marks the
 * model stale until a rebuild, which ensureVisibleRows does on demand. The shared tables have no
 * lock, so calls must stay on one thread.
 */
#include "ui/edit/samples/SamplePaneLists.h"

#include "library/core/Ids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

namespace kv6::ui::edit {

namespace {

// Records that fail their publisher's verification are listed nowhere.
bool usable(const lib::IndexRecord& r) { return r.provenance != 4; }

// Lanes 2, 4 and 5 all land in category 3. Unlike sampleCategoryOf there is no "none" result: lane
// 5 still shows category 3, while a record of drum type 5 belongs to no category.
int laneCategory(int lane)
{
    switch (lane) {
        case 0: return 0;
        case 1: return 1;
        case 3: return 2;
        default: return 3;
    }
}

bool containsText(const std::string& name, const std::string& text)
{
    return text.empty() || juce::String::fromUTF8(name.c_str()).containsIgnoreCase(juce::String::fromUTF8(text.c_str()));
}

// Must write every field of the row: rebuild hands in rows left from the previous list, and a
// field skipped here would keep another record's value.
void setRow(SampleRow& row, const lib::IndexRecord& r, bool favourite)
{
    row.path = r.path;
    row.name = r.name;
    row.drumType = static_cast<int>(r.drumType);
    row.favourite = favourite;
    row.score = -1.0;
    // Placed records are the measured ones; an unmeasured record sits at the origin.
    const bool placed = std::isfinite(r.mapX) && std::isfinite(r.mapY) && (r.hasDescriptor || r.mapX != 0.0 || r.mapY != 0.0);
    // A record at (0, 0) gets 1 with a descriptor and 0 without one. The coordinates are copied
    // either way, NaN included, so place has to be checked before they are used.
    row.place = placed ? 1 : 0;
    row.mapX = r.mapX;
    row.mapY = r.mapY;
}

// The parts of a record a row reads.
void prefetchRecord(const lib::IndexRecord& r)
{
    __builtin_prefetch(&r.path);
    __builtin_prefetch(&r.digest);
    __builtin_prefetch(&r.hasDescriptor);
    __builtin_prefetch(&r.mapX);
}

SampleRow sampleRowOf(const lib::IndexRecord& r, bool favourite)
{
    SampleRow row;
    setRow(row, r, favourite);
    return row;
}

}  // namespace

// The -1 for unknown types equals none of the categories 0..3, which is what drops such records
// from the lists when they are compared with the shown category.
int sampleCategoryOf(int drumType) noexcept
{
    switch (drumType) {
        case 0: return 0;
        case 1: return 1;
        case 3: return 2;
        case 2:
        case 4: return 3;
        default: return -1;
    }
}

bool IndexListModel::rowPlacesFrom(const lib::IndexSnapshot& s) const
{
    // Generation and size are compared besides the pointer because a record vector can change in
    // place. The weak pointer keeps no old index alive, and once it has expired a new index at the
    // same address cannot pass for the old one.
    return s.records != nullptr && !placesRecords.expired() && placesRecords.lock() == s.records &&
           placesGeneration == s.generation && placesSize == s.records->size();
}

// A class filter wins over the lane until showLane clears it. The result stays within 0..3, and
// drumClass relies on that to index its table.
int IndexListModel::shownClass() const { return classFilterSet ? std::clamp(classFilter, 0, 3) : laneCategory(lane); }

std::size_t IndexListModel::shownCategorySize() const
{
    // Counts the category before the favourites, search and lasso filters. The null check has to
    // come first, as nameOrder dereferences the records.
    const lib::IndexSnapshot s = snapshot ? snapshot() : lib::IndexSnapshot{};
    return s.records != nullptr ? nameOrder(s, shownClass()).size() : 0;
}

int IndexListModel::drumClass() const
{
    // The lane's own class while the list shows its category, else the category's first lane.
    static constexpr int firstLane[] = {0, 1, 3, 4};
    const int c = shownClass();
    // With lane 2 and no filter the category is 3 and the lane itself comes back; with lane 0 and
    // the filter on 3 the answer is firstLane[3], lane 4. The range test is needed because
    // laneCategory puts any unknown lane in category 3.
    return lane >= 0 && lane <= 5 && laneCategory(lane) == c ? lane : firstLane[c];
}

void IndexListModel::rebuild(bool rerank)
{
    const lib::IndexSnapshot s = snapshot ? snapshot() : lib::IndexSnapshot{};
    const int category = shownClass();
    // Has to run before the rows are swapped away below: after an unfiltered ranking they are the
    // sole copy of its order.
    if (!rerank)
        keepRankedOrder();
    std::shared_ptr<const std::vector<fmt::Hash16>> ids = favouriteIds ? favouriteIds() : nullptr;
    FavouriteMarks* marks = s.records != nullptr && ids != nullptr && !ids->empty()
                                ? &favouriteMarks(s, std::move(ids))
                                : nullptr;
    const auto favourite = [marks, records = s.records != nullptr ? s.records->data() : nullptr](std::size_t i) {
        return marks != nullptr && marks->marked(records, i);
    };
    // The old rows' storage is reused: a fresh list of this size faults in new pages at
    // every lane change.
    std::vector<SampleRow> all;
    all.swap(rows);
    // Filters apply after ranking, to the finished list. The remembered order thus covers the
    // whole category, and rows hidden by a search return to their places, with their scores, once
    // it is cleared.
    const bool filtered = favouritesOnly || !searchText.empty() || !lassoPaths.empty();
    const auto listInIndexOrder = [&] {
        if (s.records != nullptr)
            for (std::size_t i = 0; i < s.records->size(); ++i) {
                const lib::IndexRecord& r = (*s.records)[i];
                const int type = static_cast<int>(r.drumType);
                if (!usable(r) || sampleCategoryOf(type) != category)
                    continue;
                all.push_back(sampleRowOf(r, favourite(i)));
            }
    };
    const auto byName = [](const SampleRow& a, const SampleRow& b) {
        const int c = juce::String::fromUTF8(a.name.c_str()).compareIgnoreCase(juce::String::fromUTF8(b.name.c_str()));
        return c != 0 ? c < 0 : a.path < b.path;
    };
    // The remembered-order branch appends its rows, so the old ones must go first; the name-order
    // branch overwrites them in place instead.
    if (!(rerank || rankedOrder.empty()))
        all.clear();
    // An empty remembered order counts as none, so the first build ranks even when called with
    // rerank false.
    if (rerank || rankedOrder.empty()) {
        // By name, as the remembered order of this index's category gives it.
        if (s.records != nullptr) {
            // Each field from its record (a record may change in place): over the old rows,
            // whose text buffers are reused.
            const std::vector<std::uint32_t>& order = nameOrder(s, category);
            all.resize(order.size());
            const lib::IndexRecord* records = s.records->data();
            for (std::size_t k = 0; k < order.size(); ++k) {
                // The records lie scattered in name order: the ones a few rows ahead are
                // asked for early, and their paths' text once they are in.
                if (k + 16 < order.size())
                    prefetchRecord(records[order[k + 16]]);
                if (k + 8 < order.size())
                    __builtin_prefetch(records[order[k + 8]].path.data());
                const lib::IndexRecord& r = records[order[k]];
                setRow(all[k], r, favourite(order[k]));
            }
        } else {
            all.clear();
        }
        if (rank)
            rank(all, reference, category);
        // An unfiltered result is left in the rows themselves and copied out later by
        // keepRankedOrder. A filtered one is copied now, since the filter below drops rows from
        // it.
        rankedOrder.clear();
        rankedScoresByOrder.clear();
        rankedInRows = !filtered;
        if (!rankedInRows) {
            rankedOrder.reserve(all.size());
            rankedScoresByOrder.reserve(all.size());
            for (const SampleRow& row : all) {
                rankedOrder.push_back(row.path);
                rankedScoresByOrder.push_back(row.score);
            }
        }
    } else {
        listInIndexOrder();
        // Without re-ranking the rows keep the last ranking; rows new since then follow by name.
        std::map<std::string, std::size_t> place;
        for (std::size_t i = 0; i < rankedOrder.size(); ++i)
            place.emplace(rankedOrder[i], i);
        // Freshly built rows carry score -1, so the remembered score is put back by path; rows new
        // since the ranking keep -1.
        for (SampleRow& row : all)
            if (const auto it = place.find(row.path); it != place.end())
                row.score = rankedScoresByOrder[it->second];
        // With b, a remembered and d, c new, the result is b, a, c, d.
        std::stable_sort(all.begin(), all.end(), [&](const SampleRow& a, const SampleRow& b) {
            const auto pa = place.find(a.path), pb = place.find(b.path);
            if ((pa != place.end()) != (pb != place.end()))
                return pa != place.end();
            if (pa != place.end())
                return pa->second < pb->second;
            return byName(a, b);
        });
    }
    if (!filtered) {
        rows.swap(all);
    } else {
        rows.clear();
        // Filtering keeps the relative order. The lasso test is a binary search, so lassoPaths
        // must be sorted ascending.
        for (SampleRow& row : all)
            if ((!favouritesOnly || row.favourite) && containsText(row.name, searchText) &&
                (lassoPaths.empty() || std::binary_search(lassoPaths.begin(), lassoPaths.end(), row.path)))
                rows.push_back(std::move(row));
    }
    // Selection is an index here: if row 7 was selected and 3 rows remain, it becomes 2. An empty
    // list gives 0, which isSelectableRow rejects.
    selectedRow = rows.empty() ? 0 : std::clamp(selectedRow, 0, static_cast<int>(rows.size()) - 1);
    placesRecords = s.records;
    placesGeneration = s.generation;
    placesSize = s.records != nullptr ? s.records->size() : 0;
    ++rowsGeneration;
    stale = false;
}

// Needs non-null records. The returned reference points into the shared cache, and its contents
// are replaced when the same category is asked for with another index.
const std::vector<std::uint32_t>& IndexListModel::nameOrder(const lib::IndexSnapshot& s, int category)
{
    // One order per category for every list of the editor: the page's and the sample
    // pane's lists ask for the same index.
    static std::array<NameOrder, 4> shared;
    NameOrder& cached = shared[static_cast<std::size_t>(std::clamp(category, 0, 3))];
    if (!cached.records.expired() && cached.records.lock() == s.records && cached.generation == s.generation &&
        cached.size == s.records->size())
        return cached.order;
    cached.records = s.records;
    cached.generation = s.generation;
    cached.size = s.records->size();
    cached.order.clear();
    // Each name upper-cased once, as juce::String::compareIgnoreCase compares them
    // character by character, instead of converted at every comparison.
    std::vector<std::u32string> keys;
    for (std::size_t i = 0; i < s.records->size(); ++i) {
        const lib::IndexRecord& r = (*s.records)[i];
        if (!usable(r) || sampleCategoryOf(static_cast<int>(r.drumType)) != category)
            continue;
        cached.order.push_back(static_cast<std::uint32_t>(i));
        const juce::String name = juce::String::fromUTF8(r.name.c_str());
        std::u32string key;
        for (auto p = name.getCharPointer(); !p.isEmpty();)
            key.push_back(static_cast<char32_t>(juce::CharacterFunctions::toUpperCase(p.getAndAdvance())));
        keys.push_back(std::move(key));
    }
    // Sorts positions rather than the order itself, so that keys and cached.order stay parallel.
    // Order {4, 9, 12} with keys TOM, KICK, SNARE sorts the positions to {1, 2, 0} and yields {9,
    // 12, 4}.
    std::vector<std::uint32_t> at(cached.order.size());
    for (std::uint32_t k = 0; k < at.size(); ++k)
        at[k] = k;
    std::sort(at.begin(), at.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : (*s.records)[cached.order[a]].path < (*s.records)[cached.order[b]].path;
    });
    std::vector<std::uint32_t> sorted;
    sorted.reserve(at.size());
    for (const std::uint32_t k : at)
        sorted.push_back(cached.order[k]);
    cached.order = std::move(sorted);
    return cached.order;
}

IndexListModel::FavouriteMarks& IndexListModel::favouriteMarks(const lib::IndexSnapshot& s,
                                                               std::shared_ptr<const std::vector<fmt::Hash16>> ids)
{
    // One table for every list of the editor, as the name order: they read the same
    // index and the same favourites.
    static FavouriteMarks shared;
    // A change in any part of the key resets all marks to "not looked up". The favourites are
    // compared by pointer, not content, which is why a list must not be edited once given.
    if (shared.records.expired() || shared.records.lock() != s.records || shared.generation != s.generation ||
        shared.size != s.records->size() || shared.ids != ids) {
        shared.records = s.records;
        shared.generation = s.generation;
        shared.size = s.records->size();
        shared.ids = std::move(ids);
        shared.marks.assign(shared.size, 0);
    }
    return shared;
}

// The records must be the ones the table was keyed on, since the index is not checked against the
// marks. The ids must be ascending by compareId16 for the search to find them.
bool IndexListModel::FavouriteMarks::marked(const lib::IndexRecord* records, std::size_t index)
{
    std::uint8_t& mark = marks[index];
    if (mark == 0) {
        const fmt::Hash16& id = records[index].digest;
        mark = std::binary_search(ids->begin(), ids->end(), id,
                                  [](const fmt::Hash16& a, const fmt::Hash16& b) {
                                      return lib::compareId16(a.data(), b.data()) < 0;
                                  })
                   ? 2
                   : 1;
    }
    return mark == 2;
}

void IndexListModel::refresh(bool rerank)
{
    rebuild(rerank);
    if (onChanged)
        onChanged();
}

void IndexListModel::refreshKeepingSelection(bool rerank)
{
    // Copied by value before the rebuild, which refills the rows. If the path is no longer listed,
    // the clamped index from rebuild stands.
    const std::string selected = selectedRow >= 0 && selectedRow < static_cast<int>(rows.size())
                                     ? rows[static_cast<std::size_t>(selectedRow)].path
                                     : std::string();
    rebuild(rerank);
    if (!selected.empty())
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].path == selected) {
                selectedRow = static_cast<int>(i);
                break;
            }
    if (onChanged)
        onChanged();
}

void IndexListModel::ensureVisibleRows()
{
    // Does not call onChanged, unlike refresh.
    if (stale)
        rebuild(false);
}

bool IndexListModel::isSelectableRow(int index) const
{
    return !stale && index >= 0 && index < static_cast<int>(rows.size());
}

void IndexListModel::keepRankedOrder()
{
    if (!rankedInRows)
        return;
    // Dropped before copying, so a second call, as from rebuild after clearCachedRows has emptied
    // the rows, cannot overwrite the saved order with nothing.
    rankedInRows = false;
    rankedOrder.clear();
    rankedScoresByOrder.clear();
    rankedOrder.reserve(rows.size());
    rankedScoresByOrder.reserve(rows.size());
    for (const SampleRow& row : rows) {
        rankedOrder.push_back(row.path);
        rankedScoresByOrder.push_back(row.score);
    }
}

void IndexListModel::clearCachedRows()
{
    keepRankedOrder();
    rows.clear();
    stale = true;
}

int IndexListModel::classOfPath(const std::string& path) const
{
    if (path.empty())
        return 5;
    const lib::IndexSnapshot s = snapshot ? snapshot() : lib::IndexSnapshot{};
    if (s.records == nullptr)
        return 5;
    // Depends on the index being sorted by path in plain byte order. The result is the drum type,
    // not the category, with 5 for anything not found, unusable or outside 0..4.
    const auto it = std::lower_bound(s.records->begin(), s.records->end(), path,
                                     [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
    if (it == s.records->end() || it->path != path || !usable(*it))
        return 5;
    const int type = static_cast<int>(it->drumType);
    return type >= 0 && type <= 4 ? type : 5;
}

void IndexListModel::showLane(int newLane, const SamplePane::LoadedZem& loaded)
{
    lane = std::clamp(newLane, 0, 5);
    reference = loaded;
    classFilterSet = false;
    selectedRow = 0;
    lassoPaths.clear();  // another lane's list starts whole
    // Clearing the flag first spares clearCachedRows from copying out the old lane's order, which
    // the new ranking would discard at once. The search text and the favourites filter are not
    // reset here and carry over to the new lane.
    rankedInRows = false;  // ranked again below
    clearCachedRows();
    refresh(true);
}

std::vector<std::pair<std::string, double>> IndexListModel::rankedScores() const
{
    std::vector<std::pair<std::string, double>> out;
    // Covers the rows now shown, so filtered-out ones are missing; a score of 0 counts as ranked.
    for (const SampleRow& row : rows)
        if (row.score >= 0.0)
            out.emplace_back(row.path, row.score);
    return out;
}

void IndexListModel::notePreview(const std::string& path, int gesture)
{
    notedPreview = path;
    notedGesture = gesture;
}

}  // namespace kv6::ui::edit
