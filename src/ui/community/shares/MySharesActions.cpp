// The page's actions: the handle edit and save, the row menu, the unshare and delete
// confirmations and the problem notice's buttons.
#include "ui/community/shares/MySharesPage.h"

#include "format/CommunityRecord.h"
#include "ui/community/logic/ShareRules.h"
#include "ui/community/service/OpenUrl.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6::ui::community {

using logic::MySharesModel;
namespace cs = core::store::community;

juce::PopupMenu MySharesPage::buildRowMenu(const MySharesModel& model, const MySharesModel::Row& row)
{
    const auto enabled = logic::rowMenuEnabled(model, row);
    const bool collection = row.kind == 1;
    juce::PopupMenu menu;
    menu.addItem(rowMenuView, "View in Community", enabled.view);
    menu.addItem(rowMenuUnshare, juce::String::fromUTF8(collection ? "Unshare collection\xE2\x80\xA6" : "Unshare\xE2\x80\xA6"),
                 enabled.unshare);
    menu.addSeparator();
    menu.addItem(rowMenuDelete, juce::String::fromUTF8(collection ? "Delete collection\xE2\x80\xA6" : "Delete\xE2\x80\xA6"),
                 enabled.remove);
    return menu;
}

void MySharesPage::showRowMenu(const MySharesModel::Row& row, juce::Rectangle<int> target)
{
    const bool collection = row.kind == 1;
    if (collection ? row.index >= model.collections.size() : row.index >= model.rows.size())
        return;
    const std::string id = collection ? model.collections[row.index].id : model.rows[row.index].kit.id;
    for (auto* c = static_cast<juce::Component*>(&table); c != nullptr; c = c->getParentComponent())
        target += c->getPosition();
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    buildRowMenu(model, row)
        .showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(target).withParentComponent(parent),
                       [page = juce::Component::SafePointer<MySharesPage>(this), id, collection](int item) {
                           if (page != nullptr)
                               page->chooseRowMenuItem(item, id, collection);
                       });
}

void MySharesPage::chooseRowMenuItem(int item, const std::string& id, bool isCollection)
{
    if (item == rowMenuView) {
        const auto& open = isCollection ? onOpenCollection : onOpenShare;
        if (open)
            open(id);
        return;
    }
    const bool wrote = item == rowMenuUnshare  ? model.chooseUnshare(isCollection, id)
                       : item == rowMenuDelete ? model.chooseDelete(isCollection, id)
                                               : false;
    if (wrote)
        changed();
}

void MySharesPage::beginHandleEdit()
{
    model.handleEditing = true;
    model.handleNeeded = true;
    model.handleText = model.handle;
    model.handleProblem.clear();
    handleEditor.setText(juce::String::fromUTF8(model.handleText.c_str()), juce::dontSendNotification);
    changed();
    if (handleEditor.isShowing())
        handleEditor.grabKeyboardFocus();
}

void MySharesPage::cancelHandleEditing()
{
    model.cancelHandleEdit();
    changed();
}

void MySharesPage::saveHandle()
{
    if (handleEditor.isVisible()) {
        const std::string typed = handleEditor.getText().toStdString();
        if (typed != model.handleText)
            model.handleProblem.clear();
        model.handleText = typed;
    }
    if (model.handleSaving) {
        changed();
        return;
    }
    HandleState typed;
    typed.handleText = model.handleText;
    if (std::string problem = handleProblemText(typed); !problem.empty()) {
        model.handleLocalProblem = std::move(problem);
        changed();
        return;
    }
    const std::string trimmed = fmt::community::trimText(model.handleText);
    model.handleLocalProblem.clear();
    model.handleSaving = true;
    const auto answer = [page = juce::Component::SafePointer<MySharesPage>(this)](cs::CommunityStatus status,
                                                                                 std::string saved) {
        if (page == nullptr)
            return;
        if (page->model.applyHandleAnswer(status, saved) && page->onHandleSaved)
            page->onHandleSaved();
        page->changed();
    };
    if (hooks.setHandle)
        hooks.setHandle(trimmed, answer);
    else
        answer(logic::notWiredStatus(), {});
    changed();
}

void MySharesPage::cancelUnshareDialog()
{
    model.cancelUnshare();
    changed();
}

void MySharesPage::cancelDeleteDialog()
{
    model.cancelDelete();
    changed();
}

namespace {

// Sends a confirmed target through its hook (or answers at once when it is not wired);
// the answer applies only while the page lives.
template <typename Target, typename Apply>
void sendConfirmed(MySharesPage& page, const Target& target, const std::function<void(std::string, CommunityHooks::StatusDone)>& hook,
                   Apply apply)
{
    auto answer = [safe = juce::Component::SafePointer<MySharesPage>(&page), target, apply](cs::CommunityStatus status) {
        if (safe != nullptr)
            apply(*safe, target, status);
    };
    if (hook)
        hook(target.id, answer);
    else
        answer(logic::notWiredStatus());
}

}  // namespace

void MySharesPage::confirmUnshare()
{
    const auto target = model.beginUnshare();
    if (!target)
        return;
    sendConfirmed(*this, *target, target->isCollection ? hooks.unshareCollection : hooks.unshare,
                  [](MySharesPage& page, const logic::PendingUnshare& sent, const cs::CommunityStatus& status) {
                      page.model.applyUnshareAnswer(sent, status);
                      page.changed();
                  });
    changed();
}

void MySharesPage::confirmDelete()
{
    const auto target = model.beginDelete();
    if (!target)
        return;
    sendConfirmed(*this, *target, target->isCollection ? hooks.deleteCollection : hooks.deleteShare,
                  [](MySharesPage& page, const logic::PendingDelete& sent, const cs::CommunityStatus& status) {
                      page.model.applyDeleteAnswer(sent, status);
                      page.changed();
                  });
    changed();
}

void MySharesPage::openFix(const std::string& id)
{
    const auto* share = model.share(id);
    if (share != nullptr && hooks.fixShare)
        hooks.fixShare(id, share->kit.name, refusalFor(*share));
}

void MySharesPage::shareFix(const std::string& id)
{
    const auto* share = model.share(id);
    // Without a store-match record the fix is offered for any share not taken down.
    if (share != nullptr && share->state != cs::ShareState::Removed && hooks.shareNewVersion)
        hooks.shareNewVersion(id, share->kit.name);
}

void MySharesPage::openDetails(const std::string& id)
{
    const auto* share = model.share(id);
    if (share != nullptr && hooks.showShareDetails)
        hooks.showShareDetails(id, share->kit.name, share->state, refusalFor(*share));
}

void MySharesPage::mailSupport(const std::string& id)
{
    const auto* share = model.share(id);
    if (share == nullptr || !hooks.openUrl)
        return;
    const std::string address = supportAddress ? supportAddress() : std::string{};
    if (!isPlainMailAddress(address)) {
        DBG("My Shares: no plain support address is set; no mail link opened");
        return;
    }
    hooks.openUrl(supportMailLink(address, share->kit.name, id));
}

}  // namespace kv6::ui::community
