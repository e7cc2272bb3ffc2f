/*
 * Builds the library's chips, passes their clicks to the owner's callbacks and lays the rows out.
 * The head row is filled from the right, so the search field at the left takes whatever the chips
 * leave. showTagSet notes the new labels and starts a timer; fadeStep, which that timer calls,
 * puts the new text on the chips once the old ones have faded out. fadePhase and fadeStartMs carry
 * the fade from tick to tick.
 */
#include "ui/library/panes/LibraryChips.h"

#include "ui/widgets/Fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::library {

namespace {

constexpr const char* kLaneNames[6] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};

}  // namespace

std::unique_ptr<widgets::K6Chip> makeFavoritesButton()
{
    auto chip = std::make_unique<widgets::K6Chip>("Favorites");
    chip->setName("Favorites");
    chip->setClickingTogglesState(true);
    return chip;
}

// Clamps the set number, so -1 gives the kick labels and 9 the ride and crash ones. The table is
// static: the reference stays valid, and so do the label pointers that SearchTagRow copies into
// tagLabels.
const std::array<const char*, 6>& tagSet(int set)
{
    static const std::array<const char*, 6> sets[5] = {
        {"SUB", "PUNCH", "CLICK", "BOXY", "TIGHT", "BOOMY"},
        {"CRACK", "FAT", "WIRES", "RINGY", "TIGHT", "PICCOLO"},
        {"CLOSED", "OPEN", "SLOSHY", "CRISP", "DARK", "TRASHY"},
        {"DEEP", "HIGH", "BOOMY", "DEAD", "SNAP", "RINGY"},
        {"PINGY", "WASHY", "DARK", "SHIMMER", "TRASHY", "FAST"},
    };
    return sets[std::clamp(set, 0, 4)];
}

int tagSetOfClass(int drumClass) noexcept { return std::clamp(drumClass, 0, 4); }

// --- stem chips --------------------------------------------------------------------------------

StemChips::StemChips()
{
    setTitle("Stem chooser");
    setName("Library stems");
    for (int i = 0; i < 6; ++i) {
        auto chip = std::make_unique<widgets::K6Chip>(kLaneNames[i], i);
        chip->setName(juce::String("Stem ") + kLaneNames[i]);
        chip->setTitle(juce::String(kLaneNames[i]) + " stem");
        chip->setClickingTogglesState(false);
        chip->setToggleState(i == 1, juce::dontSendNotification);
        chip->onClick = [this, i] {
            if (onToggle)
                onToggle(i);
        };
        addAndMakeVisible(*chip);
        chips[static_cast<std::size_t>(i)] = std::move(chip);
    }
}

void StemChips::resized()
{
    int x = 0;
    for (auto& chip : chips) {
        const int w = chip->idealWidth();
        chip->setBounds(x, 0, w, getHeight());
        x += w + 6;
    }
}

std::unique_ptr<juce::AccessibilityHandler> StemChips::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- the head row ----------------------------------------------------------------------------

SearchTagRow::SearchTagRow()
{
    setTitle("Library filters");
    setName("Library head");
    addAndMakeVisible(searchBox);
    tagLabels = tagSet(1);
    for (int i = 0; i < 6; ++i) {
        auto chip = std::make_unique<widgets::K6Chip>(tagLabels[static_cast<std::size_t>(i)]);
        chip->setName(tagLabels[static_cast<std::size_t>(i)]);
        chip->setTitle(tagLabels[static_cast<std::size_t>(i)]);
        chip->setClickingTogglesState(true);
        // The mask is looked up at the click, so a change to tagMasks takes effect without
        // touching the handlers.
        chip->onClick = [this, i] {
            if (onTagToggled)
                onTagToggled(tagMasks[static_cast<std::size_t>(i)]);
        };
        addAndMakeVisible(*chip);
        tagChips[static_cast<std::size_t>(i)] = std::move(chip);
    }
    favoritesChip = makeFavoritesButton();
    favoritesChip->isGlyph = true;
    favoritesChip->iconKind = 4;  // the heart
    favoritesChip->cornerStyle = 1;
    favoritesChip->setTitle("Favorites filter");
    favoritesChip->setTooltip("Favorites");
    favoritesChip->onClick = [this] {
        if (onFavoritesClicked)
            onFavoritesClicked();
    };
    addAndMakeVisible(*favoritesChip);
    addAndMakeVisible(viewRadio);
    storeChip = std::make_unique<widgets::K6Chip>(juce::String::fromUTF8("STORE \xe2\x96\xb8"));
    storeChip->setTitle("Store");
    storeChip->setClickingTogglesState(false);
    storeChip->onClick = [this] {
        if (onStoreClicked)
            onStoreClicked();
    };
    addAndMakeVisible(*storeChip);
}

// Ends the ticks while the chips that fadeStep works on still exist: members are destroyed before
// the Timer base.
SearchTagRow::~SearchTagRow() { stopTimer(); }

double SearchTagRow::now() const { return nowMs ? nowMs() : juce::Time::getMillisecondCounterHiRes(); }

int SearchTagRow::radioWidth() const
{
    int w = 0;
    for (int i = 0; i < viewRadio.labels.size(); ++i)
        w += viewRadio.segmentWidth(i);
    return w;
}

int SearchTagRow::preferredWidth() const
{
    // The 91 is the 28-pixel heart chip and the nine 7-pixel gaps that resized() leaves: 28 + 9 x
    // 7. A change to the gaps there must change it too.
    int w = storeChip->idealWidth() + radioWidth() + 91;
    for (const auto& chip : tagChips)
        w += chip->idealWidth();
    return w;
}

void SearchTagRow::resized()
{
    // c is the width still free at the left, and place() takes up to v pixels off its right end.
    // An item that gets less keeps its full width, centred on what it got: with c = 20 and v = 60
    // it sits at x = -20 and sticks out by 20 on both sides.
    const int w = getWidth(), h = getHeight(), d = std::min(h, 28), y = (h - d) / 2;
    int c = w;
    const auto place = [&](juce::Component& item, int v) {
        const int a = std::min(c, v);
        c -= a;
        item.setBounds(c + (a - v) / 2, y, v, d);
    };
    const auto gap = [&] { c -= std::min(c, 7); };
    place(*storeChip, storeChip->idealWidth());
    gap();
    place(viewRadio, radioWidth());
    gap();
    place(*favoritesChip, 28);
    for (int i = 5; i >= 0; --i) {
        gap();
        place(*tagChips[static_cast<std::size_t>(i)], tagChips[static_cast<std::size_t>(i)]->idealWidth());
    }
    gap();
    searchBox.setBounds(0, y, c, d);
}

void SearchTagRow::showTagSet(const std::array<const char*, 6>& labels)
{
    // Compares with the labels last asked for, by text and not by pointer. Asking again for the
    // set a running fade leads to leaves that fade alone, while a different set starts over from
    // the fade-out.
    bool same = true;
    for (std::size_t i = 0; i < 6; ++i)
        same = same && std::strcmp(labels[i], tagLabels[i]) == 0;
    if (same)
        return;
    tagLabels = labels;
    fadePhase = 0;
    fadeStartMs = now();
    startTimer(16);
    resized();
}

void SearchTagRow::setChipAlpha(widgets::K6Chip& chip, float alpha)
{
    const auto transparency = [](float a) { return 255 - static_cast<int>(std::lround(a * 255.0f)); };
    if (transparency(chip.getAlpha()) != transparency(alpha))
        chip.setAlpha(alpha);
}

void SearchTagRow::fadeStep()
{
    // t counts units of 60 ms: at 30 ms the old labels have alpha 0.5, at 90 ms the new ones do.
    // The phase decides the change of text, so a first tick as late as 200 ms still swaps the
    // labels and the next tick ends the fade.
    const double elapsed = now() - fadeStartMs, t = elapsed / 60.0;
    if (fadePhase == 0) {
        for (auto& chip : tagChips)
            setChipAlpha(*chip, static_cast<float>(std::max(0.0, 1.0 - t)));
        if (elapsed < 60.0)
            return;
        for (std::size_t i = 0; i < 6; ++i) {
            auto& chip = *tagChips[i];
            const juce::String label = juce::String::fromUTF8(tagLabels[i]);
            // Sets share labels, such as TIGHT in the fifth place of sets 0 and 1; a chip whose
            // text stays is not set again.
            if (chip.getButtonText() != label) {
                chip.setButtonText(label);
                chip.setTooltip(label);
                chip.repaint();
            }
            chip.setName(label);
            chip.setTitle(label);
        }
        // The new labels have other widths, so the chips move and the search field takes up the
        // difference, while the chips are at alpha 0.
        resized();
        repaint();
        fadePhase = 1;
        return;
    }
    for (auto& chip : tagChips)
        setChipAlpha(*chip, static_cast<float>(std::clamp(t - 1.0, 0.0, 1.0)));
    if (elapsed >= 120.0) {
        for (auto& chip : tagChips)
            setChipAlpha(*chip, 1.0f);
        fadePhase = -1;
        stopTimer();
    }
}

std::unique_ptr<juce::AccessibilityHandler> SearchTagRow::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace kv6::ui::library
