/*
 * Draws the small parts that show a library's state and maps that state to words and colours.
 * actionFaceFor decides what the button says and paintActionFace only draws the result, so the
 * choice can be made without a graphics context. Colours are palette roles looked up in the
 * current theme at paint time, and nothing is kept between calls.
 */
#include "ui/store/StoreItems.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::store {

namespace {

constexpr widgets::FontSpec kChipFont{10.5f, 800, 1.5f};
constexpr widgets::FontSpec kActionFont{13.0f, 700, 1.5f};
constexpr widgets::FontSpec kPlayFont{12.0f, 700, 1.0f};
constexpr const char* kPlayLabel = "\xE2\x96\xB6  PLAY";
constexpr const char* kStopLabel = "\xE2\x96\xA0  STOP";

juce::Colour role(int r) { return Theme::get().colour(r); }
// Replaces the colour's own alpha; the range is 0 to 255.
juce::Colour role(int r, int alpha) { return role(r).withAlpha(static_cast<juce::uint8>(alpha)); }

// A tinted face: a translucent fill and a stronger 1 px outline of one colour.
void paintTintedBox(juce::Graphics& g, juce::Rectangle<float> box, float r, int colourRole, int fillAlpha,
                    int outlineAlpha)
{
    g.setColour(role(colourRole, fillAlpha));
    g.fillRoundedRectangle(box, r);
    g.setColour(role(colourRole, outlineAlpha));
    // The half pixel inset centres the 1 px stroke on whole pixels, which keeps it sharp and
    // inside the box. The max calls stop a box under 1 px from getting a negative size.
    g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1.0f, 0.0f),
                           std::max(box.getHeight() - 1.0f, 0.0f), r, 1.0f);
}

}  // namespace

TagChip tagChipFor(const std::string& word) noexcept
{
    // The label need not repeat the word: "analog-drive" shows DRIVE. Matching is case-sensitive,
    // so "Vintage" finds no row and returns the null text that paintTagChips skips without using
    // any room.
    static const struct {
        const char* word;
        TagChip chip;
    } table[] = {
        {"vintage", {"VINTAGE", laneSnare}},         {"acoustic", {"ACOUSTIC", laneToms}},
        {"processed", {"PROCESSED", laneRide}},      {"percussion", {"PERCUSSION", laneCrash}},
        {"electronic", {"ELECTRONIC", laneCrash}},   {"analog-drive", {"DRIVE", laneKick}},
        {"room-control", {"ROOM", laneCrash}},
    };
    for (const auto& row : table)
        if (word == row.word)
            return row.chip;
    return {};
}

void paintTagChips(juce::Graphics& g, int left, int top, int maxWidth, const std::vector<std::string>& categories)
{
    const juce::Font font = widgets::makeFont(kChipFont);
    g.setFont(font);
    int x = left;
    const int limit = left + maxWidth;
    for (const std::string& word : categories) {
        const TagChip chip = tagChipFor(word);
        if (chip.text == nullptr)
            continue;
        // The 24 px are 12 on each side of the centred text. A text 50.3 px wide gives a chip of
        // 75, and the next one starts 80 px further on.
        const int width = static_cast<int>(std::ceil(widgets::textWidth(font, chip.text).width + 24.0f));
        // Ends the row instead of trying the next word, so a shorter chip later in the list is not
        // moved forward into the space left.
        if (x + width > limit)
            return;
        g.setColour(role(chip.colourRole, 0x73));
        g.drawRoundedRectangle(static_cast<float>(x) + 0.5f, static_cast<float>(top) + 0.5f,
                               static_cast<float>(std::max(width - 1, 0)), 19.0f, 10.0f, 1.0f);
        g.setColour(role(chip.colourRole));
        g.drawText(chip.text, juce::Rectangle<int>(x, top, width, 20), juce::Justification::centred, false);
        x += width + 5;
    }
}

void paintDownloadProgress(juce::Graphics& g, int x, int y, int w, int h, const logic::StoreItem& item)
{
    const float r = std::min(static_cast<float>(h) / 2.0f, 99.0f);
    const juce::Rectangle<float> track(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                       static_cast<float>(h));
    g.setColour(role(veil));  // the progress track
    g.fillRoundedRectangle(track, r);
    // Keeps the fill inside the track: a percent of 130 fills it and a negative one counts as 0.
    // At 0 only the track is shown, since a rounded fill without width has nothing to draw.
    const float f = std::clamp(static_cast<float>(item.progress.percent) / 100.0f, 0.0f, 1.0f);
    if (f == 0.0f)
        return;
    g.setColour(item.progress.state == core::store::PackProgress::Waiting ? role(accent, 0x73) : role(accent));
    g.fillRoundedRectangle(track.withWidth(f * static_cast<float>(w)), r);
}

// A running download comes before the installed flag, so an installed library that is fetched
// again shows DOWNLOADING 40% rather than INSTALLED. The flags matter only for states without a
// case of their own. Hovering changes just the installed face, which then offers the new download.
ActionFace actionFaceFor(const logic::StoreItem& item, bool hovered)
{
    using core::store::PackProgress;
    const PackProgress& p = item.progress;
    // Shared by a download that has just finished and a library that was already installed, so
    // both look the same.
    const auto installedFace = [hovered] {
        return hovered ? ActionFace{ActionFace::Accent, "RE-DOWNLOAD"}
                       : ActionFace{ActionFace::Success, juce::String::fromUTF8("INSTALLED \xE2\x9C\x93")};
    };
    switch (p.state) {
    case PackProgress::Queued:
        return {ActionFace::Neutral, "QUEUED"};
    case PackProgress::Downloading:
        return {ActionFace::Neutral, "DOWNLOADING " + juce::String(p.percent) + "%"};
    case PackProgress::Waiting:
        // From one second on the countdown shows, as in RETRY IN 5S; at 0 it reads RETRYING.
        return p.retryInSeconds >= 1
                   ? ActionFace{ActionFace::Neutral, "RETRY IN " + juce::String(p.retryInSeconds) + "S"}
                   : ActionFace{ActionFace::Neutral, "RETRYING"};
    case PackProgress::Installing:
        return {ActionFace::Neutral, "INSTALLING"};
    case PackProgress::Installed:
        return installedFace();
    case PackProgress::Failed:
        return {ActionFace::Error, "RETRY"};
    default:
        break;
    }
    if (item.installed)
        return installedFace();
    if (item.library.downloadable)
        return {ActionFace::Accent, "DOWNLOAD"};
    return {ActionFace::Neutral, "NOT READY YET"};
}

void paintActionFace(juce::Graphics& g, int x, int y, int w, int h, const ActionFace& face, int neutralFill)
{
    // Corners are 10 px, or half the height on buttons lower than 20 px, where they meet in a half
    // circle.
    const float r = std::min(static_cast<float>(h) / 2.0f, 10.0f);
    const juce::Rectangle<float> box(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                     static_cast<float>(h));
    int text = textMuted;
    switch (face.kind) {
    case ActionFace::Accent:
        widgets::paintRoundedBox(g, accent, accent, box, r);
        text = onAccent;
        break;
    case ActionFace::Neutral:
        widgets::paintRoundedBox(g, neutralFill, border, box, r);
        text = textMuted;
        break;
    case ActionFace::Success:
        paintTintedBox(g, box, r, good, 0x1f, 0x66);
        text = good;
        break;
    case ActionFace::Error:
        paintTintedBox(g, box, r, bad, 0x24, 0x73);
        text = bad;
        break;
    }
    g.setColour(role(text));
    g.setFont(widgets::makeFont(kActionFont));
    g.drawText(face.label, juce::Rectangle<int>(x, y, w, h), juce::Justification::centred, false);
}

void paintPlayButton(juce::Graphics& g, int x, int y, int w, int h, bool playing)
{
    const float r = std::min(static_cast<float>(h) / 2.0f, 10.0f);
    const juce::Rectangle<float> box(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                     static_cast<float>(h));
    if (playing)
        widgets::paintRoundedBox(g, accent, accent, box, r);
    else
        widgets::paintRoundedBox(g, bgInset, border, box, r);
    g.setColour(role(playing ? onAccent : textBright));
    g.setFont(widgets::makeFont(kPlayFont));
    g.drawText(juce::String::fromUTF8(playing ? kStopLabel : kPlayLabel), juce::Rectangle<int>(x, y, w, h),
               juce::Justification::centred, false);
}

// Takes the wider of the two labels plus 28 px of padding, so the button does not change size when
// a preview starts or stops. The detail view uses this width both to paint and to test clicks, and
// places the text beside the button by it.
int playButtonWidth()
{
    const juce::Font font = widgets::makeFont(kPlayFont);
    const auto fit = [&font](const char* label) {
        return static_cast<int>(std::ceil(widgets::textWidth(font, label).width + 28.0f));
    };
    return std::max(fit(kPlayLabel), fit(kStopLabel));
}

}  // namespace kv6::ui::store
