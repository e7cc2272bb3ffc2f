// The room review: its texts from the pairing engine's review, the floating panel with
// its rule lines and rows, and the overlay's PAIR, PAIR BY NAME and LATER.
#include "ui/zemedit/RoomReview.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace kv6::ui::zemedit {

namespace logic {

namespace {

// These texts hold UTF-8 bytes and stay std::string until fromUtf8 turns them into juce::String
// for the panel.
const std::string kApostrophe = "\xE2\x80\x99";

std::string quoted(const std::string& text) { return "\xE2\x80\x9C" + text + "\xE2\x80\x9D"; }

std::string countPhrase(std::size_t n, const std::string& singular, const std::string& plural)
{
    return n == 1 ? "1 " + singular : std::to_string(n) + " " + plural;
}

}  // namespace

// 'A' is 65, so slot 1 gives "Room A" and slot 3 "Room C". Everything else, -1 included, reads
// "Direct".
std::string channelLabel(std::int32_t slot)
{
    if (slot >= 1 && slot <= 3)
        return std::string("Room ") + static_cast<char>(64 + slot);
    return "Direct";
}

// Builds at most one sentence per room channel, in channel order, from the first rule found for
// it. Which labels are filled picks the wording: with just the room label "amb" on slot 1 it says
// that Room A files add “amb” to the direct file’s name.
std::string namingRuleText(const roommatch::Review& review)
{
    std::string out;
    for (std::int32_t slot = 1; slot <= 3; ++slot) {
        const auto it = std::find_if(review.rules.begin(), review.rules.end(),
                                     [slot](const roommatch::NamingRule& r) { return r.channel == slot; });
        if (it == review.rules.end())
            continue;
        const std::string L = channelLabel(slot);
        std::string sentence;
        if (!it->directLabel.empty() && !it->roomLabel.empty())
            sentence = "Direct files are labeled " + quoted(it->directLabel) + ", " + L + " files " +
                       quoted(it->roomLabel) + ".";
        else if (!it->roomLabel.empty())
            sentence = L + " files add " + quoted(it->roomLabel) + " to the direct file" + kApostrophe + "s name.";
        else
            sentence = "Direct files add " + quoted(it->directLabel) + " to the " + L + " file" + kApostrophe + "s name.";
        if (!out.empty())
            out += " ";
        out += sentence;
    }
    return out;
}

// Rebuilds the explanation from the summary and the present rows, not from the last explanation,
// so it can be called after each choice without text piling up. summary and confirmLabel must be
// set before.
void explainChoices(ReviewModel& review)
{
    std::size_t picked = 0, automatic = 0, unpartnered = 0;
    // A row with a chosen sample counts as picked or automatic even if its noPartner flag is set,
    // so each row falls into one group at most.
    for (const auto& r : review.rows) {
        if (r.chosen != 0)
            (r.userSet ? picked : automatic) += 1;
        else if (r.noPartner)
            ++unpartnered;
    }
    // Five rows with one on No partner, two automatic and one picked give rest 4, a 2, b 1 and
    // open 1. The text then has a sentence for each group and ends by asking for "the other one".
    const std::size_t N = review.rows.size();
    const std::size_t rest = N - unpartnered;
    const std::size_t a = std::min(rest, automatic);
    const std::size_t b = std::min(rest - a, picked);
    const std::size_t open = rest - a - b;
    std::string t;
    if (unpartnered == 1)
        t += " One is set to No partner. ZEM Maker won" + kApostrophe +
             "t save the ZEM until it has a direct sample or is deleted.";
    else if (unpartnered > 1)
        t += " " + std::to_string(unpartnered) + " are set to No partner. ZEM Maker won" + kApostrophe +
             "t save the ZEM until each of them has a direct sample or is deleted.";
    // Every row that isn't on No partner starts on an automatic choice, so the sentence can speak
    // of all of them without a number.
    if (automatic >= rest && a > 0) {
        if (N == 1)
            t += " It starts on the direct sample whose name matches it.";
        else if (unpartnered == 0)
            t += " Each one starts on the direct sample whose name matches it.";
        else if (rest == 1)
            t += " The other one starts on the direct sample whose name matches it.";
        else
            t += " The others start on the direct sample whose name matches.";
    } else if (a > 0) {
        t += " " + countPhrase(a, "starts on the direct sample whose name matches it.",
                               "start on the direct sample whose name matches.");
    }
    if (b > 0)
        t += " " + countPhrase(b, "shows the direct sample you picked.", "show the direct sample you picked.");
    if (open > 0) {
        // open equals N only when no row has a choice and none is on No partner, so there are no
        // "others" to refer to.
        if (open == N)
            t += N == 1 ? " Choose its direct sample." : " Choose a direct sample for each one.";
        else
            t += open == 1 ? " Choose a direct sample for the other one." : " Choose a direct sample for the others.";
    }
    t += " Change any that are wrong, then press " + review.confirmLabel + ".";
    review.explanation = review.summary + t;
}

// Lists the indexed samples on direct layers whose articulation has the id key; key is an id, not
// a position. It relies on overlay.roomSlots, which refreshRoomPairing renews with each new
// result, and passes over samples whose layer or articulation position is out of range.
std::vector<std::uint64_t> directSamplesOf(const ZemEditOverlay& overlay, std::uint64_t key)
{
    std::vector<std::uint64_t> out;
    const auto& m = overlay.viewModel.model;
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        if (!isIndexed(m, i))
            continue;
        const Sample& s = m.samples[i];
        if (s.layer < 0 || static_cast<std::size_t>(s.layer) >= overlay.roomSlots.size() ||
            overlay.roomSlots[static_cast<std::size_t>(s.layer)] != 0)
            continue;
        if (s.articulation < 0 || static_cast<std::size_t>(s.articulation) >= m.articulations.size() ||
            m.articulations[static_cast<std::size_t>(s.articulation)].id != key)
            continue;
        out.push_back(s.uid);
    }
    return out;
}

// Turns the engine's result into rows and rule lines, gives the clear cases an automatic choice,
// and last lays the user's earlier picks from previous over them. The model is built apart from
// previous, so the panel's own review can be passed in. Without a result it comes back empty.
ReviewModel buildReview(const ZemEditOverlay& overlay, const ReviewModel* previous)
{
    ReviewModel out;
    if (!overlay.matchResult)
        return out;
    const roommatch::Review& result = *overlay.matchResult;
    const std::size_t n = result.whys.size();
    out.summary = n == 1 ? "1 room sample isn" + kApostrophe + "t paired with a direct sample yet."
                         : std::to_string(n) + " room samples aren" + kApostrophe + "t paired with a direct sample yet.";
    if (const std::string rules = namingRuleText(result); !rules.empty())
        out.summary += " " + rules;

    // A direct sample starts chosen only as the single free fit of one room sample of a channel.
    std::set<std::uint64_t> excluded;
    // Keyed by direct sample and channel. If rooms 11 and 12 on channel 1 both have direct 40 as
    // their one fit, the list holds two and neither starts chosen; on different channels each may
    // start on 40.
    std::map<std::pair<std::uint64_t, std::int32_t>, std::vector<std::uint64_t>> single;
    for (const auto& w : result.whys) {
        const auto code = static_cast<std::uint8_t>(w.code);
        if (code == 5)
            continue;
        // An excluded room gets no automatic choice but is still entered in single, so it also
        // keeps another room of its channel from starting on the same direct sample.
        if (code == 1 || code == 9)
            excluded.insert(w.roomId);
        std::size_t fits = 0;
        const roommatch::WhyCandidate* fit = nullptr;
        for (const auto& c : w.candidates)
            if (c.preferred != 0) {
                // The value of preferred is added, not 1, so a candidate with a value above 1
                // doesn't pass as a single fit.
                fits += c.preferred;
                fit = &c;
            }
        // A direct sample that already has a holder isn't free, so it isn't offered as an
        // automatic choice.
        if (fits == 1 && fit != nullptr && fit->holderRoomId == 0)
            single[{fit->directId, w.channel}].push_back(w.roomId);
    }
    std::map<std::uint64_t, std::uint64_t> automatic;
    for (const auto& [key, rooms] : single)
        if (rooms.size() == 1 && excluded.count(rooms.front()) == 0)
            automatic[rooms.front()] = key.first;

    const auto label = [&overlay](std::uint64_t id) { return overlay.sampleLabel(id).toStdString(); };
    for (const auto& w : result.whys) {
        ReviewRow row;
        row.roomId = w.roomId;
        row.channel = w.channel;
        row.articulationKey = w.articulation;
        row.reason = static_cast<std::uint8_t>(w.code);
        row.name = label(w.roomId);
        // The engine's candidates come first, without duplicates, and fitCount marks where they
        // end. Candidates 40, 41, 40 with direct samples 39, 40, 41 on the articulation give the
        // options 40, 41, 39 and fitCount 2.
        for (const auto& c : w.candidates)
            if (std::find(row.options.begin(), row.options.end(), c.directId) == row.options.end())
                row.options.push_back(c.directId);
        row.fitCount = row.options.size();
        std::vector<std::pair<std::string, std::uint64_t>> others;
        for (const auto id : directSamplesOf(overlay, w.articulation))
            if (std::find(row.options.begin(), row.options.end(), id) == row.options.end())
                others.emplace_back(label(id), id);
        // Sorting the pairs orders by label and then by id, so equal labels keep a fixed order
        // from one rebuild to the next.
        std::sort(others.begin(), others.end());
        for (const auto& o : others)
            row.options.push_back(o.second);
        row.noPartner = row.reason == 5;
        if (const auto it = automatic.find(w.roomId); it != automatic.end())
            row.chosen = it->second;
        out.rows.push_back(std::move(row));
    }
    for (const auto& offer : result.offers) {
        RuleLine line;
        // The key lets acceptRuleFromReview find the offer again in the current result.
        line.key = offer.key;
        line.channel = offer.channel;
        line.pairs = offer.pairs;
        const std::string what =
            offer.directText.empty() ? std::string("the direct samples") : "the " + quoted(offer.directText) + " samples";
        const std::string mic = offer.roomText.empty() ? std::string("another mic") : quoted(offer.roomText);
        const std::size_t p = offer.pairs.size();
        line.question = p == 1 ? "1 room sample looks like " + what + " recorded on " + mic + ". Pair it by name?"
                               : std::to_string(p) + " room samples look like " + what + " recorded on " + mic +
                                     ". Pair them by name?";
        out.ruleLines.push_back(std::move(line));
    }
    explainChoices(out);
    if (previous == nullptr)
        return out;
    // Only choices made by the user are carried over; automatic ones were worked out afresh above.
    // A pick that is no longer among the options is dropped, and the row keeps its new automatic
    // choice.
    for (auto& row : out.rows) {
        for (const auto& old : previous->rows) {
            if (old.roomId != row.roomId || !old.userSet)
                continue;
            // A choice the user cleared is carried over as well, or the automatic one would come
            // back at the next refresh.
            if (old.chosen == 0) {
                row.chosen = 0;
                row.userSet = true;
            } else if (std::find(row.options.begin(), row.options.end(), old.chosen) != row.options.end()) {
                row.chosen = old.chosen;
                row.userSet = true;
                // Within a channel one direct sample can be chosen by one row, so the carried pick
                // takes it from any other row, including one that got it automatically.
                for (auto& other : out.rows)
                    if (&other != &row && other.channel == row.channel && other.chosen == old.chosen) {
                        other.chosen = 0;
                        other.userSet = true;
                    }
            }
        }
    }
    // Run again because the carried picks change the counts in the text.
    explainChoices(out);
    return out;
}

}  // namespace logic

namespace {

constexpr int kRowHeight = 34;

juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

bool anyChosen(const logic::ReviewModel& review)
{
    return std::any_of(review.rows.begin(), review.rows.end(), [](const logic::ReviewRow& r) { return r.chosen != 0; });
}

}  // namespace

using Panel = ZemEditOverlay::RoomReviewPanel;

// The panel is the list's model and reaches the overlay through callbacks. These are assigned
// after construction, so each button checks its callback at the click.
Panel::RoomReviewPanel()
{
    setName("Match room samples");
    setTitle("Match room samples");
    const Theme& theme = Theme::get();
    list.setModel(this);
    list.setRowHeight(kRowHeight);
    list.getViewport()->setSingleStepSizes(20, kRowHeight);
    list.setColour(juce::ListBox::backgroundColourId, theme.colour(popup));
    list.setColour(juce::ListBox::outlineColourId, theme.colour(borderSoft));
    list.setOutlineThickness(1);
    addAndMakeVisible(list);
    pairButton.onClick = [this] {
        if (onPair)
            onPair();
    };
    laterButton.onClick = [this] {
        if (onLater)
            onLater();
    };
    addAndMakeVisible(pairButton);
    addAndMakeVisible(laterButton);
    pairButton.setEnabled(false);
}

// list is a member and is destroyed after this body, so it has to let go of the model pointer
// first.
Panel::~RoomReviewPanel() { list.setModel(nullptr); }

// Used both to measure and to draw, so the heights reserved in the layout match the painted text.
// The width is kept at 1 or more.
juce::TextLayout Panel::layoutText(const juce::String& text, int width, int colourRole)
{
    juce::AttributedString a;
    a.append(text, widgets::makeFont({14.0f, 400, 0.0f}), Theme::get().colour(colourRole));
    a.setJustification(juce::Justification::topLeft);
    a.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(a, static_cast<float>(std::max(width, 1)));
    return layout;
}

// The rule buttons share one caption, so the first one's width stands for all. With W 360 and a
// button of 100 the text gets 216; once fewer than 85 pixels remain beside the button it stays at
// 40.
int Panel::lineTextWidth(int W) const
{
    const int bw = ruleButtons.empty() ? 0 : ruleButtons.front()->idealWidth();
    return W - bw >= 85 ? W - bw - 44 : 40;
}

// 34 is the button height set in resized, so a short question doesn't make the line lower than its
// button. Longer questions wrap and make it higher.
int Panel::ruleLineHeight(int W, std::size_t i) const
{
    if (i >= review.ruleLines.size())
        return 34;
    const auto layout = layoutText(fromUtf8(review.ruleLines[i].question), lineTextWidth(W), textBright);
    return std::max(34, static_cast<int>(std::ceil(layout.getHeight())));
}

// Shortens text to fit maxWidth by cutting out its middle, so both the start and the end of a
// sample name stay readable. A binary search finds how many characters can stay. If none fit, the
// dots alone are returned, even where they are wider than maxWidth.
juce::String Panel::ellipsizeMiddle(const juce::String& text, const juce::Font& font, float maxWidth)
{
    const auto width = [&font](const juce::String& t) { return widgets::textWidth(font, t.toRawUTF8()).width; };
    if (width(text) <= maxWidth)
        return text;
    const int N = text.length();
    const juce::String dots = juce::String::fromUTF8("\xE2\x80\xA6");
    // Keeps k characters, about two fifths from the start and the rest from the end: k = 10 leaves
    // 4 and 6.
    const auto cut = [&](int k) {
        const int head = static_cast<int>(std::floor(0.4 * k));
        return text.substring(0, head) + dots + text.substring(N - (k - head));
    };
    int low = 0, high = N;
    while (low < high) {
        // Rounded up on purpose: with low 3 and high 4, rounding down would test 3 again and the
        // loop wouldn't end.
        const int mid = (low + high + 1) / 2;
        if (width(cut(mid)) <= maxWidth)
            low = mid;
        else
            high = mid - 1;
    }
    return cut(low);
}

// Replaces the whole content. review must be assigned first, since the buttons, the list rows and
// the height are all derived from it.
void Panel::setReview(logic::ReviewModel model)
{
    review = std::move(model);
    const juce::String caption = fromUtf8(review.confirmLabel);
    if (pairButton.getButtonText() != caption) {
        pairButton.setButtonText(caption);
        pairButton.setName(caption);
        pairButton.setTitle(caption);
        pairButton.repaint();
    }
    explanationText = fromUtf8(review.explanation);
    // The buttons are rebuilt with the rule lines so that button i belongs to line i; the click
    // handler passes that index on.
    for (auto& b : ruleButtons)
        removeChildComponent(b.get());
    ruleButtons.clear();
    for (std::size_t i = 0; i < review.ruleLines.size(); ++i) {
        auto b = std::make_unique<widgets::K6Button>("PAIR BY NAME");
        b->setTitle("Pair by name: " + fromUtf8(review.ruleLines[i].question));
        b->onClick = [this, i] {
            if (onAcceptRule)
                onAcceptRule(i);
        };
        addAndMakeVisible(*b);
        ruleButtons.push_back(std::move(b));
    }
    list.updateContent();
    list.repaint();
    pairButton.setEnabled(anyChosen(review));
    // Takes the parent's width, or the primary display's when the panel has no parent yet, and a
    // fixed width when neither gives a usable value.
    int width = getParentComponent() != nullptr
                    ? getParentWidth()
                    : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                          ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getWidth()
                          : 0;
    if (width < 1)
        width = 1132;
    layoutForWidth(width);
}

// Sizes the panel for a parent of width p: 360 up to 368, then 8 less than p, and no more than
// 1100. So 800 gives 792 and 1132 gives 1100.
void Panel::layoutForWidth(int p)
{
    const int w = p <= 368 ? 360 : std::min(p - 8, 1100);
    const int E = static_cast<int>(std::ceil(layoutText(explanationText, w - 32, ColourRole::text).getHeight()));
    // 122 covers the two margins of 16, the 44 around title and explanation, the gap of 10 and the
    // buttons of 34; the last 2 go to the list, which has a one-pixel outline. Beyond nine rows
    // the list scrolls.
    int h = 122 + E + kRowHeight * std::min(static_cast<int>(review.rows.size()), 9);
    for (std::size_t i = 0; i < review.ruleLines.size(); ++i)
        h += ruleLineHeight(w, i) + 6;
    setSize(w, h);
    // setSize doesn't call resized when the size stays the same, but new rule buttons still need
    // their bounds.
    resized();
}

void Panel::centreInParent()
{
    if (getParentComponent() != nullptr)
        setCentrePosition(getParentWidth() / 2, getParentHeight() / 2);
}

// Cuts the area from the top for the text and the rule lines and from the bottom for the buttons;
// the list gets what is left. Each cut is limited to the height that remains, so a very small
// panel yields empty parts.
void Panel::resized()
{
    const int W = getWidth();
    const int E = static_cast<int>(std::ceil(layoutText(explanationText, W - 32, ColourRole::text).getHeight()));
    auto area = getLocalBounds().reduced(16);
    if (area.getWidth() < 0 || area.getHeight() < 0)
        area = {};
    // With the margin of 16 this puts the first rule line at 60 + E, the same y at which paint
    // starts its questions. Change the two together.
    area.removeFromTop(std::min(area.getHeight(), E + 44));
    for (std::size_t i = 0; i < ruleButtons.size(); ++i) {
        const auto row = area.removeFromTop(std::min(area.getHeight(), ruleLineHeight(W, i)));
        const int bw = ruleButtons[i]->idealWidth();
        const int column = std::min(row.getWidth(), bw);
        // In a wide enough row the button sits at the right edge; in a narrower one it sticks out
        // equally on both sides.
        const int x = row.getRight() - column + (column - bw) / 2;
        ruleButtons[i]->setBounds(x, row.getY() + (row.getHeight() - 34) / 2, bw, 34);
        area.removeFromTop(std::min(area.getHeight(), 6));
    }
    auto buttons = area.removeFromBottom(std::min(area.getHeight(), 34));
    area.removeFromBottom(std::min(area.getHeight(), 10));
    list.setBounds(area);
    pairButton.setBounds(buttons.removeFromRight(std::min(buttons.getWidth(), pairButton.idealWidth())));
    buttons.removeFromRight(std::min(buttons.getWidth(), 8));
    laterButton.setBounds(buttons.removeFromRight(std::min(buttons.getWidth(), laterButton.idealWidth())));
}

// Draws the frame, title, explanation and questions; the buttons and the list are child
// components. It repeats the measures of resized, because the questions must line up with their
// buttons.
void Panel::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    widgets::paintRoundedBox(g, popup, border, getLocalBounds().toFloat(), std::min(static_cast<float>(H) * 0.5f, 10.0f));
    g.setColour(Theme::get().colour(textBright));
    g.setFont(widgets::makeFont({16.0f, 700, 1.0f}));
    g.drawText("Match room samples", juce::Rectangle<int>(16, 16, W - 32, 24), juce::Justification::centredLeft, false);
    const auto explanation = layoutText(explanationText, W - 32, ColourRole::text);
    const int E = static_cast<int>(std::ceil(explanation.getHeight()));
    explanation.draw(g, juce::Rectangle<float>(16.0f, 50.0f, static_cast<float>(W - 32), static_cast<float>(E)));
    int y = 60 + E;
    const int tw = lineTextWidth(W);
    for (std::size_t i = 0; i < review.ruleLines.size(); ++i) {
        const int lh = ruleLineHeight(W, i);
        const auto text = layoutText(fromUtf8(review.ruleLines[i].question), tw, textBright);
        const float th = text.getHeight();
        text.draw(g, juce::Rectangle<float>(16.0f, static_cast<float>(y) + (static_cast<float>(lh) - th) / 2.0f,
                                            static_cast<float>(tw), th));
        y += lh + 6;
    }
}

std::unique_ptr<juce::AccessibilityHandler> Panel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

int Panel::getNumRows() { return static_cast<int>(review.rows.size()); }

// The list box hands over existing and owns what is returned. A component of another type
// therefore has to be deleted here before a new row takes its place.
juce::Component* Panel::refreshComponentForRow(int row, bool, juce::Component* existing)
{
    auto* view = dynamic_cast<RowView*>(existing);
    if (view == nullptr) {
        delete existing;
        view = new RowView(*this);
    }
    view->showRow(row);
    return view;
}

// Call after changing rows in place. The text is rebuilt, and the panel is laid out and centred
// again only if it differs, since its height may have changed.
void Panel::choicesChanged()
{
    logic::explainChoices(review);
    const juce::String text = fromUtf8(review.explanation);
    if (text != explanationText) {
        explanationText = text;
        layoutForWidth(getParentComponent() != nullptr && getParentWidth() >= 1 ? getParentWidth() : 1132);
        centreInParent();
        repaint();
    }
    // Updating the content refreshes the visible rows, so a row that lost its choice to another
    // one shows it.
    list.updateContent();
    list.repaint();
    pairButton.setEnabled(anyChosen(review));
}

Panel::RowView::RowView(RoomReviewPanel& p) : panel(p)
{
    addAndMakeVisible(choiceChip);
    choiceChip.onChange = [this] { choiceChanged(); };
}

void Panel::RowView::showRow(int i)
{
    // Stored even when out of range: fillChoices and choiceChanged check it again and then do
    // nothing for a row that doesn't exist.
    rowIndex = i;
    if (i < 0 || i >= static_cast<int>(panel.review.rows.size()))
        return;
    const auto& row = panel.review.rows[static_cast<std::size_t>(i)];
    name = fromUtf8(row.name);
    channelLabel = fromUtf8(logic::channelLabel(row.channel)).toUpperCase();
    choiceChip.setTitle("Direct sample for " + name);
    fillChoices();
    repaint();
}

// Fills the chip with ids derived from the option's position: 1 is the entry without a sample and
// option k has id k + 2. choiceChanged turns that back into a position, so the two must agree.
// Notifications are off, or refilling would count as a choice by the user.
void Panel::RowView::fillChoices()
{
    const int c = choiceChip.getWidth();
    chipWidthFilled = c;
    if (rowIndex < 0 || rowIndex >= static_cast<int>(panel.review.rows.size()))
        return;
    const auto& row = panel.review.rows[static_cast<std::size_t>(rowIndex)];
    // Before the first layout the chip has no width, so labels aren't shortened yet; resized fills
    // it again. A chip 200 wide leaves 166 for the text, and the limit doesn't drop below 40.
    const float limit = c < 1 ? 1.0e6f : static_cast<float>(std::max(c, 74) - 34);
    const juce::Font font = widgets::makeFont({10.5f, 800, 1.0f});
    choiceChip.clear(juce::dontSendNotification);
    choiceChip.addItem(row.noPartner ? "No partner" : "Choose a direct sample", 1);
    int selected = 1;
    if (!row.options.empty()) {
        if (row.fitCount > 0)
            choiceChip.addSectionHeading("Best fits");
        for (std::size_t k = 0; k < row.options.size(); ++k) {
            // Without any fits neither heading appears, since k is 0 when it equals fitCount.
            if (k >= 1 && k == row.fitCount)
                choiceChip.addSectionHeading("Other direct samples");
            const std::uint64_t id = row.options[k];
            const juce::String text = panel.labelOf ? panel.labelOf(id) : juce::String(static_cast<juce::int64>(id));
            // An option without a label is left out, but the ids of those after it don't shift,
            // because they come from k.
            if (text.isEmpty())
                continue;
            choiceChip.addItem(ellipsizeMiddle(text, font, limit), static_cast<int>(k) + 2);
            if (id == row.chosen && row.chosen != 0)
                selected = static_cast<int>(k) + 2;
        }
    }
    choiceChip.setSelectedId(selected, juce::dontSendNotification);
}

// Stores the user's choice in the row. Going back to the first entry sets chosen to 0 with userSet
// true, which buildReview treats as a decision to keep.
void Panel::RowView::choiceChanged()
{
    auto& rows = panel.review.rows;
    if (rowIndex < 0 || rowIndex >= static_cast<int>(rows.size()))
        return;
    auto& row = rows[static_cast<std::size_t>(rowIndex)];
    const int s = choiceChip.getSelectedId();
    // Id 4 stands for options[2]; id 1, no selection, or a position past the end gives 0.
    const std::uint64_t D =
        s > 1 && static_cast<std::size_t>(s - 2) < row.options.size() ? row.options[static_cast<std::size_t>(s - 2)] : 0;
    row.chosen = D;
    row.userSet = true;
    // Choosing a direct sample takes it from any other row of the same channel. Rows on other
    // channels may keep it.
    if (D != 0)
        for (auto& other : rows)
            if (&other != &row && other.channel == row.channel && other.chosen == D) {
                other.chosen = 0;
                other.userSet = true;
            }
    panel.choicesChanged();
}

// The chip takes the right half inside margins of 10: a row 500 wide has t 480 and a chip of 240
// at x 250. A new width means filling again, because the labels were shortened to the old one.
void Panel::RowView::resized()
{
    const int t = std::max(0, getWidth() - 20);
    choiceChip.setBounds(10 + t - t / 2, 5, t / 2, std::max(0, getHeight() - 10));
    if (choiceChip.getWidth() != chipWidthFilled)
        fillChoices();
}

void Panel::RowView::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const int t = std::max(0, W - 20);
    // The left half ends 8 pixels before the chip. In a row 500 wide, left is 232, so the text
    // stops at 242.
    const int left = std::min(t, t / 2 - 8);
    const Theme& theme = Theme::get();
    const juce::Font labelFont = widgets::makeFont({10.5f, 800, 1.5f});
    // The channel label takes the width it needs plus 10, and the name is shortened into the rest.
    const int cw = std::min(left, static_cast<int>(std::ceil(widgets::textWidth(labelFont, channelLabel.toRawUTF8()).width)) + 10);
    g.setColour(theme.colour(textMuted));
    g.setFont(labelFont);
    g.drawText(channelLabel, juce::Rectangle<int>(10, 0, std::max(cw, 0), H), juce::Justification::centredLeft, false);
    const int rest = left - cw;
    const juce::Font nameFont = widgets::makeFont({14.0f, 400, 0.0f});
    g.setColour(theme.colour(textBright));
    g.setFont(nameFont);
    g.drawText(ellipsizeMiddle(name, nameFont, static_cast<float>(std::max(rest, 0))),
               juce::Rectangle<int>(cw + 10, 0, std::max(rest, 0), H), juce::Justification::centredLeft, false);
}

// ------------------------------------------------------------------- overlay actions

void ZemEditOverlay::refreshReviewPanel()
{
    // refreshRoomPairing comes here after each new result. When no open room samples remain, the
    // panel is destroyed, so callers must not hold on to it across a refresh.
    if (!reviewPanelOpen || reviewPanel == nullptr)
        return;
    if (!matchResult || matchResult->whys.empty()) {
        closeRoomReview();
        return;
    }
    // The panel's present review is passed as previous, which is how picks not yet confirmed
    // survive a rebuild.
    reviewPanel->setReview(logic::buildReview(*this, &reviewPanel->review));
    reviewPanel->centreInParent();
}

void ZemEditOverlay::showRoomReview()
{
    // The pairing is brought up to date first, so the panel doesn't open on an old result or with
    // nothing to show.
    refreshRoomPairing();
    if (!matchResult || matchResult->whys.empty()) {
        closeRoomReview();
        return;
    }
    // An existing panel is reused along with the user's picks. A new one gets its callbacks before
    // setReview, because the rows ask labelOf for their texts.
    if (reviewPanel == nullptr) {
        reviewPanel = std::make_unique<RoomReviewPanel>();
        reviewPanel->labelOf = [this](std::uint64_t id) { return sampleLabel(id); };
        reviewPanel->onPair = [this] { pairFromReview(); };
        reviewPanel->onLater = [this] { closeRoomReview(); };
        reviewPanel->onAcceptRule = [this](std::size_t line) { acceptRuleFromReview(line); };
        addAndMakeVisible(*reviewPanel);
    }
    reviewPanelOpen = true;
    reviewPanel->setReview(logic::buildReview(*this, &reviewPanel->review));
    reviewPanel->layoutForWidth(getWidth());
    reviewPanel->setCentrePosition(getWidth() / 2, getHeight() / 2);
    reviewPanel->toFront(false);
}

// The review lives in the panel, so choices that weren't confirmed are lost here. Calling it with
// no panel open does no harm.
void ZemEditOverlay::closeRoomReview()
{
    if (reviewPanel != nullptr)
        removeChildComponent(reviewPanel.get());
    reviewPanel.reset();
    reviewPanelOpen = false;
}

void ZemEditOverlay::pairFromReview()
{
    if (reviewPanel == nullptr)
        return;
    // The direct samples about to be given away, each with its channel, so that releasesFor can
    // work from the same pairs that are added below.
    std::set<std::pair<std::uint64_t, std::int32_t>> taken;
    for (const auto& row : reviewPanel->review.rows)
        if (row.chosen != 0)
            taken.emplace(row.chosen, row.channel);
    std::vector<PartnerEntry> entries = releasesFor(taken);
    for (const auto& row : reviewPanel->review.rows)
        if (row.chosen != 0)
            entries.push_back({row.roomId, row.chosen});
    // entries is complete before this call, and the panel's rows aren't read after it: a refresh
    // can replace them or destroy the panel.
    if (!entries.empty())
        setPartnersAndRefresh(entries);
    refreshRoomPairing();
    // The panel stays open as long as some room samples are still without a partner.
    if (matchResult && matchResult->whys.empty())
        closeRoomReview();
}

void ZemEditOverlay::acceptRuleFromReview(std::size_t line)
{
    if (reviewPanel == nullptr || !matchResult || line >= reviewPanel->review.ruleLines.size())
        return;
    // line counts within the panel's review, whose offers may be ordered differently from those in
    // matchResult, so the offer is looked up by key and the call ends if it is gone.
    const std::string key = reviewPanel->review.ruleLines[line].key;
    const auto rule = std::find_if(matchResult->offers.begin(), matchResult->offers.end(),
                                   [&key](const logic::roommatch::PatternOffer& o) { return o.key == key; });
    if (rule == matchResult->offers.end())
        return;
    // A copy, because matchResult can be replaced during the refresh.
    const logic::roommatch::PatternOffer offer = *rule;
    std::set<std::pair<std::uint64_t, std::int32_t>> taken;
    std::set<std::uint64_t> rooms, directs;
    for (const auto& [room, direct] : offer.pairs) {
        taken.emplace(direct, offer.channel);
        rooms.insert(room);
        directs.insert(direct);
    }
    std::vector<PartnerEntry> entries = releasesFor(taken);
    for (const auto& [room, direct] : offer.pairs)
        entries.push_back({room, direct});
    // Rows outside the offer that had chosen one of its direct samples on the same channel give it
    // up. userSet goes back to false, so buildReview may give them a new automatic choice instead
    // of carrying the empty one over.
    for (auto& row : reviewPanel->review.rows)
        if (row.channel == offer.channel && directs.count(row.chosen) != 0 && rooms.count(row.roomId) == 0) {
            row.chosen = 0;
            row.userSet = false;
        }
    // Must come before the partners are set, since the panel may no longer exist afterwards.
    reviewPanel->choicesChanged();
    if (!entries.empty())
        setPartnersAndRefresh(entries);
    refreshRoomPairing();
    if (matchResult && matchResult->whys.empty())
        closeRoomReview();
}

}  // namespace kv6::ui::zemedit
