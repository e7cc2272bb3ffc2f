/*
 * Builds a scrollable list from the scan client's instruments and failures and passes clicks on to
 * the owner's callbacks. rebuildRows creates the rows in a fixed order ("NONE", instruments,
 * failures), and layoutRows relies on that order to pair each "RESCAN" button with its failed row.
 * While the picker lives, the client's change callback leads to resultsChanged, which rebuilds or
 * just repaints. The status line and the hint are worked out from the client's state at each
 * paint, so a repaint is enough to bring them up to date.
 */
#include "ui/mix/PluginPickerModal.h"

#include "hosting/PluginScanClient.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::widgets {

void makeTextButton(std::unique_ptr<K6Button>& out, const juce::String& caption, int style)
{
    // makeButton has to fill the pointer first, since the next lines write through it.
    makeButton(out, caption, style);
    out->customFont = FontSpec{14.0f, 700, style == K6Button::Compact ? 1.0f : 1.5f};
    out->fontScale = 1.0f;
}

}  // namespace kv6::ui::widgets

namespace kv6::ui::mix {

namespace logic {

// A non-empty display name wins. Otherwise "/Plugins/Foo.vst3/" loses its trailing slash, then its
// folders, then the suffix, and gives "Foo". An identifier made only of slashes gives an empty
// title.
std::string failedItemTitle(const std::string& identifier, const std::string& displayName)
{
    if (!displayName.empty())
        return displayName;
    // rfind with position 0 tests the prefix only. The early return keeps slashes in the rest of
    // an "au:" identifier from being treated as folders.
    if (identifier.rfind("au:", 0) == 0)
        return identifier.substr(3);
    std::string path = identifier;
    // A bundle path may end in a separator; without this loop the part after the last one would be
    // empty.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const auto cut = path.find_last_of("/\\");
    std::string part = cut == std::string::npos ? path : path.substr(cut + 1);
    // The minimum of 6 leaves at least one character, so a part that is just ".vst3" stays whole.
    // The comparison is case-sensitive.
    if (part.size() >= 6 && part.compare(part.size() - 5, 5, ".vst3") == 0)
        part.resize(part.size() - 5);
    return part;
}

// The results are string literals, so callers may keep the pointer and must not free it.
const char* scanBadge(int status) noexcept
{
    switch (status) {
    case 1: return "CRASHED";
    case 2: return "TIMED OUT";
    case 3: return "WON'T LOAD";
    default: return "";
    }
}

}  // namespace logic

namespace {

constexpr int kRowStep = 34;
// Two less than the step, which leaves a 2 px gap between rows.
constexpr int kRowHeight = 32;

}  // namespace

PluginPickerModal::Row::Row(const juce::String& t, const juce::String& s, bool f) : title(t), subtitle(s), failed(f)
{
    setName(t);
    // The title is what assistive technology reads out for the row.
    setTitle(t);
}

void PluginPickerModal::Row::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void PluginPickerModal::Row::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void PluginPickerModal::Row::mouseUp(const juce::MouseEvent& e)
{
    if (failed)
        return;
    const auto p = e.getPosition();
    // JUCE sends the release to the component that was pressed, even when the pointer has left it,
    // so this test lets the user cancel a click by dragging off the row.
    if (p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight() && onClick)
        onClick();
}

void PluginPickerModal::Row::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    // Half the box height caps the radius: a 32 px row has a 30 px box, so at most 15. The clamp
    // to 0 below covers rows under 2 px high.
    const float corner = std::min(static_cast<float>(h - 2) / 2.0f, static_cast<float>(theme.radiusControl));
    widgets::paintRoundedBox(g, bgRaised, hovered && !failed ? borderBright : borderSoft,
                             juce::Rectangle<float>(0.0f, 1.0f, static_cast<float>(w), static_cast<float>(h - 2)),
                             std::max(corner, 0.0f));
    // The layer dims title and badge together, while the box painted before it keeps full
    // strength. It must be ended under the same condition.
    if (failed)
        g.beginTransparencyLayer(0.35f);
    g.setColour(theme.colour(failed ? warn : textBright));
    g.setFont(widgets::makeFont(widgets::styles::body14));
    g.drawText(failed ? juce::String::fromUTF8("\xe2\x9a\xa0 ") + title : title, 12, 0, std::max(w - 140, 0), h,
               juce::Justification::centredLeft, true);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(widgets::styles::chip10_5));
    // The text ends 100 px before the right edge, which leaves room for a failed row's "RESCAN"
    // button.
    g.drawText(subtitle, w - 220, 0, 120, h, juce::Justification::centredRight, true);
    if (failed)
        g.endTransparencyLayer();
}

PluginPickerModal::PluginPickerModal(PluginScanClient& client) : scanClient(client)
{
    setName("Hosted instrument picker");
    setTitle("Hosted instrument picker");
    widgets::addHidingCloseButton(closeButton, *this, onClose);
    widgets::makeTextButton(rescanAllButton, "RESCAN ALL", 0);
    rescanAllButton->setName("RESCAN ALL");
    rescanAllButton->setTitle("RESCAN ALL");
    rescanAllButton->onClick = [this] {
        scanClient.startScan(true);
        rebuildRows();
    };
    addAndMakeVisible(*rescanAllButton);
    listViewport.setScrollBarsShown(true, false);
    // The false keeps ownership here: list is a member, so the viewport must not delete it.
    listViewport.setViewedComponent(&list, false);
    addAndMakeVisible(listViewport);
    // The picker is the client's listener while it lives; the callback it replaces
    // comes back in the destructor.
    previousCallback = std::move(scanClient.onResultsChanged);
    // The pointer turns null when the picker is deleted, so a copy of the callback that runs later
    // does nothing.
    juce::Component::SafePointer<PluginPickerModal> self(this);
    scanClient.onResultsChanged = [self] {
        if (self != nullptr)
            self->resultsChanged();
    };
    // This calls resized, which dereferences both buttons, so they must exist by now. It also
    // gives the viewport the width that rebuildRows lays the rows out to.
    setSize(520, 420);
    rebuildRows();
    // Known failures alone are enough to prevent this scan, so reopening the picker does not retry
    // broken items by itself.
    if (scanClient.instruments.isEmpty() && scanClient.failures.empty() && !scanClient.scanRunning.load()
        && !scanClient.isThreadRunning() && helperPresent())
        scanClient.startScan(false);
}

// Pickers sharing a client must be destroyed in reverse order of creation, or the client is left
// with the callback of a picker that is gone.
PluginPickerModal::~PluginPickerModal() { scanClient.onResultsChanged = std::move(previousCallback); }

bool PluginPickerModal::helperPresent() const
{
    const juce::String tool = scanClient.helperPath();
    return tool.isNotEmpty() && juce::File(tool).existsAsFile();
}

void PluginPickerModal::resultsChanged()
{
    // Progress updates arrive without new entries, and then only the status line needs painting.
    // With 12 instruments shown, a 13th makes the counts differ and rebuilds the rows.
    if (scanClient.instruments.size() == shownCount && static_cast<int>(scanClient.failures.size()) == shownFailedCount)
        repaint();
    else
        rebuildRows();
}

// Destroys and recreates the rows and "RESCAN" buttons, so it must not be called from one of their
// own click handlers. "RESCAN ALL" may call it because that button is not in these vectors.
void PluginPickerModal::rebuildRows()
{
    ++rebuilds;
    // A deleted JUCE component leaves its parent, so clearing the vectors also empties the list.
    rows.clear();
    rescanButtons.clear();
    auto none = std::make_unique<Row>("NONE", "NO PLUGIN", false);
    none->onClick = [this] {
        if (onChooseNone)
            onChooseNone();
    };
    rows.push_back(std::move(none));
    for (const auto& d : scanClient.instruments) {
        auto row = std::make_unique<Row>(d.name, d.pluginFormatName, false);
        // The description is captured by value, so the row stays valid when the client's list
        // changes.
        row->onClick = [this, description = d] {
            if (onChoose)
                onChoose(description);
        };
        rows.push_back(std::move(row));
    }
    for (const auto& item : scanClient.failures) {
        rows.push_back(std::make_unique<Row>(juce::String::fromUTF8(logic::failedItemTitle(item.path, item.name).c_str()),
                                             logic::scanBadge(static_cast<int>(item.status)), true));
        // The reference holds only until the next emplace_back, so it is not used beyond this
        // iteration. The new entry is null until makeTextButton fills it.
        auto& button = rescanButtons.emplace_back();
        widgets::makeTextButton(button, "RESCAN", 0);
        button->setName("RESCAN");
        // The identifier goes to the scanner as one argument of its own, never through a shell.
        button->onClick = [this, identifier = juce::String::fromUTF8(item.path.c_str())] {
            // While the client's thread is running the click starts nothing.
            if (!scanClient.isThreadRunning())
                scanClient.rescanItem(identifier);
            repaint();
        };
    }
    for (auto& row : rows)
        list.addAndMakeVisible(*row);
    // Added after the rows, the buttons lie in front of them and receive the clicks.
    for (auto& button : rescanButtons)
        list.addAndMakeVisible(*button);
    // resultsChanged compares against these counts, so they are recorded with every rebuild.
    shownCount = scanClient.instruments.size();
    shownFailedCount = static_cast<int>(scanClient.failures.size());
    layoutRows();
    repaint();
}

void PluginPickerModal::layoutRows()
{
    // The floor of 112 keeps rows at least 100 px wide; the 12 px taken off leave space at the
    // right for the scroll bar.
    const int a = std::max(listViewport.getWidth(), 112);
    const int rw = a - 12;
    const int n = static_cast<int>(rows.size());
    // Failed rows are the last ones, one per button. With "NONE", two instruments and one failure,
    // n is 4 and firstFailed is 3, so the button goes at y 34 * 3 + 3 = 105.
    const int firstFailed = n - static_cast<int>(rescanButtons.size());
    for (int i = 0; i < n; ++i) {
        rows[static_cast<std::size_t>(i)]->setBounds(0, kRowStep * i, rw, kRowHeight);
        if (i >= firstFailed) {
            auto& button = *rescanButtons[static_cast<std::size_t>(i - firstFailed)];
            const int d = button.idealWidth();
            button.setBounds(a - d - 18, kRowStep * i + 3, d, 26);
        }
    }
    // The viewport scrolls by moving the list, so keeping its position preserves the scroll offset
    // across a rebuild.
    list.setBounds(list.getX(), list.getY(), rw, std::max(kRowStep * n, 1));
}

void PluginPickerModal::resized()
{
    const int w = getWidth(), h = getHeight();
    closeButton->setBounds(w - 46, 6, 34, 34);
    // At 520 x 420 this gives 488 x 322, with 50 px kept above for the title and 48 below for the
    // status line.
    listViewport.setBounds(16, 50, std::max(w - 32, 0), std::max(h - 98, 0));
    const int b = rescanAllButton->idealWidth();
    rescanAllButton->setBounds(w - b - 16, h - 40, b, 28);
    layoutRows();
}

juce::String PluginPickerModal::statusText() const
{
    // Checked first, so a missing helper hides both progress and counts.
    if (!helperPresent())
        return juce::String::fromUTF8("Plugin scanner helper missing \xe2\x80\x94 reinstall Kolvaren 6");
    const juce::String scanning = juce::String::fromUTF8("Scanning plug-ins\xe2\x80\xa6 ");
    if (scanClient.scanRunning.load()) {
        // Until the scanning phase has a total there is no "3 of 40" to show, and the general text
        // below is used.
        if (scanClient.progressPhase == scan::Phase::scanning && scanClient.progressTotal > 0) {
            juce::String s = scanning + juce::String(scanClient.progressDone) + " of " + juce::String(scanClient.progressTotal);
            if (!scanClient.progressItem.empty())
                s += juce::String::fromUTF8(" \xc2\xb7 ") + juce::String::fromUTF8(scanClient.progressItem.c_str());
            return s;
        }
        return scanning + "finding installed plug-ins";
    }
    const int n = scanClient.instruments.size();
    juce::String s = juce::String(n) + (n == 1 ? " instrument" : " instruments");
    if (!scanClient.failures.empty())
        s += juce::String::fromUTF8(" \xc2\xb7 ") + juce::String(static_cast<int>(scanClient.failures.size()))
             + " couldn't be scanned";
    return s;
}

juce::String PluginPickerModal::emptyHint() const
{
    // With the helper missing the status line already explains the empty list.
    if (!helperPresent() || !scanClient.instruments.isEmpty())
        return {};
    return scanClient.scanRunning.load() ? "Instruments appear here as the scan finds them."
                                         : "No instruments found. Install an instrument plug-in, then press RESCAN ALL.";
}

void PluginPickerModal::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const int w = getWidth(), h = getHeight();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(widgets::styles::title17));
    g.drawText("PLUGIN HOSTING", 22, 0, std::max(w - 120, 0), 46, juce::Justification::centredLeft, true);
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont(widgets::styles::body14));
    const int b = rescanAllButton->getWidth();
    // The text ends 6 px left of the "RESCAN ALL" button.
    g.drawText(statusText(), 22, h - 40, std::max(w - b - 44, 0), 28, juce::Justification::centredLeft, true);
    if (const juce::String hint = emptyHint(); hint.isNotEmpty()) {
        const auto v = listViewport.getBounds();
        g.drawFittedText(hint, v.getX() + 12, v.getY() + 44, std::max(v.getWidth() - 24, 0), 40,
                         juce::Justification::centredLeft, 2);
    }
}

std::unique_ptr<juce::AccessibilityHandler> PluginPickerModal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::mix
