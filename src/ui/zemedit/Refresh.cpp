// The overlay's main refresh and the caption record it recomposes.
#include "ui/zemedit/ZemEditOverlay.h"

#include <cmath>
#include <cstdio>

namespace kv6::ui::zemedit {

namespace logic {

// Whole thousands print without a decimal, others with one: 48000 gives "48k", 44100 gives
// "44.1k", and 11025 is rounded to "11.0k".
std::string rateText(std::uint64_t rate)
{
    if (rate % 1000 == 0)
        return std::to_string(rate / 1000) + "k";
    char text[48];
    std::snprintf(text, sizeof(text), "%.1fk", static_cast<double>(rate) / 1000.0);
    return text;
}

}  // namespace logic

namespace {

// The reason a room sample is not paired yet, by its review entry.
std::string reasonText(const logic::roommatch::Review& review, std::uint64_t id)
{
    const auto it = review.whyIndex.find(id);
    if (it == review.whyIndex.end() || it->second >= review.whys.size())
        return std::string(logic::roommatch::kNoReasonText);
    const auto code = static_cast<int>(review.whys[it->second].code);
    // Only codes 1 to 9 are passed to whyText; any other code gets the general sentence below.
    if (code >= 1 && code <= 9)
        return std::string(logic::roommatch::whyText(review.whys[it->second].code));
    return "no direct sample's name fits";
}

}  // namespace

// Brings the whole view in line with the model: pairing, bands, chips, scroll range, header and
// filters first, then the caption record, which fillDetailStrip copies to the strip. When the
// structure no longer fits the model it rebuilds instead and does none of this itself.
void ZemEditOverlay::refreshFromModel()
{
    if (!viewModel.isLoaded())
        return;
    auto& m = viewModel.model;
    if (!structureMatches()) {
        rebuildStructure();
        return;
    }
    // Only the visualisation tick takes the touched chips; without one the list would
    // only grow, and this refresh repaints them anyway.
    if (deps.viz == nullptr)
        m.changedSamples.clear();
    refreshRoomPairing();
    layoutBands();
    // Checked again after the pairing and layout calls, because each column's position is passed
    // on as its band index and must still correspond to the model.
    if (structureMatches() && !bandColumns.empty()) {
        std::int32_t budget = kChipBudget;
        const auto top = static_cast<std::int32_t>(vScrollBar.getCurrentRangeStart());
        const std::int32_t height = contentArea.getHeight();
        for (std::size_t i = 0; i < bandColumns.size(); ++i)
            bandColumns[i]->syncChips(m, viewModel.dataSource(), static_cast<std::int32_t>(i), top, top + height,
                                      height, budget);
    }
    updateScrollRange();
    updateHeader();
    refreshFilterStrips();

    // Only these fields are cleared. Label, names, level and flags keep their last values, so
    // shownSample 0 is the sign that no single sample is shown.
    caption.shownSample = 0;
    caption.countText.clear();
    caption.pairLinePresent = 0;
    caption.roomSample = 0;
    caption.pairingSatisfied = 0;
    caption.pairLine.clear();
    const std::int64_t n = visibleSelectionCount();
    if (n >= 2)
        caption.countText = std::to_string(n) + " selected";
    if (n == 1 && !m.sampleIndex.empty()) {
        // The count covers visible samples only, so one visible sample can belong to a larger
        // selection; the anchor is then the one looked up.
        const std::uint64_t id = m.selection.size() == 1 ? *m.selection.begin() : m.anchorId;
        if (const logic::Sample* s = m.findSample(id)) {
            caption.shownSample = s->uid;
            caption.sampleLabel = logic::rowLabel(m, *s, static_cast<std::int32_t>(logic::ordinalInGroup(m, *s)));
            // A layer index that is negative or past the end yields an empty name; the
            // articulation below is treated the same way.
            caption.channelName = s->layer >= 0 && static_cast<std::size_t>(s->layer) < m.layers.size()
                                      ? m.layers[static_cast<std::size_t>(s->layer)].name
                                      : std::string();
            caption.articulationName =
                s->articulation >= 0 && static_cast<std::size_t>(s->articulation) < m.articulations.size()
                    ? m.articulations[static_cast<std::size_t>(s->articulation)].name
                    : std::string();
            // The floor keeps the logarithm finite: a value of 0 shows as -120 dB, and 0.5 as
            // about -6.
            caption.levelDb = 20.0 * std::log10(std::max(s->valueA, 0.000001));
            caption.valueC = s->valueC;
            caption.valueD = s->valueD;
            caption.muted = s->mute;
            caption.soloed = s->solo;
            caption.facts = DetailStrip::formatLine(s->rate, s->bits, s->channels);
        }
    }
    // Fills the strip before the pair line is worked out, because the exits below would otherwise
    // leave it with the previous sample's data. The call at the end repeats the copy with the pair
    // line in place.
    fillDetailStrip();

    if (!matchResult || matchResult->roomCount == 0 || caption.shownSample == 0)
        return;
    const logic::roommatch::Review& review = *matchResult;
    const std::uint64_t id = caption.shownSample;
    const auto labelOf = [this](std::uint64_t sample) { return sampleLabel(sample).toStdString(); };
    // Slots 1 to 3 are room samples, which look for a direct partner; slot 0 is a direct sample,
    // which lists the rooms using it.
    const std::int32_t slot = roomSlotOfSample(id);
    if (slot >= 1 && slot <= 3) {
        caption.pairLinePresent = 1;
        caption.roomSample = 1;
        const auto proposals = reviewEntriesFor(review, id);
        if (proposals.empty()) {
            caption.pairLine = std::string(logic::roommatch::kNotPairedPrefix) + reasonText(review, id);
        } else {
            caption.pairingSatisfied = 1;
            // Only the first proposal is named and the others are counted, so three proposals read
            // "Pairs with X and 2 more". The user-choice mark likewise depends on the first one
            // alone.
            caption.pairLine = "Pairs with " + labelOf(proposals.front()->directId);
            if (proposals.size() >= 2)
                caption.pairLine += " and " + std::to_string(proposals.size() - 1) + " more";
            if (proposals.front()->source == logic::roommatch::PairSource::UserChoice)
                caption.pairLine += std::string(logic::roommatch::kUserChoiceMark);
        }
    } else if (slot == 0) {
        caption.pairLinePresent = 1;
        // A direct sample counts as resolved even when no room sample uses it.
        caption.pairingSatisfied = 1;
        if (const auto it = review.roomsOfDirect.find(id); it != review.roomsOfDirect.end()) {
            static constexpr const char* letters[] = {"A", "B", "C"};
            // A zero entry is an empty room and is skipped: {7, 0, 9} lists Room A and Room C,
            // with the separator only between them.
            for (std::size_t k = 0; k < 3; ++k) {
                if (it->second[k] == 0)
                    continue;
                if (!caption.pairLine.empty())
                    caption.pairLine += " \xC2\xB7 ";
                caption.pairLine += std::string("Room ") + letters[k] + ": " + labelOf(it->second[k]);
            }
        }
        if (caption.pairLine.empty())
            caption.pairLine = "No room sample pairs with it";
    } else {
        return;
    }
    fillDetailStrip();
}

// One-way copy from the caption record to the strip. A change to caption stays invisible until
// this runs, so it has to follow every recomposition.
void ZemEditOverlay::fillDetailStrip()
{
    DetailStrip& d = captionPanel.strip;
    d.sampleUid = caption.shownSample;
    d.selectionText = caption.countText;
    d.label = caption.sampleLabel;
    d.layerName = caption.channelName;
    d.articulationName = caption.articulationName;
    d.formatText = caption.facts;
    d.levelDb = caption.levelDb;
    d.gainDb = caption.valueC;
    d.tuneSemitones = caption.valueD;
    d.muted = caption.muted != 0;
    d.soloed = caption.soloed != 0;
    d.pairLineShown = caption.pairLinePresent != 0;
    d.pairButtonShown = caption.roomSample != 0;
    d.pairResolved = caption.pairingSatisfied != 0;
    d.pairText = caption.pairLine;
    d.repaint();
}

// No names give an empty text and one name its own sentence. Longer lists show the first six and
// count the rest, so eight names end in "and 2 more".
juce::String ZemEditOverlay::duplicateNoticeText(const std::vector<std::string>& names)
{
    if (names.empty())
        return {};
    if (names.size() == 1)
        return juce::String::fromUTF8(names.front().c_str()) + " is already in this ZEM, so it was not added again.";
    juce::String text = "These files are already in this ZEM, so they were not added again: ";
    const std::size_t shown = std::min<std::size_t>(names.size(), 6);
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? juce::String() : juce::String(", ")) + juce::String::fromUTF8(names[i].c_str());
    if (names.size() > 6)
        text += " and " + juce::String(static_cast<juce::int64>(names.size() - 6)) + " more";
    return text + ".";
}

void ZemEditOverlay::showDuplicateNotice()
{
    if (duplicates.empty())
        return;
    const juce::String message = duplicateNoticeText(duplicates);
    // Cleared once the message is composed and before the box is opened, so a later call does not
    // announce the same files again.
    duplicates.clear();
    ask(juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::InfoIcon)
            .withTitle("Already in this ZEM")
            .withMessage(message)
            .withButton("OK")
            .withAssociatedComponent(this),
        nullptr);
}

// Uses deps.showNotice when it is set and JUCE's asynchronous alert window otherwise. Neither path
// returns the answer; it reaches the caller only through onResult, which may be empty.
void ZemEditOverlay::ask(const juce::MessageBoxOptions& options, std::function<void(int)> onResult)
{
    if (deps.showNotice) {
        // The wrapper checks for an empty onResult, since calling an empty std::function would
        // throw.
        deps.showNotice(options, [onResult](int result) {
            if (onResult)
                onResult(result);
        });
        return;
    }
    // The answer may come after the overlay has gone: the callback holds no overlay.
    juce::AlertWindow::showAsync(options, onResult ? juce::ModalCallbackFunction::create(
                                                         [onResult](int result) { onResult(result); })
                                                   : nullptr);
}

}  // namespace kv6::ui::zemedit
