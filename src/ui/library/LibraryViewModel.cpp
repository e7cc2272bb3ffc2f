/*
 * Presents six per-class row lists as one flat visible list and keeps selection, lasso, filters
 * and scroll in step while those lists change. A row has two addresses, its class and index in
 * rows and its position in the visible list, and visibleSource links the second back to the first.
 * Positions shift when rows are merged or the family changes, so the selection and lasso are also
 * held as RowRef values that are searched for again. State changes mostly end in applyTail, which
 * merges, resolves, reveals and notifies in that order. A linked partner model receives the shared
 * state through mirrorInto and resolves it against its own rows.
 */
#include "ui/library/LibraryViewModel.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kv6::ui {

std::string formatThousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    // The index is signed because it steps below zero at the end, and stopping at zero avoids a
    // leading comma. For 1234567 commas go in at 4 and then 1, giving 1,234,567; for 123 the loop
    // does not run.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

}  // namespace kv6::ui

namespace kv6::ui::library {

// Substring test that ignores case for A to Z only. Other bytes are compared as they are, so
// accented letters stay case-sensitive. An empty text matches every name.
bool matchesSearch(const std::string& name, const std::string& text)
{
    if (text.empty())
        return true;
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    return lower(name).find(lower(text)) != std::string::npos;
}

namespace {

// Makes a class number usable as an index into the six lists: -1 becomes 0 and 7 becomes 5.
// Callers that must reject a bad class have to check it before this call.
std::size_t clampClass(std::int64_t c) noexcept
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(c, 0, 5));
}

// Trailing path components equal in both paths (file names first); 0 when the file
// names differ.
int sharedTail(const std::string& a, const std::string& b)
{
    // Splits on both separators, so paths in different styles compare: "/a/kit/x.wav" and
    // "C:\b\kit\x.wav" share "x.wav" and "kit", which gives 2.
    const auto split = [](const std::string& p) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : p) {
            if (c == '/' || c == '\\') {
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        parts.push_back(cur);
        return parts;
    };
    const auto pa = split(a), pb = split(b);
    int n = 0;
    for (auto ia = pa.rbegin(), ib = pb.rbegin(); ia != pa.rend() && ib != pb.rend() && *ia == *ib; ++ia, ++ib)
        ++n;
    return n;
}

std::string fileNameOf(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

namespace logic {

// An invalid transport counts as stopped. The standalone field decides which of the two playing
// flags is read; the other one is ignored.
bool transportPlaying(const ListPreviewTransport& t) noexcept
{
    return t.valid != 0 && (t.standalone != 0 ? t.transportPlaying != 0 : t.hostPlaying != 0);
}

// Returns false to suppress a repeat. Source 2 is held back for 140 ms whatever the row, and the
// same row is held back for 400 ms from any source. A row accepted at 1000 is refused at 1200 and
// accepted at 1400.
bool passAutoPreviewRepeat(bool& armed, std::int32_t& lastMs, std::int64_t& lastKey, std::uint8_t source,
                           std::int64_t index, std::uint32_t now) noexcept
{
    if (armed) {
        // Unsigned subtraction stays correct when the millisecond counter wraps: a last value of
        // 0xFFFFFFF0 and a now of 0x10 give 32.
        const std::uint32_t elapsed = now - static_cast<std::uint32_t>(lastMs);
        if ((source == 2 && elapsed < 140) || (index == lastKey && elapsed < 400))
            return false;
    }
    // State is written only for accepted calls, so a stream of refused repeats does not keep
    // pushing the window forward.
    armed = true;
    lastMs = static_cast<std::int32_t>(now);
    lastKey = index;
    return true;
}

}  // namespace logic

// Classes 0 and 1 are families of their own, class 3 is family 2, and everything else, including
// out-of-range numbers, falls into family 3.
int familyOfClass(int c) noexcept
{
    if (c == 0 || c == 1)
        return c;
    return c == 3 ? 2 : 3;
}

// Picks one class that familyOfClass maps back to the given family, so the two tables must change
// together. Family 3 holds several classes and is represented by class 2.
int representativeClass(int family) noexcept
{
    static constexpr int reps[4] = {0, 1, 3, 2};
    return reps[std::clamp(family, 0, 3)];
}

// Classes 4 and 5 share filter slot 4. Slot 5 takes class numbers outside 0 to 5, so the result is
// always a valid index into six slots.
int filterSlotOfClass(int c) noexcept
{
    if (c >= 0 && c <= 4)
        return c;
    return c == 5 ? 4 : 5;
}

LibraryViewModel::~LibraryViewModel()
{
    // Clears the back link only if it still points here; the partner may have been linked to
    // another model since.
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
}

// --- reading rows --------------------------------------------------------------------------

int LibraryViewModel::effectiveFamily() const noexcept
{
    return familyOverride ? *familyOverride : familyOfClass(static_cast<int>(currentClass));
}

int LibraryViewModel::primaryClass() const noexcept
{
    // While the shown family is the one currentClass belongs to, currentClass itself is primary,
    // so class 4 stays 4 rather than becoming 2. An override to another family uses that family's
    // representative. This class alone supplies the unclassified rows on view.
    const int own = familyOfClass(static_cast<int>(currentClass));
    if (familyOverride && *familyOverride != own)
        return representativeClass(*familyOverride);
    return static_cast<int>(currentClass);
}

// Rebuilds the flat list in a fixed order: classified rows of the family's classes by ascending
// class, then unclassified rows of the primary class. visibleIndexOf and sourceOfVisible count
// through rows in this same order without the cache, so a change of order has to be made in all
// three.
void LibraryViewModel::ensureVisibleRows()
{
    const int family = effectiveFamily();
    // A change of family or class is noticed here by itself. A change to the contents of rows is
    // not, so code that edits rows must set visibleDirty.
    if (!visibleDirty && cachedFamily == family && cachedClass == static_cast<std::int32_t>(currentClass))
        return;
    visibleRows.clear();
    visibleSource.clear();
    for (std::uint32_t c = 0; c < 6; ++c) {
        if (familyOfClass(static_cast<int>(c)) != family)
            continue;
        const auto& list = rows[c];
        for (std::uint32_t r = 0; r < list.size(); ++r)
            if (!list[r].unclassified) {
                visibleRows.push_back(list[r]);
                visibleSource.emplace_back(c, r);
            }
    }
    const int primary = primaryClass();
    if (primary >= 0 && primary <= 5) {
        const auto& list = rows[static_cast<std::size_t>(primary)];
        for (std::uint32_t r = 0; r < list.size(); ++r)
            if (list[r].unclassified) {
                visibleRows.push_back(list[r]);
                visibleSource.emplace_back(static_cast<std::uint32_t>(primary), r);
            }
    }
    cachedFamily = family;
    cachedClass = static_cast<std::int32_t>(currentClass);
    visibleDirty = false;
    hashValid = false;
}

// Decides whether a row of the visible list is shown, applying search, favourites and the chip
// filter in turn. It does not look at the lasso, which visibleOrder checks itself.
bool LibraryViewModel::passesFilters(const ZemEntry& row, std::int32_t rowClass) const
{
    if (row.unclassified && rowClass != primaryClass())
        return false;
    if (!matchesSearch(row.name, searchText))
        return false;
    if (favouritesOnly && !row.isFavourite)
        return false;
    const int slot = filterSlotOfClass(static_cast<int>(currentClass));
    // No selected bits and all bits selected both mean no filtering. Just a true subset narrows
    // the list.
    const std::uint32_t sel = slot <= 5 ? (allFilterBits & filterBits[static_cast<std::size_t>(slot)]) : 0u;
    const bool partial = sel != 0 && sel != allFilterBits;
    if (partial) {
        // A partial filter belongs to the slot of currentClass, so it also hides rows of sibling
        // classes. With class 4 current, rows of classes 4 and 5 can pass while class 2 rows drop
        // out.
        if (filterSlotOfClass(rowClass) != slot)
            return false;
        return (row.stemBits & sel) != 0;
    }
    return true;
}

// Returns positions in visibleRows in ascending order, not ranks in the filtered result. If rows
// 0, 3 and 7 pass, the result is 0, 3, 7, and row 7 is drawn third.
std::vector<std::int32_t> LibraryViewModel::visibleOrder()
{
    ensureVisibleRows();
    std::vector<std::int32_t> order;
    order.reserve(visibleRows.size());
    for (std::size_t i = 0; i < visibleRows.size(); ++i) {
        const auto k = static_cast<std::int32_t>(i);
        // An engaged lasso works as a filter, so one that is engaged but empty yields an empty
        // list.
        if (multiSelection && multiSelection->count(k) == 0)
            continue;
        if (passesFilters(visibleRows[i], static_cast<std::int32_t>(visibleSource[i].first)))
            order.push_back(k);
    }
    return order;
}

// Fingerprints the generation, the family and the name and match percentage of each visible row.
// Search text, favourites and chips are not mixed in, so changing just those leaves the hash equal
// and clampScrollToSelection keeps the scroll offset.
std::uint64_t LibraryViewModel::visibleRowsHash()
{
    ensureVisibleRows();
    // This test must follow ensureVisibleRows, which clears hashValid when it rebuilds. The
    // generation is compared separately because it can change without a rebuild.
    if (hashValid && hashGeneration == generation)
        return hashCache;
    std::uint64_t h = kRowsHashStart;
    const auto mix = [&h](std::uint64_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) {
            h ^= (v >> (8 * b)) & 0xffu;
            h *= kRowsHashPrime;
        }
    };
    mix(generation, 8);
    mix(static_cast<std::uint32_t>(effectiveFamily()), 4);
    for (const ZemEntry& row : visibleRows) {
        for (unsigned char c : row.name) {
            h ^= c;
            h *= kRowsHashPrime;
        }
        mix(static_cast<std::uint32_t>(row.matchPercent), 4);
    }
    hashCache = h;
    hashValid = true;
    hashGeneration = generation;
    return h;
}

// Converts a class and row index to a visible position by counting in rows, so it works while the
// cache is stale. Returns -1 for a class outside the shown family, an index out of range or an
// unclassified row outside the primary class. A negative index is accepted, so a failed findRow
// result can be passed straight in.
std::int32_t LibraryViewModel::visibleIndexOf(std::uint32_t c, std::int32_t r) const
{
    if (c > 5 || r < 0)
        return -1;
    const int family = effectiveFamily();
    if (familyOfClass(static_cast<int>(c)) != family)
        return -1;
    const auto& list = rows[c];
    if (static_cast<std::size_t>(r) >= list.size())
        return -1;
    const auto classified = [](const std::vector<ZemEntry>& l, std::size_t end) {
        return static_cast<std::int32_t>(
            std::count_if(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(end), [](const ZemEntry& e) {
                return !e.unclassified;
            }));
    };
    if (!list[static_cast<std::size_t>(r)].unclassified) {
        // Position is the classified rows of earlier family classes plus those before this row.
        // With 3 in class 2, row 1 of class 4 after one classified row lands at 3 + 1 = 4.
        std::int32_t n = 0;
        for (std::uint32_t k = 0; k < c; ++k)
            if (familyOfClass(static_cast<int>(k)) == family)
                n += classified(rows[k], rows[k].size());
        return n + classified(list, static_cast<std::size_t>(r));
    }
    if (static_cast<int>(c) != primaryClass())
        return -1;
    std::int32_t n = 0;
    for (std::uint32_t k = 0; k < 6; ++k)
        if (familyOfClass(static_cast<int>(k)) == family)
            n += classified(rows[k], rows[k].size());
    // Subtracting the classified rows before r leaves the unclassified ones before it. With 10
    // classified rows in the family, r = 5 and 3 classified rows ahead of it, the result is 10 + 2
    // = 12.
    return n + (r - classified(list, static_cast<std::size_t>(r)));
}

// Turns a position into a reference that survives a rebuild of the lists. The reference carries no
// content hash, so findWithFallback tries just the exact lookup for it.
std::optional<RowRef> LibraryViewModel::refAt(std::int32_t i)
{
    ensureVisibleRows();
    if (i < 0)
        return std::nullopt;
    // A position past the visible list is read as a row index in currentClass, and gives nothing
    // if that list is too short as well.
    std::int64_t c = currentClass;
    std::int64_t r = i;
    if (static_cast<std::size_t>(i) < visibleSource.size()) {
        c = visibleSource[static_cast<std::size_t>(i)].first;
        r = visibleSource[static_cast<std::size_t>(i)].second;
    }
    const auto& list = rows[clampClass(c)];
    if (r >= static_cast<std::int64_t>(list.size()))
        return std::nullopt;
    const ZemEntry& e = list[static_cast<std::size_t>(r)];
    return RowRef{static_cast<std::int32_t>(c), e.path, rowId(e), e.name, e.secondary, std::nullopt};
}

// Inverse of visibleIndexOf. It walks rows in display order instead of using the cache, which
// keeps it const and correct while the cache is stale, at the cost of a linear scan.
std::optional<std::pair<std::uint32_t, std::uint32_t>> LibraryViewModel::sourceOfVisible(std::int32_t i) const
{
    if (i < 0)
        return std::nullopt;
    const int family = effectiveFamily();
    std::int64_t left = i;
    for (std::uint32_t c = 0; c < 6; ++c) {
        if (familyOfClass(static_cast<int>(c)) != family)
            continue;
        const auto& list = rows[c];
        // The short-circuit means the countdown moves only on classified rows, so i = 2 stops at
        // the third of them. What remains of the count carries on into the next class and then
        // into the unclassified rows.
        for (std::uint32_t r = 0; r < list.size(); ++r)
            if (!list[r].unclassified && left-- == 0)
                return std::make_pair(c, r);
    }
    const int primary = primaryClass();
    if (primary < 0 || primary > 5)
        return std::nullopt;
    const auto& list = rows[static_cast<std::size_t>(primary)];
    for (std::uint32_t r = 0; r < list.size(); ++r)
        if (list[r].unclassified && left-- == 0)
            return std::make_pair(static_cast<std::uint32_t>(primary), r);
    return std::nullopt;
}

// Points into rows, not into the visibleRows copies. The pointer dies when the lists are replaced,
// as applyFileMerge does, so callers copy the entry before running a callback.
const ZemEntry* LibraryViewModel::visibleRowAt(std::int32_t i)
{
    ensureVisibleRows();
    if (i < 0 || static_cast<std::size_t>(i) >= visibleSource.size())
        return nullptr;
    const auto [c, r] = visibleSource[static_cast<std::size_t>(i)];
    return &rows[c][r];
}

// Reads the cache without refreshing it, because it is const. Call it after something that ran
// ensureVisibleRows, such as visibleRowAt. A position outside the list reports currentClass.
std::int32_t LibraryViewModel::classOfVisible(std::int32_t i) const
{
    if (i >= 0 && static_cast<std::size_t>(i) < visibleSource.size())
        return static_cast<std::int32_t>(visibleSource[static_cast<std::size_t>(i)].first);
    return static_cast<std::int32_t>(currentClass);
}

// Looks for a reference in one class list. The exact mode matches by path, or by name and
// secondary among rows without a path, and then settles duplicates by id. The loose mode finds a
// file that moved, by content hash. With unambiguous set, candidates whose ids differ count as not
// found instead of yielding the first.
std::int32_t LibraryViewModel::findRow(const std::vector<ZemEntry>& classRows, const RowRef& ref, bool unambiguous,
                                       bool loose) const
{
    if (classRows.empty())
        return -1;
    if (!loose) {
        std::vector<std::int32_t> cand;
        for (std::size_t k = 0; k < classRows.size(); ++k) {
            const ZemEntry& e = classRows[k];
            const bool match = !ref.path.empty()
                                   ? e.path == ref.path
                                   : (e.path.empty() && e.name == ref.name && e.secondary == ref.secondary);
            if (match)
                cand.push_back(static_cast<std::int32_t>(k));
        }
        if (ref.id) {
            // A matching id wins. Failing that, the last candidate with no id is accepted, since
            // its id does not contradict the reference. Looking for id 5 among ids 3 and none
            // returns the second; among 3 and 4 it returns -1.
            std::int32_t lastWithout = -1;
            for (std::int32_t k : cand) {
                const auto id = rowId(classRows[static_cast<std::size_t>(k)]);
                if (id && *id == *ref.id)
                    return k;
                if (!id)
                    lastWithout = k;
            }
            return lastWithout;
        }
        if (cand.empty())
            return -1;
        if (!unambiguous)
            return cand.front();
        // Here the reference has no id. If the candidates agree on theirs they are interchangeable
        // and the last is taken; a single different id makes the answer -1.
        const auto first = rowId(classRows[static_cast<std::size_t>(cand.front())]);
        for (std::int32_t k : cand)
            if (rowId(classRows[static_cast<std::size_t>(k)]) != first)
                return -1;
        return cand.back();
    }
    if (ref.path.empty() || !ref.contentHash)
        return -1;
    // Starts below zero so that a file with the right content but another name, which shares 0
    // components, can still be chosen.
    int best = -1;
    std::int32_t bestRow = -1;
    int asked = 0;
    for (std::size_t k = 0; k < classRows.size(); ++k) {
        const ZemEntry& e = classRows[k];
        if (e.path.empty() || !e.hasHash || e.contentId != *ref.contentHash)
            continue;
        const int count = sharedTail(ref.path, e.path);
        // Rows that could not beat the current best are skipped before the content check, so the
        // limited sameContent calls go to rows that would improve the result. On a tie the earlier
        // row stays.
        if (count <= best)
            continue;
        // An exact hash is proof enough. Otherwise sameContent decides, at most four times per
        // lookup; after that, rows without an exact hash are passed over.
        bool same = e.hashExact;
        if (!same && sameContent && asked < 4) {
            ++asked;
            ++const_cast<LibraryViewModel*>(this)->sameContentCalls;
            same = sameContent(ref.path, e.path);
        }
        if (same) {
            best = count;
            bestRow = static_cast<std::int32_t>(k);
        }
    }
    if (bestRow < 0)
        return -1;
    // Repeats the exact lookup with the new path, so the id and ambiguity rules also apply to a
    // moved file that has several rows.
    RowRef moved = ref;
    moved.path = classRows[static_cast<std::size_t>(bestRow)].path;
    return findRow(classRows, moved, unambiguous, false);
}

// The content search runs only after the exact one fails, so a row still at its old path is
// preferred to a copy elsewhere. Both stay within the one class list given.
std::int32_t LibraryViewModel::findWithFallback(const std::vector<ZemEntry>& classRows, const RowRef& ref,
                                                bool unambiguous) const
{
    std::int32_t r = findRow(classRows, ref, unambiguous, false);
    if (r < 0 && !ref.path.empty() && ref.contentHash)
        r = findRow(classRows, ref, unambiguous, true);
    return r;
}

// --- changing state ------------------------------------------------------------------------

void LibraryViewModel::rebuildLassoFrom(const std::vector<RowRef>& refs)
{
    // The set stays engaged even if no reference is found again, and visibleOrder then shows
    // nothing. applyFileMerge drops such an empty set afterwards.
    multiSelection.emplace();
    for (const RowRef& ref : refs) {
        const std::size_t c = clampClass(ref.drumClass);
        const std::int32_t r = findWithFallback(rows[c], ref, false);
        const std::int32_t v = visibleIndexOf(static_cast<std::uint32_t>(c), r);
        if (v >= 0)
            multiSelection->insert(v);
    }
}

// Recomputes positions from the stored references. A reference that is not found gives -1 but is
// kept, so the selection can return once its row does. With neither a reference nor followRef, the
// index is left alone.
void LibraryViewModel::resolveSelection()
{
    if (selectionRef) {
        const std::size_t c = clampClass(selectionRef->drumClass);
        const std::int32_t r = findWithFallback(rows[c], *selectionRef, followRef);
        selectedIndex = visibleIndexOf(static_cast<std::uint32_t>(c), r);
    } else if (followRef) {
        selectedIndex = -1;
    }
    if (multiSelectionRefs)
        rebuildLassoFrom(*multiSelectionRefs);
}

// Finds a pending selection in whichever class holds it and relaxes the family, search, favourites
// and chip settings that stand in its way. Returns true only when the row was found. Otherwise
// revealPending stays set and a later applyTail tries again, which also covers the time spent in
// browser mode.
bool LibraryViewModel::revealSelection()
{
    if (!revealPending || viewMode == "browser" || !selectionRef)
        return false;
    const RowRef& ref = *selectionRef;
    const int start = std::max(0, static_cast<int>(ref.drumClass));
    int foundClass = -1;
    std::int32_t foundRow = -1;
    // The first pass tries exact matches in all six classes before the second tries content, so an
    // exact match elsewhere beats a content match in the reference's own class. Classes wrap from
    // the starting one: 4, 5, 0, 1, 2, 3.
    for (int pass = 0; pass < 2 && foundClass < 0; ++pass) {
        if (pass == 1 && (ref.path.empty() || !ref.contentHash))
            break;
        for (int k = 0; k < 6 && foundClass < 0; ++k) {
            const int c = (start + k) % 6;
            const std::int32_t r = findRow(rows[static_cast<std::size_t>(c)], ref, followRef, pass == 1);
            if (r >= 0) {
                foundClass = c;
                foundRow = r;
            }
        }
    }
    if (foundClass < 0)
        return false;
    // An unclassified row is visible only through the primary class. If that class lists the same
    // row as unclassified, using it avoids switching the family.
    if (rows[static_cast<std::size_t>(foundClass)][static_cast<std::size_t>(foundRow)].unclassified) {
        const int primary = primaryClass();
        const auto& list = rows[clampClass(primary)];
        const std::int32_t r = findWithFallback(list, ref, followRef);
        if (r >= 0 && list[static_cast<std::size_t>(r)].unclassified) {
            foundClass = static_cast<int>(clampClass(primary));
            foundRow = r;
        }
    }
    // Must be set before resolveSelection, which searches just the class named in the reference.
    // The family override has to come first too, because visibleIndexOf rejects classes outside
    // the shown family.
    selectionRef->drumClass = foundClass;
    const int family = familyOfClass(foundClass);
    const bool familyMoved = family != effectiveFamily();
    if (familyMoved) {
        familyOverride = family;
        visibleDirty = true;
    }
    resolveSelection();
    const ZemEntry row = rows[static_cast<std::size_t>(foundClass)][static_cast<std::size_t>(foundRow)];
    if (!matchesSearch(row.name, searchText) && !matchesSearch(fileNameOf(row.path), searchText))
        searchText.clear();
    if (favouritesOnly && !row.isFavourite)
        favouritesOnly = false;
    const int slot = filterSlotOfClass(static_cast<int>(currentClass));
    if (slot <= 5) {
        const std::uint32_t sel = allFilterBits & filterBits[static_cast<std::size_t>(slot)];
        if (sel != 0 && sel != allFilterBits &&
            (filterSlotOfClass(foundClass) != slot || (row.stemBits & sel) == 0)) {
            // Zero means no filter for the slot, which brings the row back. The callback lets the
            // chip display follow the change.
            filterBits[static_cast<std::size_t>(slot)] = 0;
            visibleDirty = true;
            if (onChipsChanged)
                onChipsChanged(static_cast<std::uint8_t>(slot), 0);
        }
    }
    // A lasso that contains the revealed row is kept. Otherwise a lasso, or a change of family,
    // clears both the positions and the references, since they would hide the row or refer to
    // another list.
    if (!(!familyMoved && !multiSelection) && !(multiSelection && multiSelection->count(selectedIndex) != 0)) {
        multiSelection.reset();
        multiSelectionRefs.reset();
    }
    // Cleared before applyTail mirrors this state, so the partner finds nothing left to reveal and
    // does not mirror back in a loop.
    revealPending = false;
    ++revealSerial;
    // Equal serials mark this reveal as one that also asks for a scroll; a reveal without a
    // pending scroll raises just revealSerial.
    if (scrollPending) {
        scrollSerial = revealSerial;
        scrollPending = false;
    }
    return true;
}

void LibraryViewModel::mirrorInto(LibraryViewModel& target)
{
    // Compared before the copy below, which would make the two modes equal and lose the change.
    const bool modeDiffers = target.viewMode != viewMode;
    target.currentClass = currentClass;
    target.familyOverride = familyOverride;
    target.generation = generation;
    if (&target != this) {
        target.searchText = searchText;
        target.favouritesOnly = favouritesOnly;
        target.filterBits = filterBits;
        target.viewMode = viewMode;
        target.mapEnabled = mapEnabled;
        target.selectionRef = selectionRef;
        target.followRef = followRef;
        target.auxRef = auxRef;
        target.loadedRef = loadedRef;
        target.multiSelectionRefs = multiSelectionRefs;
        target.auxText = auxText;
        target.revealPending = revealPending;
        target.revealSerial = revealSerial;
        target.scrollPending = scrollPending;
        target.scrollSerial = scrollSerial;
    }
    // Positions are not copied, since the target's own rows may be arranged differently. They are
    // rebuilt from the references, so a lasso crosses over only if multiSelectionRefs is filled.
    target.multiSelection.reset();
    target.selectedIndex = -1;
    target.visibleDirty = true;
    target.resolveSelection();
    if (modeDiffers && target.onViewModeChanged)
        target.onViewModeChanged(target.viewMode);
    target.reapply();
}

// Inside a batch the change is just remembered, so several changes end in one onChanged call when
// the outermost endBatch runs.
void LibraryViewModel::notify()
{
    if (batchDepth <= 0) {
        if (onChanged)
            onChanged();
    } else {
        notifyPending = true;
    }
}

void LibraryViewModel::endBatch()
{
    --batchDepth;
    if (batchDepth <= 0 && notifyPending) {
        // Reset before the callback, so a batch started from within onChanged does not inherit the
        // old request.
        notifyPending = false;
        if (onChanged)
            onChanged();
    }
}

void LibraryViewModel::applyTail()
{
    // Merging comes first because it can replace the rows that the later steps search. The
    // notification comes last, when listeners can read settled positions.
    applyFileMerge();
    visibleDirty = true;
    rankedCache.valid = false;
    // With no partner, pending reveal, auxRef or followRef, the selected position is kept as it is
    // instead of being searched for again.
    if (partner != nullptr || revealPending || auxRef || followRef)
        resolveSelection();
    if (revealSelection() && partner != nullptr)
        mirrorInto(*partner);
    notify();
}

void LibraryViewModel::reapply() { applyTail(); }

// Decides which side of the selection leads. With reselectFromIndex the position is taken as new,
// its reference is derived from it and a pending reveal is dropped. Without it, an existing
// reference leads and the position follows.
void LibraryViewModel::refresh(bool reselectFromIndex, bool rebuildMultiRefs)
{
    if (reselectFromIndex) {
        revealPending = false;
        scrollPending = false;
    }
    if (reselectFromIndex || (!selectionRef && !followRef))
        selectionRef = refAt(selectedIndex);
    if (rebuildMultiRefs) {
        multiSelectionRefs.reset();
        // The references are collected while the positions still match the current rows, which
        // mirroring or a merge in reapply could change.
        if (multiSelection) {
            std::vector<RowRef> refs;
            for (std::int32_t i : *multiSelection)
                if (auto r = refAt(i))
                    refs.push_back(*r);
            multiSelectionRefs = std::move(refs);
        }
    }
    if (partner != nullptr)
        mirrorInto(*partner);
    reapply();
    if (onRefreshed)
        onRefreshed();
}

// Unknown modes and the current mode are ignored, so no callback fires. The refresh keeps the
// existing references and gives a reveal held back by browser mode its chance to run.
void LibraryViewModel::setViewMode(const std::string& mode)
{
    if (mode != "community" && mode != "browser" && mode != "map")
        return;
    if (mode == viewMode)
        return;
    viewMode = mode;
    if (onViewModeChanged)
        onViewModeChanged(mode);
    refresh(false, false);
}

void LibraryViewModel::setCommunityRows(int drumClass, std::vector<ZemEntry> entries)
{
    for (ZemEntry& e : entries)
        e.isCommunity = true;
    auto& slot = communityRows[clampClass(drumClass)];
    // These fields decide whether the list changed. Entries that differ just in another field
    // count as equal, and the old ones stay without a notification, so a field that matters to the
    // view belongs in both tuples.
    const auto same = [](const ZemEntry& a, const ZemEntry& b) {
        return std::tie(a.name, a.path, a.communityId, a.previewAddress, a.mapPos, a.hasMapPos, a.matchPercent,
                        a.author, a.collection, a.communityState) ==
               std::tie(b.name, b.path, b.communityId, b.previewAddress, b.mapPos, b.hasMapPos, b.matchPercent,
                        b.author, b.collection, b.communityState);
    };
    if (std::equal(slot.begin(), slot.end(), entries.begin(), entries.end(), same))
        return;
    slot = std::move(entries);
    notify();
}

// --- kit-mode file merge -------------------------------------------------------------------

ZemEntry makeMergedRow(const ZemEntry& representative, std::uint32_t mask)
{
    ZemEntry e = representative;
    if (!e.label.empty())
        e.name = e.unclassified ? e.label + " (Unclassified)" : e.label;
    // The id is kept before hasArticulation is cleared; previewAt uses it when the merged row
    // reports no id of its own.
    e.unmergedId = rowId(e);
    e.hasArticulation = false;
    // The mask covers the whole group, so a merged row passes a chip filter if one of its source
    // rows would have.
    e.stemBits = mask;
    return e;
}

// Collapses rows that share a path and an unclassified flag into one. Output is scored groups,
// then unscored groups by name and path, then rows without a path, unchanged and in input order.
std::vector<ZemEntry> mergeRowsByFile(const std::vector<ZemEntry>& in)
{
    struct Group {
        std::size_t rep = 0;
        std::uint32_t mask = 0;
    };
    std::map<std::pair<std::string, bool>, Group> groups;
    std::vector<std::pair<std::string, bool>> order;
    // Picks the group's representative. A negative percentage means unscored and loses to a scored
    // row; between scored rows the strictly higher wins, so ties keep the earlier. Scores -1, 40,
    // 40, 70 move it from index 0 to 1 to 3.
    const auto replaces = [](const ZemEntry& r, const ZemEntry& p) {
        const bool rn = r.matchPercent < 0, pn = p.matchPercent < 0;
        if (rn != pn)
            return pn;
        // Between unscored rows, one with a map position wins, then the lower id. A missing id on
        // the challenger counts as 0, and a representative with no id is not replaced on id.
        if (rn) {
            if (r.hasMapPos != p.hasMapPos)
                return r.hasMapPos;
            const auto pid = rowId(p);
            return pid && rowId(r).value_or(0) < *pid;
        }
        return r.matchPercent > p.matchPercent;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i].path.empty())
            continue;
        const auto key = std::make_pair(in[i].path, in[i].unclassified);
        auto it = groups.find(key);
        if (it == groups.end()) {
            groups.emplace(key, Group{i, in[i].stemBits});
            order.push_back(key);
            continue;
        }
        it->second.mask |= in[i].stemBits;
        if (replaces(in[i], in[it->second.rep]))
            it->second.rep = i;
    }
    std::vector<Group> scored, unscored;
    // The map iterates by key, so the separate order list supplies first-seen order, which the
    // stable sort of unscored groups relies on for ties.
    for (const auto& key : order) {
        const Group& g = groups[key];
        (in[g.rep].matchPercent >= 0 ? scored : unscored).push_back(g);
    }
    // Sorting by the representative's input index ranks each group where its best row stood, not
    // where its first row did.
    std::sort(scored.begin(), scored.end(), [](const Group& a, const Group& b) { return a.rep < b.rep; });
    std::stable_sort(unscored.begin(), unscored.end(), [&in](const Group& a, const Group& b) {
        const ZemEntry &x = in[a.rep], &y = in[b.rep];
        return std::tie(x.name, x.path) < std::tie(y.name, y.path);
    });
    std::vector<ZemEntry> out;
    out.reserve(in.size());
    for (const Group& g : scored)
        out.push_back(makeMergedRow(in[g.rep], g.mask));
    for (const Group& g : unscored)
        out.push_back(makeMergedRow(in[g.rep], g.mask));
    for (const ZemEntry& e : in)
        if (e.path.empty())
            out.push_back(e);
    return out;
}

// Switches rows between the merged and the plain form and returns true only when it did. Both
// forms are built from sourceRows, so a merge can be undone and is never applied on top of
// another.
bool LibraryViewModel::applyFileMerge()
{
    const bool wanted = sourceCaptured && kitMode && (currentClass == 2 || currentClass == 3);
    if (wanted == appliedMerge)
        return false;
    // Selection and lasso are turned into references while their positions still fit the old rows;
    // after the swap the same numbers may name other rows.
    const std::optional<RowRef> selected = refAt(selectedIndex);
    std::optional<std::vector<RowRef>> lasso;
    if (multiSelection) {
        lasso.emplace();
        for (std::int32_t i : *multiSelection)
            if (auto r = refAt(i))
                lasso->push_back(*r);
    }
    std::array<std::vector<ZemEntry>, 6> next;
    for (std::size_t c = 0; c < 6; ++c) {
        next[c] = wanted ? mergeRowsByFile(sourceRows[c]) : sourceRows[c];
        std::vector<std::size_t> oldAt, newAt;
        for (std::size_t k = 0; k < rows[c].size(); ++k)
            if (rows[c][k].path.empty())
                oldAt.push_back(k);
        for (std::size_t k = 0; k < next[c].size(); ++k)
            if (next[c][k].path.empty())
                newAt.push_back(k);
        // Rows without a path are carried over from the current lists, because applyFavourite
        // cannot reach their captured copies and their favourite flag would be lost. They are
        // paired by order, so this is done only when the counts agree.
        if (!oldAt.empty() && oldAt.size() == newAt.size())
            for (std::size_t k = 0; k < oldAt.size(); ++k) {
                next[c][newAt[k]] = rows[c][oldAt[k]];
                if (detailRow && detailRow->drumClass == static_cast<std::int32_t>(c) &&
                    detailRow->index == static_cast<std::int32_t>(oldAt[k]))
                    detailRow->index = static_cast<std::int32_t>(newAt[k]);
            }
    }
    appliedMerge = wanted;
    rows = std::move(next);
    visibleDirty = true;
    if (selected) {
        const std::size_t c = clampClass(selected->drumClass);
        const std::int32_t v =
            visibleIndexOf(static_cast<std::uint32_t>(c), findWithFallback(rows[c], *selected, false));
        // A selection that existed but cannot be found again falls back to the first row, not to
        // no selection.
        selectedIndex = v >= 0 ? v : 0;
    }
    if (lasso) {
        rebuildLassoFrom(*lasso);
        if (multiSelection->empty())
            multiSelection.reset();
    }
    return true;
}

void LibraryViewModel::setKitMode(bool kit)
{
    kitMode = kit;
    // The reapply calls applyFileMerge once more, but the state now agrees and that call returns
    // at once.
    if (applyFileMerge())
        reapply();
}

void LibraryViewModel::captureSourceRows()
{
    // The snapshot is taken once. Merging needs sourceCaptured, so applyFileMerge cannot have
    // merged rows before this point and the snapshot holds the plain form.
    if (sourceCaptured)
        return;
    sourceRows = rows;
    sourceCaptured = true;
    if (applyFileMerge())
        reapply();
}

// --- row actions ---------------------------------------------------------------------------

void LibraryViewModel::selectRow(std::int32_t i, std::uint8_t source)
{
    const ZemEntry* row = visibleRowAt(i);
    if (row == nullptr)
        return;
    // Rows that pin open their detail instead and leave the selection, the loaded row and the
    // preview alone.
    if (pinsOnSelect(*row)) {
        const auto [c, r] = visibleSource[static_cast<std::size_t>(i)];
        pinDetailRow(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r));
        return;
    }
    selectedIndex = i;
    refresh(true, true);
    // Stored for runSelectFollowUp, which may run later through the selectFollowUp hook. Without a
    // hook it runs right here.
    previewFlag = source;
    if (selectFollowUp)
        selectFollowUp();
    else
        runSelectFollowUp();
}

void LibraryViewModel::runSelectFollowUp()
{
    loadSelectedRow();
    // Read and cleared before the early exits, so a refused preview does not carry over to the
    // next selection. Source 0 loads the row without a preview.
    const std::uint8_t source = previewFlag;
    previewFlag = 0;
    if (source == 0)
        return;
    if (const ZemEntry* row = visibleRowAt(selectedIndex))
        if (autoPreviewAllowed(*row, source, selectedIndex))
            previewAt(selectedIndex, -1);
}

void LibraryViewModel::loadSelectedRow()
{
    // Only a listed row loads: an index past the visible rows names no row the user sees.
    const ZemEntry* row = visibleRowAt(selectedIndex);
    if (row == nullptr || !loadRow)
        return;
    // In kit mode the row goes to the current class's lane even if it is listed under another
    // class of the family.
    const std::int32_t lane = kitMode ? static_cast<std::int32_t>(currentClass) : classOfVisible(selectedIndex);
    // Copied because the callback could lead to the lists being replaced, which would leave the
    // pointer dangling.
    const ZemEntry copy = *row;
    loadRow(lane, copy);
}

// Applies the conditions for an automatic preview, among them a valid and stopped transport. The
// repeat check has to stay last because it records the time; run earlier, a preview refused for
// another reason would start the waiting period. Without a clock there is no repeat limit.
bool LibraryViewModel::autoPreviewAllowed(const ZemEntry& row, std::uint8_t source, std::int32_t i)
{
    if (!autoPreviewEnabled || !autoPreviewEnabled())
        return false;
    if (!previewTransport)
        return false;
    const logic::ListPreviewTransport t = previewTransport();
    if (t.valid == 0 || logic::transportPlaying(t))
        return false;
    if (source < 1 || source > 3 || !previewRow || !previewable(row) || pinsOnSelect(row))
        return false;
    if (!nowMs)
        return true;
    return logic::passAutoPreviewRepeat(previewArmed, previewLastMs, previewLastKey, source, i, nowMs());
}

void LibraryViewModel::previewAt(std::int32_t i, std::int32_t idOverride)
{
    const ZemEntry* row = visibleRowAt(i);
    if (row == nullptr || !previewable(*row) || !previewRow)
        return;
    std::int32_t sample = -1;
    const auto small = [](std::uint64_t v) { return v <= 16 ? static_cast<std::int32_t>(v) : -1; };
    // Any non-negative override selects sample 0. Otherwise the row's own id is used, then the one
    // saved at merge time; ids above 16 become -1, so 16 passes and 17 does not.
    if (idOverride >= 0)
        sample = 0;
    else if (const auto id = rowId(*row))
        sample = small(*id);
    else if (row->unmergedId)
        sample = small(*row->unmergedId);
    const ZemEntry copy = *row;
    previewRow(classOfVisible(i), copy, sample);
}

void LibraryViewModel::toggleFavourite(std::int32_t i)
{
    // Only a listed row toggles, as only a listed row loads.
    if (visibleRowAt(i) == nullptr)
        return;
    const auto [c, r] = visibleSource[static_cast<std::size_t>(i)];
    ZemEntry& row = rows[c][r];
    row.isFavourite = !row.isFavourite;
    if (onFavouriteToggled)
        onFavouriteToggled(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r));
    // Copied because applyFavourite ends in applyTail, which can replace the lists that row refers
    // to.
    const ZemEntry copy = row;
    applyFavourite(copy.path, copy.isFavourite);
    if (partner != nullptr)
        partner->applyFavourite(copy.path, copy.isFavourite);
    // Needed for a row without a path, where applyFavourite returns at once and nothing else would
    // refresh the visible copies.
    applyTail();
}

void LibraryViewModel::applyFavourite(const std::string& path, bool favourite)
{
    if (path.empty())
        return;
    // Updating sourceRows as well keeps the flag when a later merge switch rebuilds rows. The same
    // file can be listed in several classes, so the search does not stop at the first match.
    for (auto* lists : {&rows, &sourceRows})
        for (auto& list : *lists)
            for (ZemEntry& e : list)
                if (e.path == path)
                    e.isFavourite = favourite;
    applyTail();
}

// Selects by path, which need not be listed yet: the reveal stays pending until the row appears.
// An empty path clears the selection, and because followRef remains set, refresh does not derive a
// new one from the position.
void LibraryViewModel::selectPath(const std::string& path, std::uint64_t id, bool hasId, bool keepIdForSamePath)
{
    followRef = true;
    scrollPending = false;
    if (!path.empty()) {
        std::int32_t c = static_cast<std::int32_t>(currentClass);
        std::optional<std::uint64_t> refId = hasId ? std::optional<std::uint64_t>(id) : std::nullopt;
        // Selecting the same path again starts from the class where it was last found. Its old id
        // is kept only if the caller asks for that and passes none.
        if (selectionRef && selectionRef->path == path) {
            c = selectionRef->drumClass;
            if (keepIdForSamePath && !hasId)
                refId = selectionRef->id;
        }
        selectionRef = RowRef{c, path, refId, {}, {}, std::nullopt};
        revealPending = true;
        resolveSelection();
    } else {
        selectionRef.reset();
        revealPending = false;
        selectedIndex = -1;
    }
    multiSelection.reset();
    multiSelectionRefs.reset();
    if (partner != nullptr)
        mirrorInto(*partner);
    applyTail();
}

// Searches in the same order as revealSelection, exact in all classes and then by content, but
// changes no selection or filter. An empty path or a miss returns the default result.
LibraryViewModel::Lookup LibraryViewModel::lookupRow(std::int32_t drumClass, const RowRef& ref) const
{
    if (ref.path.empty())
        return {};
    const int start = static_cast<int>(clampClass(drumClass));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !ref.contentHash)
            break;
        for (int k = 0; k < 6; ++k) {
            const int c = (start + k) % 6;
            if (findRow(rows[static_cast<std::size_t>(c)], ref, false, pass == 1) >= 0)
                return {true, c};
        }
    }
    return {};
}

void LibraryViewModel::showFamilyOf(std::int32_t drumClass)
{
    const int family = familyOfClass(static_cast<int>(clampClass(drumClass)));
    if (family == effectiveFamily())
        return;
    // Only state is set here, with no notification. The lasso is dropped because its positions
    // belonged to the previous family's list.
    familyOverride = family;
    visibleDirty = true;
    multiSelection.reset();
    multiSelectionRefs.reset();
}

// Takes an index into the class list, not a visible position. An index out of range or a row with
// an empty secondary is ignored and keeps the earlier pin.
void LibraryViewModel::pinDetailRow(std::int32_t drumClass, std::int32_t index)
{
    if (drumClass < 0 || drumClass > 5 || index < 0 ||
        static_cast<std::size_t>(index) >= rows[static_cast<std::size_t>(drumClass)].size())
        return;
    const ZemEntry& row = rows[static_cast<std::size_t>(drumClass)][static_cast<std::size_t>(index)];
    if (row.secondary.empty())
        return;
    // State 0 means the entries are not known, 1 known but none, 2 known with some, and 3 a direct
    // row. A direct row's count is 0 unless its entries are known.
    DetailRow d{drumClass, index, 0, 0};
    if (row.direct) {
        d.state = 3;
        d.count = row.hasEntries ? row.entryCount : 0;
    } else if (row.hasEntries) {
        d.state = row.entryCount < 1 ? 1 : 2;
        d.count = row.entryCount;
    }
    detailRow = d;
    if (onDetailRowChanged)
        onDetailRowChanged();
    reapply();
}

// --- ranked list keys and scroll clamp -----------------------------------------------------

RankedRowKey rowAt(LibraryViewModel& model, std::int32_t i)
{
    const ZemEntry* row = model.visibleRowAt(i);
    if (row == nullptr)
        return {};
    RankedRowKey key;
    key.drumClass = model.classOfVisible(i);
    key.path = row->path;
    key.id = rowId(*row);
    // Name and secondary identify a row only when it has no path, as in findRow. A row with a path
    // therefore keeps its key when its name changes.
    if (row->path.empty()) {
        key.name = row->name;
        key.secondary = row->secondary;
    }
    return key;
}

logic::ZemDrag zemDragAt(LibraryViewModel& model, std::int32_t i)
{
    logic::ZemDrag drag;
    const ZemEntry* row = model.visibleRowAt(i);
    // Rows without a file and rows that pin on selection return the default drag with an empty
    // path.
    if (row == nullptr || row->path.empty() || pinsOnSelect(*row))
        return drag;
    const std::int32_t c = model.classOfVisible(i);
    drag.path = row->path;
    drag.name = row->name;
    const auto id = rowId(*row);
    // Ids outside 1 to 16 are passed as 0. For the type, class 5 becomes 4, which leaves 5 for
    // unclassified rows and for classes out of range.
    drag.art = id && *id >= 1 && *id <= 16 ? static_cast<int>(*id) : 0;
    drag.type = row->unclassified || c < 0 || c > 5 ? 5 : (c == 5 ? 4 : c);
    return drag;
}

bool sameRankedRow(const RankedRowKey& a, const RankedRowKey& b)
{
    return a.drumClass == b.drumClass && a.path == b.path && a.name == b.name && a.secondary == b.secondary &&
           a.id == b.id;
}

// Fits the scroll offset to the current list and brings the selected row into view. Returns true
// only if that row is in the filtered order. Even on a false result from that check the clamped
// offset has been stored.
bool clampScrollToSelection(LibraryViewModel& model, RankedScroll& list, bool selectMode)
{
    const int listHeight = list.header ? list.height - 98 : list.height - 28;
    if (list.width <= 0 || listHeight <= 0)
        return false;
    const std::vector<std::int32_t> order = model.visibleOrder();
    const auto n = static_cast<std::int64_t>(order.size());
    const std::uint64_t hash = model.visibleRowsHash();
    std::int64_t scroll = 0;
    // A different hash means different list contents, so the old offset is dropped and scrolling
    // starts from the top.
    if (hash == list.lastHash) {
        scroll = std::max(0, list.scroll);
    } else {
        list.lastHash = hash;
    }
    const std::int64_t viewFull = list.header ? std::max(0, list.height - 98) : list.height;
    // With 100 rows of 20, paddings of 4 and 4 and a view of 400 the limit is 2008 - 400 = 1608. A
    // list shorter than the view gives 0.
    const std::int64_t largest =
        std::max<std::int64_t>(0, n * list.rowExtent + list.topPadding + list.bottomPadding - viewFull);
    const auto clamp = [largest](std::int64_t s) { return std::clamp<std::int64_t>(s, 0, largest); };
    scroll = clamp(scroll);
    list.scroll = static_cast<int>(scroll);
    const auto at = std::find(order.begin(), order.end(), model.selectedIndex);
    if (at == order.end())
        return false;
    const std::int64_t p = at - order.begin();
    const std::int64_t pitch = list.rowPitch;
    if (selectMode) {
        scroll = clamp(p * pitch);
        list.selectedKey = rowAt(model, model.selectedIndex);
    } else {
        list.selectedKey.reset();
        // The part hidden by footCover does not count as visible, so a row underneath it is
        // scrolled out.
        const std::int64_t view = std::max(0, (list.header ? list.height - 98 : list.height - 28) - std::max(0, list.footCover));
        const std::int64_t top = p * pitch, bottom = top + pitch;
        const bool outside = bottom <= scroll || top >= scroll + view;
        // With a header, a row wholly outside the view jumps to the start of its page. A view of
        // 300 and a pitch of 20 hold 15 rows, so row 37 is on page 2 and the offset is 2 * 15 * 20
        // = 600. Partly visible rows take the branches below.
        if (list.header && outside) {
            std::int64_t perPage = pitch > 0 ? view / pitch : 1;
            if (perPage < 2)
                perPage = 1;
            const std::int64_t lastPage = n > 0 ? (n - 1) / perPage : 0;
            scroll = std::min(p / perPage, lastPage) * perPage * pitch;
        } else if (top < scroll) {
            // Moves no further than needed. A row above aligns with the top edge and one below
            // with the bottom: row 20 at pitch 20 ends at 420, so a view of 300 scrolls to 120.
            scroll = top;
        } else if (bottom > scroll + view) {
            scroll = bottom - view;
        }
        scroll = clamp(scroll);
    }
    list.scroll = static_cast<int>(scroll);
    return true;
}

}  // namespace kv6::ui::library
