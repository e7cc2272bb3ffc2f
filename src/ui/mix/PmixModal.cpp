/*
 * Shows the backend's outputs as faders and meters and writes fader moves straight back to it.
 * build reads the outputs, groups and places them, adds a column for each group, and finishes by
 * sizing the modal and joining the viz service, whose ticks then pull gains and levels. A drag
 * writes its gains live; its end records a GainAction so the change can be undone. The modal and
 * its undo steps hold a weak handle to the backend's life and leave the backend alone once it has
 * expired.
 */
#include "ui/mix/PmixModal.h"

#include "ui/shell/UndoHost.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

namespace logic {

// The loop advances by 1 or 2 itself. Pairings 1, 2, 0, 2 give a stereo column at 0 and mono
// columns at 2 and 3, since a right without a left directly before it stands alone.
std::vector<PmixGroup> groupOutputs(const std::vector<PmixOutput>& out)
{
    std::vector<PmixGroup> groups;
    const int n = static_cast<int>(out.size());
    for (int j = 0; j < n;) {
        const auto& a = out[static_cast<std::size_t>(j)];
        if (a.pairing == 1 && j + 1 < n && out[static_cast<std::size_t>(j + 1)].pairing == 2) {
            groups.push_back({j, 2, stereoName(a.name, out[static_cast<std::size_t>(j + 1)].name)});
            j += 2;
        } else {
            groups.push_back({j, 1, a.name});
            ++j;
        }
    }
    return groups;
}

std::string stereoName(const std::string& a, const std::string& b)
{
    const auto endsWith = [](const std::string& s, const char* tail) {
        return s.size() >= 2 && s.compare(s.size() - 2, 2, tail) == 0;
    };
    // Sizes above 2 ensure that something is left once the side is cut off.
    if (a.size() == b.size() && a.size() > 2 && endsWith(a, " L") && endsWith(b, " R")
        && a.compare(0, a.size() - 2, b, 0, b.size() - 2) == 0)
        return a.substr(0, a.size() - 2);
    // Otherwise the words both names share are dropped from the second one. The cut goes back to
    // the last shared space, so "Out 11" and "Out 12" give "Out 11/12" rather than "Out 11/2".
    // Without a shared space the second name is kept whole. Cutting after a space also never
    // splits a UTF-8 character.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const auto space = a.substr(0, i).find_last_of(' ');
    i = space == std::string::npos ? 0 : space + 1;
    return a + "/" + b.substr(i);
}

std::vector<PmixColumnSlot> layoutColumns(const std::vector<PmixGroup>& groups, int& rows, int& contentWidth)
{
    std::vector<PmixColumnSlot> slots;
    int x = 0, row = 0;
    contentWidth = 0;
    for (const auto& g : groups) {
        // Matches the geometry in resized: a 26 px fader, a 4 px gap and 6 px meters 2 px apart,
        // so 36 for mono and 44 for stereo.
        const int width = 8 * std::max(g.count, 1) + 28;
        // Twelve mono columns end at 11 * 60 + 36 = 696 and still fit; a thirteenth wraps. The
        // test for x > 0 keeps a column at the start of a row from wrapping again and leaving an
        // empty row.
        if (x > 0 && x + width >= 697) {
            ++row;
            x = 0;
        }
        slots.push_back({row, x, width});
        // Measured without the 24 px gap that follows a column; stays 0 when there are no groups.
        contentWidth = std::max(contentWidth, x + width);
        x += width + 24;
    }
    rows = row + 1;
    return slots;
}

float positionForGain(float g) noexcept
{
    // std::clamp would pass NaN through, so it is caught first.
    if (std::isnan(g))
        return 64.0f;
    // 0 dB sits at 64, with 8 positions per dB, so the ends are -8 dB and +4.5 dB. The fader
    // callback and paint use the inverse, (position - 64) * 0.125.
    return std::clamp(8.0f * g + 64.0f, 0.0f, 100.0f);
}

juce::String gainText(float g)
{
    // Sign and digits both come from the rounded tenths, so -0.04 reads "0.0 dB" without a minus.
    // Infinities and NaN also read as 0.
    const double tenths = std::isfinite(g) ? std::round(static_cast<double>(g) * 10.0) : 0.0;
    // The clamp keeps the value within a 32-bit long, where converting a larger double would be
    // undefined.
    const long n = static_cast<long>(std::clamp(tenths, -1.0e9, 1.0e9));
    const long m = n < 0 ? -n : n;
    juce::String s = (n < 0 ? juce::String::fromUTF8("\xe2\x88\x92") : juce::String()) + juce::String(m / 10) + "."
                     + juce::String(m % 10) + " dB";
    return s;
}

}  // namespace logic

namespace {

// Within a row the faders start at 60 and the second label line ends at 232; the next row's faders
// start at 246.
constexpr int kRowPitch = 186;

// The label in one or two lines of width `room`: split at the space that makes the
// wider half narrowest (the first on a tie), unless it fits whole.
std::pair<juce::String, juce::String> splitLabel(const juce::String& label, const juce::Font& font, float room)
{
    const auto width = [&](const juce::String& s) { return widgets::textWidth(font, s.toRawUTF8()).width; };
    if (width(label) <= room)
        return {label, {}};
    int best = -1;
    float bestWidth = 0.0f;
    // The bounds skip a space at either end, so neither half comes out empty.
    for (int i = 1; i + 1 < label.length(); ++i) {
        if (label[i] != ' ')
            continue;
        const float wider = std::max(width(label.substring(0, i)), width(label.substring(i + 1)));
        if (best < 0 || wider < bestWidth) {
            best = i;
            bestWidth = wider;
        }
    }
    // With no space to split at, the whole label is returned and paint squeezes it.
    if (best < 0)
        return {label, {}};
    return {label.substring(0, best), label.substring(best + 1)};
}

}  // namespace

// The weak handle goes with the raw pointer because the undo history can still hold this step
// after the backend is gone.
PmixModal::GainAction::GainAction(MixBackend& b, int f, std::vector<float> from, std::vector<float> to)
    : backendAlive(b.lifeHandle()), backend(&b), first(f), before(std::move(from)), after(std::move(to))
{
}

void PmixModal::GainAction::write(const std::vector<float>& gains)
{
    // A step recorded over a backend that was replaced since does nothing.
    if (backendAlive.expired())
        return;
    for (std::size_t k = 0; k < gains.size(); ++k)
        backend->setPmixGain(first + static_cast<int>(k), gains[k]);
}

bool PmixModal::GainAction::perform()
{
    // UndoManager performs an action as it is added, but the drag has already written these gains.
    // From then on, a redo writes them.
    if (skipFirstPerform) {
        skipFirstPerform = false;
        return true;
    }
    write(after);
    return true;
}

bool PmixModal::GainAction::undo()
{
    write(before);
    // True even when the backend is gone: on false, JUCE's UndoManager would clear its whole
    // history.
    return true;
}

PmixModal::PmixModal(MixBackend* b, viz::K6VizService* v, shell::UndoHost* u, juce::String t)
    : title(std::move(t)), backend(b), viz(v), undoHost(u)
{
    if (backend != nullptr)
        backendAlive_ = backend->lifeHandle();
}

PmixModal::~PmixModal()
{
    // The service calls its clients by pointer, so the modal must leave before it dies.
    if (viz != nullptr)
        viz->removeClient(this);
}

std::unique_ptr<PmixModal> PmixModal::build(MixBackend& backend, viz::K6VizService* viz, shell::UndoHost* undoHost,
                                            const juce::String& pluginName)
{
    auto modal = std::make_unique<PmixModal>(&backend, viz, undoHost,
                                             pluginName + juce::String::fromUTF8(" \xc2\xb7 OUTPUT MIX"));
    // A negative count becomes 0 and gives a modal without columns.
    const int n = std::clamp(backend.pmixChannelCount(), 0, 24);
    std::vector<logic::PmixOutput> outputs;
    std::vector<float> gains;
    for (int j = 0; j < n; ++j) {
        const host::PmixColumn c = backend.pmixColumn(j);
        outputs.push_back({c.name, static_cast<int>(c.pairing)});
        gains.push_back(c.gainDb);
    }
    const auto groups = logic::groupOutputs(outputs);
    modal->slots = logic::layoutColumns(groups, modal->rows, modal->contentWidth);
    // Groups and slots share an index, while gains are indexed by channel. A stereo column
    // therefore starts from its left channel's gain.
    for (std::size_t i = 0; i < groups.size(); ++i)
        modal->addColumn(groups[i], modal->slots[i], gains[static_cast<std::size_t>(groups[i].first)]);
    // Has to come last: it takes the size from rows and contentWidth, and the resize places the
    // columns added above.
    modal->finishConstruction();
    return modal;
}

// Reads 0 dB once the backend is gone.
float PmixModal::gainOf(int channel) const { return backendLive() ? backend->pmixColumn(channel).gainDb : 0.0f; }

void PmixModal::addColumn(const logic::PmixGroup& group, const logic::PmixColumnSlot& slot, float gainDb)
{
    auto column = std::make_unique<Column>();
    // The callbacks below capture this reference. It stays valid as columns grows, because the
    // vector moves only the owning pointers.
    Column& c = *column;
    c.group = group;
    c.slot = slot;
    c.position = logic::positionForGain(gainDb);
    c.label = juce::String::fromUTF8(group.name.c_str());
    c.fader = std::make_unique<widgets::K6Fader>(c.label + " level");
    c.fader->setRange(0.0, 100.0, 0.0);
    // Sent silently, so opening the modal writes nothing. A gain of -20 dB shows at position 0,
    // and a notification would write it back as -8 dB.
    c.fader->setValue(c.position, juce::dontSendNotification);
    c.fader->onDragStart = [this, &c] {
        c.dragging = true;
        // One gain is kept per channel, since the two sides of a pair may differ and undo must
        // restore both. The list stays empty if the backend is gone.
        c.before.clear();
        if (backendLive())
            for (int k = 0; k < c.group.count; ++k)
                c.before.push_back(gainOf(c.group.first + k));
    };
    c.fader->onValueChange = [this, &c] {
        c.position = static_cast<float>(c.fader->getValue());
        // Both channels of a pair get the same gain; position 80 writes +2 dB.
        if (backendLive())
            for (int k = 0; k < c.group.count; ++k)
                backend->setPmixGain(c.group.first + k, (c.position - 64.0f) * 0.125f);
        repaint();
    };
    c.fader->onDragEnd = [this, &c] { dragEnded(c); };
    addAndMakeVisible(*c.fader);
    const int channels = std::max(group.count, 1);
    for (int k = 0; k < channels; ++k) {
        const juce::String side = group.count == 2 ? (k == 0 ? " L" : " R") : "";
        auto meter = std::make_unique<widgets::K6Meter>();
        meter->setName(c.label + side + " meter");
        // Clicks on a meter pass through to what lies beneath.
        meter->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*meter);
        c.meters.push_back(std::move(meter));
    }
    columns.push_back(std::move(column));
}

void PmixModal::dragEnded(Column& c)
{
    c.dragging = false;
    if (undoHost == nullptr || !backendLive() || c.before.empty())
        return;
    std::vector<float> after;
    // Read back from the backend, so the step records what it actually holds after the drag.
    for (int k = 0; k < c.group.count; ++k)
        after.push_back(gainOf(c.group.first + k));
    if (after.size() == c.before.size()) {
        bool same = true;
        for (std::size_t k = 0; k < after.size(); ++k)
            same = same && after[k] == c.before[k];  // NaN never equals
        // A press that changed nothing leaves no undo step.
        if (same)
            return;
    }
    // Opening a transaction before and after keeps this drag from merging with neighbouring steps
    // in the history.
    undoHost->history.beginNewTransaction("Plugin output level");
    // The history takes ownership of the action.
    if (undoHost->history.perform(new GainAction(*backend, c.group.first, c.before, std::move(after)))) {
        if (undoHost->onChange)
            undoHost->onChange();
    }
    undoHost->history.beginNewTransaction({});
}

void PmixModal::finishConstruction()
{
    setName("Plugin output mix");
    setTitle("Plugin output mix");
    widgets::addHidingCloseButton(closeButton, *this, onClose);
    const int t = static_cast<int>(
        std::ceil(widgets::textWidth(widgets::makeFont(widgets::styles::title17), title.toRawUTF8()).width));
    // The title needs its width plus 92 because paint gives it w - 80, which leaves 12 px spare.
    // The columns need a 22 px margin on each side, with 80 as the minimum when there are none.
    const int w = std::max(t + 92, contentWidth < 37 ? 80 : contentWidth + 44);
    setSize(w, kRowPitch * rows + 68);
    if (viz != nullptr)
        viz->addClient(this);
}

void PmixModal::resized()
{
    if (closeButton != nullptr)
        closeButton->setBounds(getWidth() - 46, 6, 34, 34);
    for (auto& c : columns) {
        const int y = kRowPitch * c->slot.row + 60;
        c->fader->setBounds(c->slot.x + 22, y, 26, 112);
        // In a stereo column at x 0 the fader covers 22 to 48 and the meters start at 52 and 60.
        for (std::size_t k = 0; k < c->meters.size(); ++k)
            c->meters[k]->setBounds(c->slot.x + 52 + 8 * static_cast<int>(k), y, 6, 112);
    }
}

void PmixModal::tick(double)
{
    if (!backendLive())
        return;
    for (auto& c : columns) {
        // A dragged fader stays with the hand. Otherwise it follows the backend, a pair by its
        // left channel, and is set silently so that a tick never writes gains back.
        if (!c->dragging) {
            c->position = logic::positionForGain(gainOf(c->group.first));
            c->fader->setValue(c->position, juce::dontSendNotification);
        }
        for (std::size_t k = 0; k < c->meters.size(); ++k) {
            // Levels are capped at 1 and scaled, so full level fills 0.96 of the meter and 0.5
            // fills 0.48.
            const float level = backend->pmixLevel(c->group.first + static_cast<int>(k));
            // NaN reads as silence, as below 0 does.
            const float shown = !(level > 0.0f) ? 0.0f : std::min(level, 1.0f) * 0.96f;
            if (shown != c->meters[k]->level) {
                c->meters[k]->level = shown;
                c->meters[k]->repaint();
            }
        }
    }
    // The gain texts are drawn by the modal itself, so it needs a repaint of its own.
    repaint();
}

void PmixModal::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int w = getWidth();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(widgets::styles::title17));
    g.drawText(title, 22, 0, std::max(w - 80, 0), 46, juce::Justification::centredLeft, true);
    const juce::Font caption = widgets::makeFont(widgets::styles::chip10_5);
    for (const auto& c : columns) {
        const int v = std::max(c->group.count, 1);
        const int x = c->slot.x, top = kRowPitch * c->slot.row;
        g.setColour(theme.colour(text));
        g.setFont(widgets::makeFont(widgets::styles::bold13));
        // Gain text and label are both centred on x + 36 + 4 * v, the middle of the fader and its
        // meters.
        g.drawText(logic::gainText((c->position - 64.0f) * 0.125f), x + 10, top + 180, 8 * v + 52, 18,
                   juce::Justification::centred, false);
        // Neighbouring columns start 8 * v + 52 apart, so their labels keep 8 px between them.
        const int room = 8 * v + 44;
        const auto [one, two] = splitLabel(c->label, caption, static_cast<float>(room));
        g.setColour(theme.colour(textMuted));
        g.setFont(caption);
        // Text that is still too wide is squeezed to no less than 72 percent of its width.
        g.drawFittedText(one, x + 14, top + 204, room, 14, juce::Justification::centred, 1, 0.72f);
        if (two.isNotEmpty())
            g.drawFittedText(two, x + 14, top + 218, room, 14, juce::Justification::centred, 1, 0.72f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> PmixModal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::mix
