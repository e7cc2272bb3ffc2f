/*
 * Presents a searchable list of choices and hands the one picked or previewed to its owner through
 * callbacks. Search text goes to applyText, which stores the indexes of matching choices in
 * visible; rebuildRows then makes a row for each and layoutRows places them. The vectors visible,
 * rows and previewButtons run in parallel, so one index must mean the same entry in all three. The
 * choices themselves are never reordered here, so the list appears in the order the constructor
 * received.
 */
#include "ui/edit/cards/TomZemChooser.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cctype>

namespace kv6::ui::edit {

namespace {

// Changes single bytes, so in the default C locale only ASCII letters are folded and an accented
// UTF-8 letter matches only its own case. The unsigned char cast is required because toupper is
// undefined for negative values other than EOF.
std::string upperBytes(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

juce::String utf8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// Byte-wise, unsigned; a common prefix puts the shorter first.
bool bytesLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Plain char may be signed, which would put UTF-8 bytes from 0x80 up ahead of ASCII.
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

// Orders by name without regard to ASCII case, then by path with case. Names "abc" and "ABC" tie,
// so path "B/x" comes before "a/x" because 0x42 is less than 0x61. Entries equal in both keep
// their order.
void tomzem::sortChoices(std::vector<Choice>& choices)
{
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
        const std::string ua = upperBytes(a.zemName), ub = upperBytes(b.zemName);
        if (ua != ub)
            return bytesLess(ua, ub);
        return bytesLess(a.path, b.path);
    });
}

// --- Row -------------------------------------------------------------------------------

void TomZemChooser::Row::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void TomZemChooser::Row::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

// The press target also receives the release, so letting go outside the row cancels the click.
void TomZemChooser::Row::mouseUp(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (onClick && p.x >= 0 && p.x < getWidth() && p.y >= 0 && p.y < getHeight())
        onClick();
}

void TomZemChooser::Row::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    const float w = static_cast<float>(std::max(getWidth(), 0));
    const float h = static_cast<float>(std::max(getHeight() - 2, 0));
    widgets::paintRoundedBox(g, bgRaised, hovered ? borderBright : borderSoft, {0.0f, 1.0f, w, h},
                             std::min(h / 2.0f, static_cast<float>(theme.radiusControl)));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    g.drawText(title, juce::Rectangle<int>(12, 0, getWidth() - detailColumn - 12, getHeight()),
               juce::Justification::centredLeft, true);
    // Both layouts from layoutRows give the same text width: 142 - 32 - 8 and 110 - 0 - 8 are each
    // 102. A result below 9 collapses to 0.
    const int dw = detailColumn - buttonColumn - 8 >= 9 ? detailColumn - buttonColumn - 8 : 0;
    g.setColour(theme.colour(textMuted));
    g.setFont(widgets::makeFont({10.5f, 800, 1.5f}));
    g.drawText(detail, juce::Rectangle<int>(getWidth() - detailColumn, 0, dw, getHeight()),
               juce::Justification::centredRight, false);
}

// --- the chooser ---------------------------------------------------------------------------

TomZemChooser::TomZemChooser(int rowIndex, std::vector<tomzem::Choice> list, unsigned char chooserKind)
    : row(rowIndex), kind(chooserKind), choices(std::move(list))
{
    // Kind 1 selects the hi-hat wording here and in titleText and emptyText; any other value gives
    // the tom wording.
    const juce::String name = kind == 1 ? "Hi-hat ZEM chooser" : "Tom ZEM chooser";
    setName(name);
    setTitle(name);
    closeButton = std::make_unique<widgets::K6IconButton>("Close", widgets::K6IconButton::framed,
                                                          widgets::K6IconButton::close);
    // onClose is tested at the click, so it can be assigned after construction.
    closeButton->onClick = [this] {
        if (onClose)
            onClose();
    };
    searchBox.setName("Search");
    searchBox.setTextToShowWhenEmpty(juce::String("Search ") + juce::String(static_cast<int>(choices.size())) +
                                         utf8(kind == 1 ? " hi-hat sounds\xE2\x80\xA6" : " tom sounds\xE2\x80\xA6"),
                                     Theme::get().colour(textMuted));
    searchBox.onTextChange = [this] { applyText(searchBox.getText().toStdString()); };
    viewport.setViewedComponent(&listContent, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(*closeButton);
    addAndMakeVisible(searchBox);
    addAndMakeVisible(viewport);
    // setSize calls resized(), which dereferences closeButton, so the button has to exist by now.
    // The empty search that follows fills the list with all choices.
    setSize(520, 460);
    applyText({});
}

// The viewport only borrows listContent, so it lets go before the members are destroyed.
TomZemChooser::~TomZemChooser()
{
    viewport.setViewedComponent(nullptr, false);
}

// Splits the text at ASCII whitespace and keeps choices whose title contains every word, in any
// order and without regard to ASCII case. "low  birch" gives LOW and BIRCH, which match "Birch Tom
// Low" but not "Birch Tom High". Only the title is searched.
void TomZemChooser::applyText(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!word.empty())
                words.push_back(upperBytes(std::move(word)));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(upperBytes(std::move(word)));
    visible.clear();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const std::string t = upperBytes(choices[i].title);
        // all_of is true for an empty word list, so blank text shows every choice.
        if (std::all_of(words.begin(), words.end(), [&t](const std::string& w) { return t.find(w) != std::string::npos; }))
            visible.push_back(static_cast<int>(i));
    }
    query = text;
    rebuildRows();
}

void TomZemChooser::rebuildRows()
{
    while (!rows.empty()) {
        // Rows and buttons are dropped in pairs to keep the two vectors the same length.
        previewButtons.pop_back();
        rows.pop_back();
    }
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const tomzem::Choice& c = choices[static_cast<std::size_t>(visible[i])];
        auto r = std::make_unique<Row>();
        r->title = utf8(c.title);
        r->detail = utf8(c.detail);
        r->setName(r->title);
        r->setTitle(r->title);
        // Captures the position in visible, which stays right because applyText rebuilds the rows
        // whenever it changes visible.
        r->onClick = [this, i] {
            if (i < visible.size() && onPick)
                onPick(choices[static_cast<std::size_t>(visible[i])]);
        };
        listContent.addAndMakeVisible(*r);
        std::unique_ptr<widgets::K6IconButton> button;
        // Only a protected choice with no preview clips is refused a button, provided onPreview is
        // set. This is decided at rebuild time, so a later change to onPreview shows after the
        // next rebuild.
        if (onPreview && !(c.isProtected && c.previewClips < 1)) {
            button = std::make_unique<widgets::K6IconButton>("Preview", widgets::K6IconButton::framed,
                                                             widgets::K6IconButton::play);
            button->onClick = [this, choice = c] {
                if (onPreview)
                    onPreview(choice);
            };
            listContent.addAndMakeVisible(*button);
        }
        rows.push_back(std::move(r));
        // A row without a button still adds a null entry, so the indexes stay aligned; layoutRows
        // tests for it.
        previewButtons.push_back(std::move(button));
    }
    layoutRows();
    repaint();
}

void TomZemChooser::layoutRows()
{
    // The floor of 112 keeps rows at least 100 wide. At the default 520 the viewport is 488, a row
    // 476, and the preview button spans 444 to 470 on top of it.
    const int w = std::max(viewport.getWidth(), 112);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int y = 34 * static_cast<int>(i);
        rows[i]->setBounds(0, y, w - 12, 32);
        if (previewButtons[i] != nullptr) {
            rows[i]->detailColumn = 142;
            rows[i]->buttonColumn = 32;
            previewButtons[i]->setBounds(w - 44, y + 3, 26, 26);
        } else {
            rows[i]->detailColumn = 110;
            rows[i]->buttonColumn = 0;
        }
    }
    // The current position is passed back in because the viewport scrolls by moving this
    // component; using 0, 0 would jump to the top on each layout.
    listContent.setBounds(listContent.getX(), listContent.getY(), w - 12,
                          std::max(1, 34 * static_cast<int>(rows.size())));
}

void TomZemChooser::resized()
{
    closeButton->setBounds(getWidth() - 46, 6, 34, 34);
    searchBox.setBounds(16, 50, getWidth() - 32, 30);
    viewport.setBounds(16, 90, getWidth() - 32, getHeight() - 106);
    layoutRows();
}

// A row outside the table leaves the position word empty instead of reading past the array. For
// kind 1, row 1 gives "CHOOSE A ZEM FOR HALF-OPEN HI-HATS".
juce::String TomZemChooser::titleText() const
{
    if (kind == 1) {
        static const char* const positions[] = {"CLOSED", "HALF-OPEN", "OPEN"};
        return juce::String("CHOOSE A ZEM FOR ") + (row >= 0 && row <= 2 ? positions[row] : "") + " HI-HATS";
    }
    static const char* const words[] = {"FLOOR", "LOW", "MID", "HIGH"};
    return juce::String("CHOOSE A ZEM FOR THE ") + (row >= 0 && row <= 3 ? words[row] : "") + " TOM";
}

// Empty while rows are shown; otherwise it tells a library without entries from a search without
// matches.
juce::String TomZemChooser::emptyText() const
{
    if (!visible.empty())
        return {};
    if (choices.empty())
        return kind == 1 ? "There are no hi-hat ZEMs in your sample library yet."
                         : "There are no tom ZEMs in your sample library yet.";
    return kind == 1 ? "No hi-hat ZEM matches your search." : "No tom ZEM matches your search.";
}

void TomZemChooser::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont({17.0f, 700, 0.0f}));
    g.drawText(titleText(), juce::Rectangle<int>(22, 0, getWidth() - 80, 46), juce::Justification::centredLeft,
               true);
    // The chooser paints this message itself where the rows would be, which is why rebuildRows
    // ends with repaint().
    const juce::String empty = emptyText();
    if (empty.isNotEmpty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
        const auto v = viewport.getBounds();
        g.drawFittedText(empty, juce::Rectangle<int>(v.getX() + 12, v.getY() + 10, v.getWidth() - 24, 40),
                         juce::Justification::centredLeft, 2);
    }
}

std::unique_ptr<juce::AccessibilityHandler> TomZemChooser::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::dialogWindow);
}

}  // namespace kv6::ui::edit
