/*
 * Turns what the model knows about one kit into a button and paints it. The facts are gathered
 * first, then reduced to a kind, and the kind picks the label, the colours and the mark. Body and
 * label are painted by separate functions that each work out the same centring, so a change to the
 * mark size or the gap has to be made in both. Nothing is kept between calls, so callers ask again
 * whenever they paint or test a press.
 */
#include "ui/community/pane/GetButton.h"

#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

GetStatus getStatusOf(const logic::CommunityModel& model, const std::string& id)
{
    // The sources are looked up independently. A kit can be installed with no store entry; its
    // versions then stay 0, which getButtonKind does not read as an update.
    GetStatus s;
    s.signedIn = model.signedIn;
    s.installed = model.installedIds.count(id) != 0;
    if (const auto it = model.itemStore.find(id); it != model.itemStore.end()) {
        s.version = it->second.version;
        if (it->second.me)
            s.gotVersion = it->second.me->gotVersion;
    }
    if (const auto it = model.downloads.find(id); it != model.downloads.end()) {
        s.downloadState = it->second.state;
        s.percent = it->second.percent;
    }
    return s;
}

int getButtonKind(const GetStatus& s) noexcept
{
    // A running download comes before the installed test, so a kit that is being updated shows its
    // progress instead of UPDATE.
    if (s.downloadState >= 1 && s.downloadState <= 4)
        return progressKind;
    // A finished download counts as in the library even while installedIds does not hold the id.
    if (s.downloadState == 5)
        return inLibraryKind;
    // A gotVersion of 0 means none is known. With gotVersion 2 and version 3 a signed-in user gets
    // update; signed out, or with gotVersion 0, the same kit is in the library.
    if (s.installed)
        return s.gotVersion != 0 && s.gotVersion < s.version && s.signedIn ? updateKind : inLibraryKind;
    // Tested before the failed state, so a signed-out user is asked to sign in rather than to try
    // again.
    if (!s.signedIn)
        return signInKind;
    if (s.downloadState == 6)
        return retryKind;
    return getKind;
}

std::string getButtonLabel(int kind, int percent)
{
    switch (kind) {
    case getKind: return "GET";
    case signInKind: return "SIGN IN";
    case progressKind: return std::to_string(clampPercent(percent)) + "%";
    case inLibraryKind: return "IN LIBRARY";
    case updateKind: return "UPDATE";
    case retryKind: return "TRY AGAIN";
    default: return {};
    }
}

namespace {

// Where the label of a kind 3 or 4 button starts: after its ring or tick and a 6 px gap.
float markedLabelX(int kind, float t, juce::Rectangle<float> box)
{
    // The factors repeat those of paintGetButtonBody. For kind 3 in a box at x 0, 100 wide and 28
    // high, with a 40 px label, the mark is 17.92 and the label starts at 18.04 + 17.92 + 6 =
    // 41.96.
    const float mark = kind == progressKind ? 0.64f * box.getHeight() : 0.4f * box.getHeight();
    return box.getX() + (box.getWidth() - (mark + 6.0f + t)) * 0.5f + mark + 6.0f;
}

}  // namespace

void paintGetButtonBody(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& spec,
                        int percent, juce::Rectangle<float> box)
{
    const auto c = [](int role) { return communityColour(role); };
    // Kinds without a mark are finished here with an empty text, and the default covers both get
    // and try again.
    switch (kind) {
    case progressKind:
    case inLibraryKind: break;
    case signInKind: return paintPill(g, {}, spec, c(textBright), c(border), std::nullopt, box);
    case updateKind: return paintPill(g, {}, spec, c(textBright), c(accent), std::nullopt, box);
    default: return paintPill(g, {}, spec, c(onAccent), c(accent), c(accent), box);
    }
    const juce::Font font = widgets::makeFont(spec);
    // The label is not drawn here, but its width decides where the mark goes.
    const float t = widgets::textWidth(font, label.toRawUTF8()).width;
    const float h = box.getHeight();
    if (kind == progressKind) {
        paintPill(g, {}, spec, c(text), c(border), std::nullopt, box);
        const float d = 0.64f * h;
        const float gx = box.getX() + (box.getWidth() - (d + 6.0f + t)) * 0.5f;
        const float gy = box.getY() + (h - d) * 0.5f;
        // Inset by half the 2.4 px stroke, so the stroke's outer edge stays inside the d by d
        // square. A very low box gives an empty ring, which is skipped.
        const juce::Rectangle<float> ring{gx + 1.2f, gy + 1.2f, std::max(0.0f, d - 2.4f), std::max(0.0f, d - 2.4f)};
        if (!ring.isEmpty()) {
            g.setColour(c(borderSoft));
            g.drawEllipse(ring, 2.4f);
            const int p = clampPercent(percent);
            if (p > 0) {
                juce::Path arc;
                const float r = ring.getWidth() * 0.5f;
                // JUCE measures these angles clockwise from twelve o'clock, so 25 percent ends at
                // three o'clock.
                arc.addCentredArc(ring.getCentreX(), ring.getCentreY(), r, r, 0.0f, 0.0f,
                                  juce::MathConstants<float>::twoPi * static_cast<float>(p) / 100.0f, true);
                g.setColour(c(accent));
                g.strokePath(arc, juce::PathStrokeType(2.4f, juce::PathStrokeType::curved,
                                                       juce::PathStrokeType::rounded));
            }
        }
        return;
    }
    paintPill(g, {}, spec, c(text), c(good).withAlpha(static_cast<juce::uint8>(0x73)), std::nullopt, box);
    const float s = 0.4f * h;
    const float gx = box.getX() + (box.getWidth() - (s + 6.0f + t)) * 0.5f;
    const float gy = box.getY() + (h - s) * 0.5f;
    if (s > 0.0f)
        paintCheckMark(g, c(good), {gx, gy, s, s});
}

void paintGetButtonLabel(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& spec,
                         juce::Rectangle<float> box)
{
    const auto c = [](int role) { return communityColour(role); };
    const juce::Colour none = juce::Colours::transparentBlack;
    switch (kind) {
    case progressKind:
    case inLibraryKind: break;
    case signInKind:
    case updateKind: return paintPill(g, label, spec, c(textBright), none, std::nullopt, box);
    default: return paintPill(g, label, spec, c(onAccent), none, std::nullopt, box);
    }
    const juce::Font font = widgets::makeFont(spec);
    const float t = widgets::textWidth(font, label.toRawUTF8()).width;
    g.setColour(c(kind == progressKind ? text : good));
    g.setFont(font);
    // The 2 px beyond the measured width leave room for rounding at the last glyph.
    g.drawText(label, juce::Rectangle<float>{markedLabelX(kind, t, box), box.getY(), t + 2.0f, box.getHeight()},
               juce::Justification::centredLeft, false);
}

void paintGetButton(juce::Graphics& g, int kind, const juce::String& label, const widgets::FontSpec& spec,
                    int percent, juce::Rectangle<float> box)
{
    paintGetButtonBody(g, kind, label, spec, percent, box);
    paintGetButtonLabel(g, kind, label, spec, box);
}

}  // namespace kv6::ui::community
