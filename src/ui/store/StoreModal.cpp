/*
 * Shows one store row in a panel and offers to audition, load or download it. The audition, load
 * and action buttons are not components: they are painted, and clicks are tested, from bounds
 * worked out leftwards from the panel's right edge. The model holds the row and its download
 * state, which picks the action button's label and colours. A click can start a request, and tick
 * then polls the model's hook and repaints while it is under way. showStoreModal builds the panel,
 * connects it to the host and hands it over.
 */
#include "ui/store/StoreModal.h"

#include "services/store/DownloadCoordinator.h"
#include "ui/store/StoreArt.h"
#include "ui/store/StoreArtPainter.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

constexpr widgets::FontSpec kSmallCaps{12.0f, 700, 1.9f};
constexpr widgets::FontSpec kNameFont{16.0f, 700, 1.0f};
constexpr widgets::FontSpec kAuthorFont{13.5f, 400, 0.0f};
constexpr float kButtonRadius = 10.0f;  // min(17, the theme's control cap)

int measured(const widgets::FontSpec& spec, const juce::String& text)
{
    // Rounded up, so a fraction of a pixel cannot cut off the last letter.
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width));
}

juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

// The 224 pixel art square at 18, 18, with its right and bottom edges left out.
bool inArt(juce::Point<int> p) { return p.x >= 18 && p.x < 242 && p.y >= 18 && p.y < 242; }

// Keeps laneKick + lane within six neighbouring colour roles, whatever lane the model holds.
std::int32_t clampLane(std::int32_t lane) { return std::clamp<std::int32_t>(lane, 0, 5); }

}  // namespace

StoreModal::StoreModal(LibraryViewModel& m, viz::K6VizService* service)
    : model(m),
      viz(service),
      statePill("OFFLINE", "OFFLINE"),
      favoriteButton("Favorite", widgets::K6IconButton::framed, widgets::K6IconButton::heart),
      closeButton("Close store detail", widgets::K6IconButton::framed, widgets::K6IconButton::close)
{
    favoriteButton.labelFont = kButtonFont;
    closeButton.labelFont = kButtonFont;
    setTitle("Store detail");
    setName("Store modal");
    // The model is closed before the host hears of it, so the host's refresh already finds the
    // detail closed.
    closeButton.onClick = [this] {
        model.closeStoreDetail();
        if (onClose)
            onClose();
    };
    addAndMakeVisible(favoriteButton);
    addAndMakeVisible(closeButton);
    setSize(kWidth, kTallHeight);
    levelSlider = std::make_unique<widgets::K6HSlider>("Preview level", widgets::K6HSlider::Fill::flat);
    levelSlider->setRange(0.0, 1.0, 0.0);
    // Set before the callback is assigned and without a notification, so the starting level is not
    // reported to onLevel.
    levelSlider->setValue(0.75, juce::dontSendNotification);
    levelSlider->onValueChange = [this] {
        if (onLevel)
            onLevel(static_cast<float>(levelSlider->getValue()));
    };
    addAndMakeVisible(*levelSlider);
    // Clicks on the pill go through to the panel beneath.
    statePill.setInterceptsMouseClicks(false, false);
    addChildComponent(statePill);
    statePill.setVisible(!model.storeOnline);
    // The setSize above ran while the slider did not exist yet, so the layout is repeated to place
    // it.
    resized();
    // Registered last, when every part that tick could reach is built. The destructor takes the
    // panel off the service again.
    if (viz != nullptr)
        viz->addClient(this);
}

StoreModal::~StoreModal()
{
    if (viz != nullptr)
        viz->removeClient(this);
}

int StoreModal::heightForParent(int parentHeight) noexcept
{
    // A parent of 1 to 639 pixels gets the short panel and one of 640 the tall one. A height of 0,
    // as before the parent is laid out, also gives the tall one.
    return parentHeight >= 1 && parentHeight <= 639 ? kShortHeight : kTallHeight;
}

juce::String StoreModal::actionLabel() const
{
    using core::store::PackProgress;
    const ZemEntry* row = model.storeDetailRow();
    // With no row the step is 0 and the label follows from the model's state alone.
    const std::uint8_t step = row != nullptr ? row->storeStep : 0;
    switch (model.storeDetailState) {
    case 3: return utf8("INSTALLED \xe2\x9c\x93");
    case 2: return "DOWNLOADING " + juce::String(model.storeDetailPercent) + "%";
    case 1:
        // Requested: the words of the store page's button for where the queue has it.
        if (step == PackProgress::Waiting)
            return row->storeRetryIn >= 1 ? "RETRY IN " + juce::String(row->storeRetryIn) + "S" : juce::String("RETRYING");
        // The row's step can be ahead of the model's state, so a requested download may already
        // show its percentage.
        if (step == PackProgress::Downloading)
            return "DOWNLOADING " + juce::String(model.storeDetailPercent) + "%";
        if (step == PackProgress::Installing)
            return "INSTALLING";
        return "QUEUED";
    default: return step == PackProgress::Failed ? "RETRY" : "DOWNLOAD";
    }
}

juce::String StoreModal::noteText() const
{
    const ZemEntry* row = model.storeDetailRow();
    // An installed row shows no note, even if one is still stored with it.
    if (row == nullptr || row->storeNote.empty() || model.storeDetailState == 3)
        return {};
    const juce::String note = juce::String::fromUTF8(row->storeNote.c_str());
    return row->storeStep == core::store::PackProgress::Failed ? "Download failed: " + note : note;
}

int StoreModal::actionWidth() const
{
    // The longest download label sets the least width, so the button does not grow while the
    // percentage counts up. The buttons to its left are placed from this width and would otherwise
    // shift with it. The 28 is 14 pixels of padding on each side.
    return std::max(measured(kButtonFont, "DOWNLOADING 100%"), measured(kButtonFont, actionLabel())) + 28;
}

juce::Rectangle<int> StoreModal::actionBounds() const
{
    const int w = actionWidth();
    return {getWidth() - w - 18, getHeight() - 63, w, 34};
}

juce::Rectangle<int> StoreModal::loadBounds() const
{
    const int l = measured(kButtonFont, "LOAD ZEM");
    // Leaves a gap of 8 before the action button. In a panel 700 wide with an action width of 178
    // and a label of 70, this button runs from 398 to 496 and the action button starts at 504.
    return {getWidth() - actionWidth() - l - 54, getHeight() - 63, l + 28, 34};
}

juce::Rectangle<int> StoreModal::auditionBounds() const
{
    const int a = measured(kButtonFont, utf8("AUDITION \xe2\x96\xb6"));
    // Measured from the load button's place even when that button is not shown, so this one does
    // not move when the row becomes available.
    return {loadBounds().getX() - a - 36, getHeight() - 63, a + 28, 34};
}

void StoreModal::applySizeRule()
{
    const juce::Component* parent = getParentComponent();
    if (parent == nullptr)
        return;
    // Only the size is corrected; the position stays as the parent set it.
    const int target = heightForParent(parent->getHeight());
    if (getHeight() != target)
        setBounds(getX(), getY(), kWidth, target);
}

void StoreModal::parentHierarchyChanged() { applySizeRule(); }
void StoreModal::parentSizeChanged() { applySizeRule(); }

void StoreModal::resized()
{
    const int W = getWidth(), H = getHeight();
    // The construction sizes the panel before it makes the slider.
    if (levelSlider != nullptr)
        levelSlider->setBounds(auditionBounds().getX() - 56, H - 53, 48, 14);
    const int pill = static_cast<int>(
        std::ceil(widgets::textWidth(widgets::makeFont(statePill.fontSpec()), statePill.caption.toRawUTF8()).width + 24.0f));
    statePill.setBounds(26, H - 58, pill, 24);
    favoriteButton.setBounds(W - 94, 14, 34, 34);
    closeButton.setBounds(W - 52, 14, 34, 34);
}

void StoreModal::paintButton(juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label) const
{
    widgets::paintRoundedBox(g, bgRaised, border, bounds.toFloat(), kButtonRadius);
    g.setColour(Theme::get().colour(textBright));
    g.setFont(widgets::makeFont(kButtonFont));
    g.drawText(label, bounds.withHeight(34), juce::Justification::centred, false);
}

void StoreModal::paintActionButton(juce::Graphics& g, juce::Rectangle<int> b, const juce::String& label) const
{
    const Theme& theme = Theme::get();
    const juce::Rectangle<float> box = b.toFloat();
    int textRole = onAccent;
    switch (model.storeDetailState) {
    case 3:
        g.setColour(theme.colour(good).withAlpha(static_cast<std::uint8_t>(0x1f)));
        g.fillRoundedRectangle(box, kButtonRadius);
        g.setColour(theme.colour(good).withAlpha(static_cast<std::uint8_t>(0x66)));
        // The outline is moved in by half a pixel so that its one pixel line falls on whole
        // pixels; 33 is the button height of 34 less that pixel.
        g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1.0f, 0.0f), 33.0f,
                               kButtonRadius, 1.0f);
        textRole = good;
        break;
    case 2: {
        g.setColour(theme.colour(bgRaised));
        g.fillRoundedRectangle(box, kButtonRadius);
        // The percentage is clamped so the fill stays inside the button. In whole numbers, 50
        // percent of 179 gives 89; at 0 nothing is filled.
        const int pct = std::clamp(model.storeDetailPercent, 0, 100);
        const float w = std::min(box.getWidth(), static_cast<float>(pct * b.getWidth() / 100));
        if (w > 0.0f) {
            g.setColour(theme.colour(accent).withAlpha(static_cast<std::uint8_t>(0x66)));
            g.fillRoundedRectangle(box.withWidth(w), kButtonRadius);
        }
        textRole = textBright;
        break;
    }
    case 1:
        g.setColour(theme.colour(bgRaised));
        g.fillRoundedRectangle(box, kButtonRadius);
        textRole = text;
        break;
    default:
        // Offline the accent is drawn at 0x59 of 0xff, about 35 percent, to show that a click will
        // not ask for anything.
        g.setColour(model.storeOnline ? theme.colour(accent)
                                      : theme.colour(accent).withAlpha(static_cast<std::uint8_t>(0x59)));
        g.fillRoundedRectangle(box, kButtonRadius);
        break;
    }
    g.setColour(theme.colour(textRole));
    g.setFont(widgets::makeFont(kButtonFont));
    g.drawText(label, b, juce::Justification::centred, false);
}

void StoreModal::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    widgets::paintRoundedBox(g, sheetBottom, border, getLocalBounds().toFloat(), 16.0f);
    const ZemEntry* row = model.storeDetailRow();
    // Without a row that has a store item only the empty sheet is drawn.
    if (row == nullptr || row->storeItemId.empty())
        return;
    const std::int32_t lane = clampLane(model.storeDetailLane);

    widgets::paintRoundedBox(g, bgRaised, borderSoft, {18.0f, 18.0f, 224.0f, 224.0f}, 10.0f);
    {
        juce::Graphics::ScopedSaveState saved(g);
        // The art is clipped one pixel inside its box, so it cannot paint over the border.
        juce::Path clip;
        clip.addRoundedRectangle(19.0f, 19.0f, 222.0f, 222.0f, 9.0f);
        g.reduceClipRegion(clip);
        store::PlaceholderArt art;
        art.lane = model.storeDetailLane;
        const juce::String name = juce::String::fromUTF8(row->name.c_str());
        // The first two letters in capitals: a name of Snare gives SN.
        art.monogram = name.isEmpty() ? juce::String("Z6") : name.substring(0, 2).toUpperCase();
        art.title = juce::String::fromUTF8(row->author.c_str()).toUpperCase();
        art.cymbal = model.storeDetailLane == 2 || model.storeDetailLane == 4 || model.storeDetailLane == 5;
        store::paintPlaceholderArt(g, art, artHovered, 18.0f, 18.0f, 224.0f, 224.0f);
    }

    // The text column starts at 260 and ends at W - 112, which is 18 pixels short of the favorite
    // button at W - 94.
    const int textWidth = std::max(0, W - 372);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(kSmallCaps));
    g.drawText("ZEM 6", juce::Rectangle<int>(18, 248, 224, 18), juce::Justification::centred, false);
    g.drawText(juce::String::fromUTF8(row->subtitle.c_str()), juce::Rectangle<int>(260, 18, textWidth, 18),
               juce::Justification::centredLeft, false);
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kNameFont).withHeight(16.0f * 1.3846154f));
    g.drawText(juce::String::fromUTF8(row->name.c_str()), juce::Rectangle<int>(260, 38, textWidth, 30),
               juce::Justification::centredLeft, true);
    if (!row->author.empty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kAuthorFont));
        g.drawText("by " + juce::String::fromUTF8(row->author.c_str()), juce::Rectangle<int>(260, 68, textWidth, 20),
                   juce::Justification::centredLeft, false);
    }

    widgets::paintRoundedBox(g, popup, border, {18.0f, static_cast<float>(H - 118), static_cast<float>(W - 36), 28.0f},
                             10.0f);
    // A sweep of -1 means no line. The product is taken before the whole-number division, so the
    // line moves from 18 at frame 0 to W - 18 at kSweepFrames instead of staying at the start.
    if (sweep >= 0) {
        g.setColour(theme.colour(laneKick + lane));
        g.fillRect(18 + (W - 36) * sweep / kSweepFrames, H - 118, 2, 28);
    }
    g.setColour(theme.colour(borderSoft));
    g.fillRect(18, H - 80, W - 36, 1);
    // Set on each paint so that the pill follows the model's online state without a separate
    // notification.
    statePill.setVisible(!model.storeOnline);

    paintButton(g, auditionBounds(), utf8("AUDITION \xe2\x96\xb6"));
    // Painted only for an available row; mouseDown tests the same flag, so the empty place does
    // not react.
    if (row->available)
        paintButton(g, loadBounds(), "LOAD ZEM");
    paintActionButton(g, actionBounds(), actionLabel());
    // Why a download waits or failed, in the row's free start (the OFFLINE pill's place).
    if (const juce::String note = noteText(); note.isNotEmpty() && model.storeOnline) {
        g.setColour(theme.colour(row->storeStep == core::store::PackProgress::Failed ? bad : textMuted));
        g.setFont(widgets::makeFont(kAuthorFont));
        g.drawText(note, noteBounds(), juce::Justification::centredLeft, true);
    }
}

juce::Rectangle<int> StoreModal::noteBounds() const
{
    const int right = auditionBounds().getX() - 56 - 12;  // the level slider's left, less a gap
    return {26, getHeight() - 63, std::max(0, right - 26), 34};
}

void StoreModal::mouseMove(const juce::MouseEvent& e)
{
    // The art has only two looks, so a repaint is needed just when the pointer crosses its edge.
    const bool over = inArt(e.getPosition());
    if (over != artHovered) {
        artHovered = over;
        repaint();
    }
}

void StoreModal::mouseExit(const juce::MouseEvent&)
{
    artHovered = false;
    repaint();
}

void StoreModal::mouseDown(const juce::MouseEvent& e)
{
    const juce::Point<int> p = e.getPosition();
    // A click on the art does the same as the audition button, and a second click starts the line
    // again from the left.
    if (inArt(p) || auditionBounds().contains(p)) {
        model.previewRankedRow(model.storeDetailIndex, 0);
        sweep = 0;
        repaint();
        return;
    }
    ZemEntry* row = model.storeDetailRow();
    if (row != nullptr && row->available && loadBounds().contains(p)) {
        // Loading comes before onClose, and the handler returns straight after it without touching
        // the panel again.
        model.loadStoreDetailRow();
        if (onClose)
            onClose();
        return;
    }
    const int W = getWidth(), H = getHeight();
    // The same rectangle as actionBounds. In the condition inside, the request hook stands last,
    // so it is called only when all other tests pass, and its false answer leaves the state as it
    // was.
    if (p.x >= W - actionWidth() - 18 && p.x < W - 18 && p.y >= H - 63 && p.y < H - 29) {
        // Only an idle row the store can serve asks; a request or download under way, or a
        // row already in the library, never asks twice.
        if (row != nullptr && !row->available && !row->pending && model.storeOnline && model.onStoreRequest
            && model.storeDetailState == 0 && model.onStoreRequest(model.storeDetailLane, model.storeDetailIndex, *row)) {
            // The hook may have rebuilt the lists: find the row again.
            if (ZemEntry* asked = model.storeDetailRow()) {
                asked->pending = true;
                asked->storePercent = 0;
            }
            // State 1 turns the label to QUEUED unless the row's step says more, and makes tick
            // start polling.
            model.storeDetailState = 1;
            model.refreshRanked();
        }
        repaint();
    }
}

void StoreModal::tick(double)
{
    // Noted before the step, so the frame that ends the sweep still repaints and removes the line.
    const bool wasSweeping = sweep >= 0;
    if (wasSweeping)
        sweep = sweep < kSweepFrames ? sweep + 1 : -1;
    // Polling runs only while a request or download is open. That branch repaints by itself, so
    // the sweep needs its own repaint just in the other states.
    if (model.storeDetailOpen && (model.storeDetailState == 1 || model.storeDetailState == 2)) {
        if (model.onStoreTick)
            model.onStoreTick();
        repaint();
    } else if (wasSweeping) {
        repaint();
    }
}

bool StoreModal::isActive() { return isShowing(); }

std::unique_ptr<juce::AccessibilityHandler> StoreModal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

void showStoreModal(const StoreModalHost& host, LibraryViewModel& model, viz::K6VizService* viz)
{
    // Checked first, so beforeOverlay never runs for an overlay that cannot be shown.
    if (!host.presentOverlay)
        return;
    if (host.beforeOverlay)
        host.beforeOverlay();
    auto modal = std::make_unique<StoreModal>(model, viz);
    // The host's functions are copied into the callback, so host itself need not outlive this
    // call. The overlay is closed before the view is refreshed.
    modal->onClose = [close = host.closeOverlay, refresh = host.refreshView] {
        if (close)
            close();
        if (refresh)
            refresh();
    };
    modal->onLevel = [level = host.previewLevel](float value) {
        if (level)
            level(value);
    };
    // Ownership passes to the host here, so the callbacks have to be in place before this call.
    host.presentOverlay(std::move(modal));
}

}  // namespace kv6::ui::library
