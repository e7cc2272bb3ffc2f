// Room pairing by hand: the detail strip's pill steps, the pair menu of a room sample
// with its candidates by name likeness, and the manual partners as one undoable step.
#include "ui/zemedit/ZemEditOverlay.h"

#include "ui/roommatch/Stems.h"

#include <algorithm>
#include <map>
#include <set>

namespace kv6::ui::zemedit {

namespace logic {

namespace {

std::vector<std::string> tokenTexts(const std::vector<roommatch::Token>& tokens)
{
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& t : tokens)
        out.push_back(t.text);
    return out;
}

// The first position where the label stands as consecutive tokens; the empty label
// stands at 0. npos when it does not occur.
std::size_t labelRunAt(const std::vector<std::string>& tokens, const std::vector<std::string>& label)
{
    if (label.empty())
        return 0;
    if (label.size() > tokens.size())
        return std::string::npos;
    for (std::size_t i = 0; i + label.size() <= tokens.size(); ++i)
        if (std::equal(label.begin(), label.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i)))
            return i;
    return std::string::npos;
}

// Only a token made entirely of digits changes: "007" becomes "7", "000" becomes "0", and "a01"
// comes back as it was. Differently padded numbers in two names can then compare equal.
std::string numberWithoutZeros(std::string t)
{
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return t;
    const auto first = t.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : t.substr(first);
}

// The length of the longest common subsequence: shared tokens must keep their order but need not
// be adjacent. {kick, 3, soft} against {kick, soft} gives 2.
std::size_t commonTokenRun(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::size_t m = b.size();
    std::vector<std::size_t> prev(m + 1, 0), row(m + 1, 0);
    for (const auto& token : a) {
        row[0] = 0;
        for (std::size_t j = 1; j <= m; ++j)
            row[j] = token == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        // After the swap prev holds the row just finished, and the old one is overwritten next
        // round. That is why the result is read from prev, which is still all zeros when a is
        // empty.
        std::swap(prev, row);
    }
    return prev[m];
}

}  // namespace

// With a label, its first occurrence is cut out of the name's tokens, and a name that lacks it
// keeps them all. Without one, the name goes through stripMicWords before it is split.
std::vector<std::string> matchTokens(const std::string& name, const std::vector<std::string>* label)
{
    std::vector<std::string> tokens;
    if (label != nullptr) {
        tokens = tokenTexts(roommatch::tokenize(name, true));
        const std::size_t at = labelRunAt(tokens, *label);
        if (at != std::string::npos)
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at),
                         tokens.begin() + static_cast<std::ptrdiff_t>(at + label->size()));
    } else {
        tokens = tokenTexts(roommatch::tokenize(roommatch::stripMicWords(name), true));
    }
    // Zeros are dropped only after the label is cut, because the label arrives with its numbers as
    // spelled and would otherwise fail to match.
    for (auto& t : tokens)
        t = numberWithoutZeros(std::move(t));
    return tokens;
}

// Twice the shared tokens over the sum of both lengths, so 0 to 1: three and two tokens sharing
// two give 4 / 5 = 0.8. Two empty lists would divide zero by zero, hence the early return.
double nameLikeness(const std::vector<std::string>& room, const std::vector<std::string>& direct)
{
    if (room.empty() || direct.empty())
        return 0.0;
    return 2.0 * static_cast<double>(commonTokenRun(room, direct)) / static_cast<double>(room.size() + direct.size());
}

}  // namespace logic

void ZemEditOverlay::cycleSampleField(std::uint64_t id, char field)
{
    const auto& m = viewModel.model;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return;
    const std::size_t count = field == 'l' ? m.layers.size() : m.articulations.size();
    const std::int32_t at = field == 'l' ? s->layer : s->articulation;
    // A negative index must not reach the cast below, where it would turn into a huge unsigned
    // value, and a count of 0 would break the modulo.
    if (count < 2 || at < 0)
        return;
    // Steps to the next entry and wraps: with three layers, index 2 goes to 0.
    viewModel.assignField(id, field, static_cast<std::uint32_t>((static_cast<std::size_t>(at) + 1) % count));
    checkStructure();
}

// Builds the list in order of trust: the review's own candidates for the sample, then the partners
// of its review entries, then the remaining direct samples of the same articulation by name
// likeness. The order matters to callers, since buildPairMenu turns positions into item ids. Empty
// without a match result or when the sample is not on channels 1 to 3.
std::vector<std::uint64_t> ZemEditOverlay::pairCandidates(std::uint64_t id) const
{
    std::vector<std::uint64_t> out;
    if (!matchResult)
        return out;
    const auto& rows = storedInput.engine.samples;
    const auto self = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.id == id; });
    if (self == rows.end() || self->channel < 1 || self->channel > 3)
        return out;
    const logic::roommatch::Review& review = *matchResult;
    // Id 0 stands for no sample and is skipped; a repeated id keeps its first, higher place.
    const auto add = [&out](std::uint64_t direct) {
        if (direct != 0 && std::find(out.begin(), out.end(), direct) == out.end())
            out.push_back(direct);
    };
    if (const auto w = review.whyIndex.find(id); w != review.whyIndex.end() && w->second < review.whys.size())
        for (const auto& c : review.whys[w->second].candidates)
            add(c.directId);
    for (const auto* p : reviewEntriesFor(review, id))
        add(p->directId);

    // The naming rule of the room channel whose room label the name holds.
    std::vector<std::string> roomTokens = logic::matchTokens(self->name, nullptr);
    std::optional<std::vector<std::string>> directLabel;
    const auto wordsOf = [](const std::string& text) {
        std::vector<std::string> t;
        for (auto& k : logic::roommatch::tokenize(text, true))
            t.push_back(std::move(k.text));
        return t;
    };
    const std::vector<std::string> nameTokens = wordsOf(self->name);
    // The first fitting rule of the channel wins, and a rule with an empty room label fits every
    // name. Room and direct names each lose their own label, so only the rest of the names is
    // compared.
    for (const auto& rule : review.rules) {
        if (rule.channel != self->channel)
            continue;
        std::vector<std::string> roomLabel = wordsOf(rule.roomLabel);
        if (roomLabel.empty() || std::search(nameTokens.begin(), nameTokens.end(), roomLabel.begin(), roomLabel.end()) !=
                                     nameTokens.end()) {
            roomTokens = logic::matchTokens(self->name, &roomLabel);
            directLabel = wordsOf(rule.directLabel);
            break;
        }
    }
    struct Scored {
        double score;
        std::string spaced;
        std::uint64_t id;
    };
    std::vector<Scored> scored;
    for (const auto& r : rows) {
        if (r.channel != 0 || r.articulation != self->articulation ||
            std::find(out.begin(), out.end(), r.id) != out.end())
            continue;
        const auto tokens = logic::matchTokens(r.name, directLabel ? &*directLabel : nullptr);
        scored.push_back({logic::nameLikeness(roomTokens, tokens), logic::roommatch::spacedName(r.name), r.id});
    }
    // Equal scores fall back to the spaced name and then the id, so the order does not depend on
    // std::sort, which may reorder equal elements.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.spaced != b.spaced)
            return a.spaced < b.spaced;
        return a.id < b.id;
    });
    for (const auto& s : scored)
        out.push_back(s.id);
    return out;
}

juce::PopupMenu ZemEditOverlay::buildPairMenu(std::uint64_t id, const std::vector<std::uint64_t>& candidates) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Pair with");
    std::uint64_t ticked = 0;
    if (matchResult)
        if (const auto entries = reviewEntriesFor(*matchResult, id); !entries.empty())
            ticked = entries.front()->directId;
    const auto item = [&](std::size_t i) {
        juce::PopupMenu::Item it(sampleLabel(candidates[i]));
        // The id encodes the position in candidates, and pairMenuChosen subtracts the 100 again.
        // Ids below 100 are left for the fixed entries 3 and 4.
        it.itemID = 100 + static_cast<int>(i);
        it.isTicked = candidates[i] == ticked;
        return it;
    };
    for (std::size_t i = 0; i < candidates.size() && i < 12; ++i)
        menu.addItem(item(i));
    // Beyond twelve, a submenu lists every candidate by label, the first twelve included. Only the
    // display order is sorted; each item keeps the id of its original position, so both places
    // give the same choice.
    if (candidates.size() > 12) {
        std::vector<std::size_t> order(candidates.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::vector<std::string> texts;
        for (const auto c : candidates)
            texts.push_back(sampleLabel(c).toStdString());
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
        juce::PopupMenu all;
        for (const auto i : order)
            all.addItem(item(i));
        menu.addSubMenu("All direct samples (" + juce::String(static_cast<juce::int64>(candidates.size())) + ")", all);
    }
    menu.addSeparator();
    // Enabled only while the sample has a manual entry to take back.
    menu.addItem(3, "Let the names decide", viewModel.model.partnerOverrides.count(id) != 0);
    menu.addSeparator();
    menu.addItem(4, juce::String::fromUTF8("Match room samples\xE2\x80\xA6"), matchResult && !matchResult->whys.empty());
    return menu;
}

void ZemEditOverlay::showPairMenu(std::uint64_t id, juce::Point<int> screen)
{
    // Must run before the candidates are collected, as they are read from matchResult.
    refreshRoomPairing();
    if (!matchResult)
        return;
    std::vector<std::uint64_t> candidates = pairCandidates(id);
    juce::PopupMenu menu = buildPairMenu(id, candidates);
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    // A choice made after the kit changed would act on a stale list: it is dropped.
    const std::uint64_t openedAt = viewModel.model.editCount;
    // The callback carries its own copy of the candidates, so the chosen number is resolved
    // against the list that was shown. Result 0 means the menu was dismissed.
    popUp(std::move(menu), screen, [self, id, candidates, openedAt](int result) {
        if (self != nullptr && result != 0 && self->viewModel.model.editCount == openedAt)
            self->pairMenuChosen(id, candidates, result);
    });
}

void ZemEditOverlay::pairMenuChosen(std::uint64_t id, const std::vector<std::uint64_t>& candidates, int result)
{
    if (result >= 100 && static_cast<std::size_t>(result - 100) < candidates.size()) {
        const std::uint64_t direct = candidates[static_cast<std::size_t>(result - 100)];
        // Other room samples in the same slot that were set by hand to this direct sample are
        // released in the same list, ahead of the new pair, so both changes go through one
        // setRoomPartners call.
        std::vector<PartnerEntry> entries = releasesFor({{direct, roomSlotOfSample(id)}});
        entries.push_back({id, direct});
        setPartnersAndRefresh(entries);
    } else if (result == 3) {
        // An absent partner withdraws the manual choice; this differs from partner 0, which is
        // itself a choice.
        setPartnersAndRefresh({{id, std::nullopt}});
    } else if (result == 4) {
        showRoomReview();
    }
}

// Collects a release for each manual entry whose partner and room slot are both in taken. If rooms
// 11 (slot 1) and 12 (slot 2) both point to direct 5, taking {5, 1} releases only 11. Entries with
// partner 0 hold no direct sample and stay.
std::vector<ZemEditOverlay::PartnerEntry>
ZemEditOverlay::releasesFor(const std::set<std::pair<std::uint64_t, std::int32_t>>& taken) const
{
    std::vector<PartnerEntry> entries;
    for (const auto& [room, partner] : viewModel.model.partnerOverrides)
        if (partner != 0 && taken.count({partner, roomSlotOfSample(room)}) != 0)
            entries.push_back({room, std::nullopt});
    return entries;
}

// Entries are checked one by one: an invalid partner drops only its own entry, and releases always
// pass. What remains is handed over in a single call.
bool ZemEditOverlay::setRoomPartners(const std::vector<PartnerEntry>& entries)
{
    const auto& m = viewModel.model;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> kept;
    for (const auto& e : entries) {
        // A partner must still be a live direct sample (or 0, "No partner").
        if (e.partner && *e.partner != 0 && (m.findSample(*e.partner) == nullptr || roomSlotOfSample(*e.partner) != 0))
            continue;
        kept.emplace_back(e.roomId, e.partner);
    }
    return viewModel.setRoomPartners(kept);
}

void ZemEditOverlay::setPartnersAndRefresh(const std::vector<PartnerEntry>& entries)
{
    if (setRoomPartners(entries))
        checkStructure();
}

}  // namespace kv6::ui::zemedit
