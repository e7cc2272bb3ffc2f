/*
 * Paints the table for all three tabs and turns mouse positions back into rows and actions,
 * reading the page's model afresh each time. On tab 0 buildSharedList flattens shares and
 * collections into entries whose kind selects the painter and whose index points into the model's
 * rows or collections; the other tabs walk their list directly. Painting and clicking use the same
 * bounds functions and the same row height, so a change in one place keeps both in step. paint
 * also records the message button, which mouseDown tests before any row. Actions leave through the
 * page's methods, callbacks and hooks.
 */
#include "ui/community/shares/MySharesPage.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/GetButton.h"
#include "ui/community/shares/MySharesPaint.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::community {

using logic::MineShare;
using logic::MySharesModel;
namespace cs = core::store::community;

namespace {

// Painting multiplies by this height and the mouse handlers divide by it. The fixed offsets in the
// rows, such as 13 + 28 + 13, add up to its 54 px.
constexpr int kTableRow = MySharesPage::kRowHeight;
constexpr widgets::FontSpec kGetButtonFont{12.0f, 700, 1.0f};

// A cell's text, drawn again from its pixels as piece `id` while it shows the same.
void keptCellText(juce::Graphics& g, PieceImages& texts, const std::string& id, juce::Rectangle<int> cell,
                  const std::string& text, int role)
{
    // The key is reused between calls, so it must be cleared first. It holds what decides the
    // pixels: theme generation, size, colour role and text. Anything else that comes to affect the
    // drawing must be added, or an old picture would be shown again. The position is left out,
    // since moving a cell does not alter its text.
    thread_local widgets::CacheKey key;
    key.clear();
    key.add(widgets::themeGeneration()).add(cell.getWidth()).add(cell.getHeight()).add(role);
    key.add(juce::String::fromUTF8(text.c_str()));
    texts.paint(g, id, key, cell, [&](juce::Graphics& t) { paintCellText(t, cell, text, role); });
}

void paintNameCell(juce::Graphics& g, juce::Rectangle<int> cell, const std::vector<std::uint8_t>& levels,
                   const std::string& drum, const std::string& title, const std::string& subtitle)
{
    const float x = static_cast<float>(cell.getX());
    const float y = static_cast<float>(cell.getY());
    // The art box is centred on the cell's height, while the two text lines sit at fixed offsets
    // from its top, 8 to 28 and 29 to 45, which suits the 54 px row.
    const float mid = y + cell.getHeight() / 2.0f;
    widgets::paintRoundedBox(g, 26, 5, {x, mid - 16.0f, 44.0f, 32.0f}, 6.0f);
    paintWaveArt(g, levels, drumColour(drum), {x + 1.0f, mid - 14.0f, 42.0f, 28.0f}, 0.35f);
    // Text starts 56 px in and gives up 64 px of width, which leaves 8 px free before the next
    // column. A narrow cell yields zero, not a negative width.
    const float tw = cell.getWidth() > 64 ? static_cast<float>(cell.getWidth() - 64) : 0.0f;
    g.setColour(communityColour(7));
    g.setFont(widgets::makeFont({14.0f, 700, 0.0f}));
    g.drawText(juce::String::fromUTF8(title.c_str()), juce::Rectangle<float>(x + 56.0f, y + 8.0f, tw, 20.0f),
               juce::Justification::centredLeft, true);
    g.setColour(communityColour(9));
    g.setFont(widgets::makeFont({10.5f, 400, 0.0f}));
    g.drawText(juce::String::fromUTF8(subtitle.c_str()), juce::Rectangle<float>(x + 56.0f, y + 29.0f, tw, 16.0f),
               juce::Justification::centredLeft, true);
}

juce::Rectangle<int> indented(juce::Rectangle<int> cell, int by)
{
    // Only the left edge moves; the right edge stays put, so indented names still end where the
    // others do.
    return {cell.getX() + by, cell.getY(), std::max(0, cell.getWidth() - by), cell.getHeight()};
}

// Version 0 means there is no version to show, so it prints as a dash.
std::string versionText(std::uint64_t version) { return version == 0 ? "\xE2\x80\x94" : std::to_string(version); }

}  // namespace

MySharesPage::Table::Table(MySharesPage& owner) : page(owner) {}

std::string MySharesPage::Table::drumLine(const cs::CatalogItem& kit)
{
    return community::drumLine(kit.drum, kit.articulations);
}

int MySharesPage::Table::rowCount() const
{
    const auto& m = page.model;
    // The shared tab counts flattened entries, not shares, so the count follows what
    // buildSharedList returns for the model's present state. The list is built anew on each call.
    if (m.tab == 0)
        return static_cast<int>(buildSharedList(m).size());
    const auto* list = m.listOf(m.tab);
    return list != nullptr ? static_cast<int>(list->items.size()) : 0;
}

juce::Rectangle<int> MySharesPage::Table::actionPillBounds(const MineShare& share, int row) const
{
    const auto action = shareAction(share);
    if (action == ShareAction::none)
        return {};
    const auto columns = mySharesColumns(0, {0, row * kTableRow, getWidth(), kTableRow});
    // The pill ends 34 px before the column's right edge: 28 for the "…" box and a gap of 6. A
    // label 60 px wide gives a pill 84 wide starting at right - 118.
    const int right = columns[7].getRight();
    const int t = static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(kFontCaption), actionLabel(action)).width));
    return {right - t - 58, row * kTableRow + 13, t + 24, 28};
}

juce::Rectangle<int> MySharesPage::Table::moreBox(int row) const
{
    const auto columns = mySharesColumns(0, {0, row * kTableRow, getWidth(), kTableRow});
    return {columns[7].getRight() - 28, row * kTableRow + 13, 28, 28};
}

GetStatus MySharesPage::Table::getStatusOf(const cs::AccountListRow& item) const
{
    const auto& m = page.model;
    // Starts from the defaults and overrides only what the model knows: a kit without a download
    // view or an installed version keeps the default for those fields.
    GetStatus status;
    const auto& id = item.kit.id;
    if (const auto view = m.downloadViews.find(id); view != m.downloadViews.end()) {
        status.downloadState = view->second.state;
        status.percent = view->second.percent;
    }
    if (const auto installed = m.installedVersions.find(id); installed != m.installedVersions.end()) {
        status.installed = true;
        status.gotVersion = installed->second;
    }
    // The got version comes from the first source that has a nonzero one: the installed copy, then
    // the list row, then the kit's own user facts. If the installed version is 0 and the row says
    // 3, the result is 3 with installed still true.
    if (status.gotVersion == 0)
        status.gotVersion = item.gotVersion;
    if (status.gotVersion == 0 && item.kit.me)
        status.gotVersion = item.kit.me->gotVersion;
    status.version = item.kit.version;
    status.signedIn = m.signedIn;
    return status;
}

std::pair<int, std::string> MySharesPage::Table::getButtonOf(const cs::AccountListRow& item) const
{
    const auto status = getStatusOf(item);
    const int kind = getButtonKind(status);
    // Only the caption differs on tab 1; the kind stays getKind, so painting and pressing treat
    // the button like any other get.
    return {kind, kind == getKind && page.model.tab == 1 ? std::string("GET AGAIN") : getButtonLabel(kind, status.percent)};
}

juce::Rectangle<int> MySharesPage::Table::getButtonBounds(const cs::AccountListRow& item, int row) const
{
    const auto [kind, label] = getButtonOf(item);
    const auto column = mySharesColumns(page.model.tab, {0, row * kTableRow, getWidth(), kTableRow})[6];
    // Two kinds get 14.3 px on top of the label and its 24 px of padding. A label 50.2 px wide
    // gives 75 px, or 89 px for these kinds. The width is then limited to the column, and the
    // button stays aligned to its right edge.
    const double room = (kind == progressKind || kind == inLibraryKind) ? 14.3 : 0.0;
    const int t = static_cast<int>(
        std::ceil(widgets::textWidth(widgets::makeFont(kGetButtonFont), label.c_str()).width + 24.0 + room));
    const int width = std::min(t, column.getWidth());
    return {column.getRight() - width, row * kTableRow + 14, width, 26};
}

void MySharesPage::Table::paintMessage(juce::Graphics& g, std::uint8_t loadStatus, const char* emptyText)
{
    const int w = getWidth();
    const int h = getHeight();
    // An empty-list text takes precedence over the load status and brings no button, so a tab that
    // is merely empty offers nothing to press.
    const StatusMessage message = emptyText != nullptr ? StatusMessage{emptyText, ""} : statusMessage(loadStatus);
    g.setColour(communityColour(9));
    g.setFont(widgets::makeFont(kFontBody));
    g.drawText(juce::String::fromUTF8(message.text), juce::Rectangle<float>(0.0f, static_cast<float>((h - 24) / 2 - 16),
                                                                            static_cast<float>(w), 24.0f),
               juce::Justification::centred, true);
    messageButton = {};
    messageLabel = message.button;
    if (messageLabel.isNotEmpty()) {
        // Kept in table coordinates for mouseDown. At a height of 200 the text spans 72 to 96 and
        // the button 109 to 139.
        messageButton = {w / 2 - 60, h / 2 + 9, 120, 30};
        paintPill(g, messageLabel, kFontCaption, communityColour(8), communityColour(4), std::nullopt,
                  messageButton.toFloat());
    }
}

void MySharesPage::Table::paint(juce::Graphics& g)
{
    const auto& m = page.model;
    const int w = getWidth();
    std::uint8_t refresh = 1;
    bool loaded = false;
    int rows = 0;
    std::vector<MySharesModel::Row> entries;
    if (m.tab == 0) {
        // The message appears only when there are neither shares nor collections; entries already
        // in the model stay visible whatever mineState says. State 1 counts as loaded here, as it
        // does on the other tabs, and selects the empty-list text.
        if (m.rows.empty() && m.collections.empty()) {
            paintMessage(g, m.mineState, m.mineLoaded || m.mineState == 1 ? "You haven\xE2\x80\x99t shared a ZEM yet." : nullptr);
            return;
        }
        entries = buildSharedList(m);
        rows = static_cast<int>(entries.size());
        loaded = m.mineLoaded;
        refresh = m.mineResult;
    } else {
        const auto& list = m.tab == 1 ? m.got : m.liked;
        if (!list.loaded && list.state != 1) {
            paintMessage(g, list.state, nullptr);
            return;
        }
        if (list.items.empty()) {
            // The status passed here has no effect, because a given text wins in paintMessage.
            paintMessage(g, 0, m.tab == 1 ? "ZEMs you get from the Community show here." : "ZEMs you like show here.");
            return;
        }
        rows = static_cast<int>(list.items.size());
        loaded = list.loaded;
        refresh = list.result;
    }
    // Rows are shown from here on, so the old button must be cleared; otherwise mouseDown would
    // still react to its rectangle over the rows.
    messageButton = {};
    messageLabel = {};
    // Only rows near the clip are painted, with one row of margin above. For a clip from 540 to
    // 900, rows below index 9 are skipped and the loop stops at 17, whose top is 918.
    const auto clip = g.getClipBounds();
    for (int i = 0; i < rows; ++i) {
        if (kTableRow * i < clip.getY() - kTableRow)
            continue;
        if (kTableRow * i > clip.getBottom())
            break;
        // The hover tint goes down first so that the row's contents are drawn over it.
        if (i == hoveredRow) {
            g.setColour(communityColour(6).withAlpha(static_cast<std::uint8_t>(0x1a)));
            g.fillRect(0, kTableRow * i, w, kTableRow);
        }
        g.setColour(communityColour(5));
        // The separator takes the row's last pixel line, 53, and so stays inside the row's own 54
        // px.
        g.fillRect(0, kTableRow * i + 53, w, 1);
        if (m.tab != 0) {
            paintAccountRow(g, (m.tab == 1 ? m.got : m.liked).items[static_cast<std::size_t>(i)], i);
            continue;
        }
        const auto& entry = entries[static_cast<std::size_t>(i)];
        if (entry.kind == 1)
            paintCollectionRow(g, m.collections[entry.index], i);
        else
            paintShareRow(g, m.rows[entry.index], i, entry.kind == 2);
    }
    if (loaded) {
        // The notice is drawn beneath the last row, from 4 to 24 px below it, so the table must be
        // taller than its rows for it to be seen. An empty string means there is nothing to say.
        if (const char* notice = staleNotice(refresh); *notice != '\0') {
            g.setColour(communityColour(9));
            g.setFont(widgets::makeFont(kFontSmall));
            g.drawText(juce::String::fromUTF8(notice),
                       juce::Rectangle<float>(0.0f, static_cast<float>(kTableRow * rows + 4), static_cast<float>(w), 20.0f),
                       juce::Justification::centred, true);
        }
    }
}

void MySharesPage::Table::paintShareRow(juce::Graphics& g, const MineShare& s, int row, bool member) const
{
    const auto& m = page.model;
    const auto columns = mySharesColumns(0, {0, row * kTableRow, getWidth(), kTableRow});
    // The piece name comes from the kit id, not the row number, so a kept text follows its kit
    // when rows move. The prefixes "m", "s", "c" and "a" keep the kinds of row apart, and the
    // digit added later is the column.
    const std::string id = (member ? "m" : "s") + s.kit.id;
    paintNameCell(g, member ? indented(columns[0], 26) : columns[0], s.kit.wave, s.kit.drum, s.kit.name, drumLine(s.kit));
    const auto pill = sharePill(s);
    paintStatePill(g, pill, columns[1]);
    // Without a version, the gets, rating and likes cells show dashes instead of zeros.
    const bool shown = s.kit.version != 0;
    keptCellText(g, texts, id + "2", columns[2], versionText(s.kit.version), 8);
    paintGetsCell(g, columns[3], s.gets30d, pill == StatePill::takenDown, shown);
    paintRatingCell(g, columns[4], s.kit.ratingAvg, s.kit.ratingCount, shown);
    keptCellText(g, texts, id + "5", columns[5], shown ? thousands(s.kit.likes) : "\xE2\x80\x94", 8);
    keptCellText(g, texts, id + "6", columns[6], relativeTime(std::max(s.kit.created, s.kit.updated), m.clockSeconds), 9);
    paintActionPill(g, shareAction(s), actionPillBounds(s, row));
    // The index is found by pointer subtraction, so s must refer to an element of m.rows itself. A
    // copy passed in would give a meaningless index.
    const MySharesModel::Row entry{static_cast<std::uint8_t>(member ? 2 : 0),
                                   static_cast<std::size_t>(&s - m.rows.data())};
    paintMoreButton(g, moreBox(row), logic::rowMenuEnabled(m, entry).any());
}

void MySharesPage::Table::paintCollectionRow(juce::Graphics& g, const cs::CollectionItem& c, int row) const
{
    const auto& m = page.model;
    const auto columns = mySharesColumns(0, {0, row * kTableRow, getWidth(), kTableRow});
    const bool open = m.expanded.count(c.id) != 0;
    g.setColour(communityColour(8));
    // The icon starts 4 px left of the column and ends at 14, which is why the name cell is
    // indented by 20.
    widgets::tight::fillPath(g, widgets::makeIconPath(open ? 9 : 10,
                                     juce::Rectangle<int>(columns[0].getX() - 4, row * kTableRow + 18, 18, 18).toFloat(), 22.0f));
    const auto members = m.members(c.id);
    const std::string id = "c" + c.id;
    paintNameCell(g, indented(columns[0], 20), c.wave, c.drum, c.name, collectionSubtitle(members.size()));
    const auto pill = collectionPill(m, c);
    paintStatePill(g, pill, columns[1]);
    keptCellText(g, texts, id + "2", columns[2], "\xE2\x80\x94", 9);
    const bool shown = c.liveCount != 0 || pill == StatePill::live;
    std::vector<std::uint32_t> daily;
    std::uint64_t count = 0;
    double weighted = 0.0;
    // The members' series are added day by day from the front, growing to the longest: {1, 2} and
    // {3, 4, 5} give {4, 6, 5}. Each sum is formed in 64 bits and held at the 32-bit maximum, so
    // it cannot wrap.
    for (const auto* s : members) {
        if (daily.size() < s->gets30d.size())
            daily.resize(s->gets30d.size(), 0);
        for (std::size_t k = 0; k < s->gets30d.size(); ++k)
            daily[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFFFFFFu, std::uint64_t{daily[k]} + s->gets30d[k]));
        count += s->kit.ratingCount;
        // Averages are weighted by their number of ratings. Four ratings at 5.0 and one at 2.5
        // give 22.5 / 5 = 4.5, where a plain mean of the two would say 3.75.
        weighted += s->kit.ratingCount * s->kit.ratingAvg;
    }
    paintGetsCell(g, columns[3], daily, pill == StatePill::takenDown, shown);
    paintRatingCell(g, columns[4], count == 0 ? 0.0 : weighted / static_cast<double>(count), count, shown);
    keptCellText(g, texts, id + "5", columns[5], shown ? thousands(c.likes) : "\xE2\x80\x94", 8);
    keptCellText(g, texts, id + "6", columns[6], relativeTime(std::max(c.created, c.updated), m.clockSeconds), 9);
    // As in paintShareRow, c must be an element of the model's own vector for this index to hold.
    const MySharesModel::Row entry{1, static_cast<std::size_t>(&c - m.collections.data())};
    paintMoreButton(g, moreBox(row), logic::rowMenuEnabled(m, entry).any());
}

void MySharesPage::Table::paintAccountRow(juce::Graphics& g, const cs::AccountListRow& item, int row) const
{
    const auto& m = page.model;
    const auto& a = item.kit;
    const auto columns = mySharesColumns(m.tab, {0, row * kTableRow, getWidth(), kTableRow});
    // The tab number is part of the name, so a kit that is both got and liked keeps separate
    // pieces for the two tabs.
    const std::string id = "a" + std::to_string(m.tab) + a.id;
    paintNameCell(g, columns[0], a.wave, a.drum, a.name, drumLine(a));
    keptCellText(g, texts, id + "1", columns[1], a.handle, 8);
    keptCellText(g, texts, id + "2", columns[2], versionText(a.version), 8);
    paintRatingCell(g, columns[3], a.ratingAvg, a.ratingCount, true);
    keptCellText(g, texts, id + "4", columns[4], thousands(a.likes), 8);
    keptCellText(g, texts, id + "5", columns[5], relativeTime(item.at, m.clockSeconds), 9);
    const auto [kind, label] = getButtonOf(item);
    paintGetButton(g, kind, juce::String::fromUTF8(label.c_str()), kGetButtonFont, getStatusOf(item).percent,
                   getButtonBounds(item, row).toFloat());
}

void MySharesPage::Table::mouseMove(const juce::MouseEvent& event)
{
    const int y = event.getPosition().y;
    // The test for y >= 0 is needed because integer division rounds towards zero: -10 / 54 is 0
    // and would mark the first row. A position below the last row gives -1.
    const int row = y >= 0 && y / kTableRow < rowCount() ? y / kTableRow : -1;
    // Repainting only when the row changes spares a full paint for each small movement within a
    // row.
    if (row != hoveredRow) {
        hoveredRow = row;
        repaint();
    }
}

void MySharesPage::Table::mouseExit(const juce::MouseEvent&)
{
    if (hoveredRow != -1) {
        hoveredRow = -1;
        repaint();
    }
}

void MySharesPage::Table::mouseDown(const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    if (!messageButton.isEmpty() && messageButton.contains(at)) {
        // The action is chosen by the button's caption, so this text must match the one
        // statusMessage supplies. Any other caption means retry.
        if (messageLabel == "SIGN IN") {
            if (page.hooks.showSignIn)
                page.hooks.showSignIn();
        } else {
            page.retry();
        }
        return;
    }
    auto& m = page.model;
    if (at.y < 0)
        return;
    const int row = at.y / kTableRow;
    if (m.tab != 0) {
        const auto& items = (m.tab == 1 ? m.got : m.liked).items;
        if (row >= static_cast<int>(items.size()))
            return;
        // The row is copied because the calls below run callbacks and hooks that may change the
        // list, which would leave a reference dangling.
        const auto item = items[static_cast<std::size_t>(row)];
        if (getButtonBounds(item, row).contains(at))
            pressGetButton(item);
        else if (page.onOpenShare)
            page.onOpenShare(item.kit.id);
        return;
    }
    const auto entries = buildSharedList(m);
    if (row >= static_cast<int>(entries.size()))
        return;
    const auto entry = entries[static_cast<std::size_t>(row)];
    const auto more = moreBox(row);
    // This comes before the collection test, since a press anywhere else in a collection row
    // expands or collapses it.
    if (more.contains(at)) {
        page.showRowMenu(entry, more);
        return;
    }
    if (entry.kind == 1) {
        m.toggleCollection(m.collections[entry.index].id);
        // Toggling can change the number of rows, so the page has to refresh its layout as well as
        // repaint.
        page.changed();
        return;
    }
    const auto& share = m.rows[entry.index];
    // A press elsewhere in a share row does nothing.
    if (actionPillBounds(share, row).contains(at))
        runShareAction(share.kit.id);
}

void MySharesPage::Table::runShareAction(const std::string& id)
{
    // The share is looked up again by id, and its action is derived from its present state. If it
    // has gone from the model, nothing happens.
    const auto* share = page.model.share(id);
    if (share == nullptr)
        return;
    const std::string name = share->kit.name;
    switch (shareAction(*share)) {
    case ShareAction::shareNewVersion:
    case ShareAction::shareAgain:
        if (page.hooks.shareNewVersion)
            page.hooks.shareNewVersion(id, name);
        break;
    case ShareAction::fixIt: page.openFix(id); break;
    case ShareAction::details: page.openDetails(id); break;
    case ShareAction::contactSupport: page.mailSupport(id); break;
    default: break;
    }
}

void MySharesPage::Table::pressGetButton(const cs::AccountListRow& item)
{
    auto& m = page.model;
    const auto status = getStatusOf(item);
    bool get = false;
    // Download states 1 to 5 block the press, so a get that is under way is not started twice.
    if (status.downloadState < 1 || status.downloadState > 5) {
        if (status.installed)
            get = status.gotVersion != 0 && status.gotVersion < status.version && status.signedIn;
        else if (!status.signedIn && page.hooks.showSignIn)
            page.hooks.showSignIn();
        else
            get = status.signedIn;
    }
    if (get && page.hooks.getZem) {
        // The hook can still ask for sign-in even though the model says signed in. When it reports
        // started, a view with state 1 and 0 percent is stored at once, so the button changes, and
        // further presses are ignored, without waiting for the next refresh of the download views.
        const auto answer = page.hooks.getZem(item.kit.id);
        if (answer == logic::GetAnswer::needsSignIn && page.hooks.showSignIn)
            page.hooks.showSignIn();
        else if (answer == logic::GetAnswer::started)
            m.downloadViews[item.kit.id] = logic::DownloadView{1, 0};
    }
    // This runs even when no get was started, so the page shows whatever the hooks changed.
    page.changed();
}

std::unique_ptr<juce::AccessibilityHandler> MySharesPage::Table::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::table);
}

}  // namespace kv6::ui::community
