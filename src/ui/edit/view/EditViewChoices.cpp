// What one hit plays: its sample choice and, on the hi-hat and toms lanes, its drum.
#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/view/EditView.h"

namespace kv6::ui::edit {

// Records the selected hit's sample, where a pin of 0 means the automatic choice. Added hits are
// left out.
void EditView::recordSampleChoice(int pin)
{
    if (!model.selection)
        return;
    const HitKey key = *model.selection;
    const LaneHit* hit = model.findHit(key);
    if (hit == nullptr || hit->added)
        return;
    // A hit without a choice event counts as 0, so picking automatic on an untouched hit leaves no
    // empty undo step.
    const HitEvent* choice = cmds::lastEventAt(model.backend->hitMap(), static_cast<std::uint8_t>(HitEventKind::drum), key);
    if ((choice != nullptr ? choice->value : 0) == pin)
        return;
    auto fold = std::make_unique<cmds::FoldEditCmd>(static_cast<std::uint8_t>(HitEventKind::drum), key);
    fold->delta = pin;  // the articulation byte stays as it is
    std::unique_ptr<EditCmdBase> step = std::move(fold);
    model.run(step, true, pin > 0 ? "Choose sample" : "Automatic sample");
}

void EditView::openSampleChooser()
{
    if (sampleChooser != nullptr || !zemEditDepsHook)
        return;
    if (hitIntentsBusy() || !model.selection || model.findHit(*model.selection) == nullptr)
        return;
    zemedit::SampleChooserDeps deps;
    deps.hooks = zemEditDepsHook(selectedLaneClamped());
    const HitSampleFacts facts = model.selectedHitSample();
    deps.currentSample = facts.sampleNumber;
    deps.pinned = facts.pinned;
    // The pick goes to whatever is selected when it arrives, as recordSampleChoice reads the
    // selection again.
    deps.onPick = [this](int pin) { recordSampleChoice(pin); };
    deps.onClose = [view = juce::Component::SafePointer<EditView>(this)] {
        if (view != nullptr)
            view->closeSampleChooser();
    };
    sampleChooser = std::make_unique<zemedit::SampleChooser>(std::move(deps));
    // addChildComponent leaves visibility alone, so the chooser has to be made visible explicitly.
    sampleChooser->setVisible(true);
    addChildComponent(*sampleChooser);
    sampleChooser->setBounds(getLocalBounds());
    sampleChooser->toFront(true);
}

// The chooser asks for this from its own callback, so it is destroyed from a later message, not
// while its code is still on the stack. By then the view may be gone or an earlier request may
// have removed the chooser; both are checked.
void EditView::closeSampleChooser()
{
    juce::MessageManager::callAsync([view = juce::Component::SafePointer<EditView>(this)] {
        if (view == nullptr || view->sampleChooser == nullptr)
            return;
        view->removeChildComponent(view->sampleChooser.get());
        view->sampleChooser.reset();
        view->updateSampleChip();
    });
}

juce::PopupMenu EditView::drumMenu(const DrumChoiceRow& row)
{
    // JUCE reports a dismissed menu as 0, so ids start at 1: automatic (band -1) is 1, band 0 is
    // 2, band 2 is 4. chooseDrum undoes this mapping.
    juce::PopupMenu menu;
    for (const auto& option : row.options)
        menu.addItem(option.band < 0 ? 1 : option.band + 2, juce::String::fromUTF8(option.text.c_str()), true,
                     option.selected);
    return menu;
}

bool EditView::showDrumMenu()
{
    const DrumChoiceRow row = model.drumChoiceRow();
    if (!row.visible || drumChip == nullptr)
        return false;
    juce::Component* parent = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    // Kept with the callback, so the result is read against the menu that was shown even if the
    // selection has changed since.
    const int kind = row.kind;
    drumMenu(row).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(drumChip.get()).withParentComponent(parent),
                                [view = juce::Component::SafePointer<EditView>(this), kind](int result) {
                                    if (view != nullptr)
                                        view->chooseDrum(result, kind);
                                });
    return true;
}

void EditView::chooseDrum(int itemId, int kind)
{
    // A dismissed menu arrives here as 0 and ends.
    if (itemId < 1 || (kind != 1 && kind != 2))
        return;
    // Item 1 gives -1 and item 4 gives band 2. Kind 1 has bands 0 to 2, kind 2 has 0 to 3.
    const int choice = itemId == 1 ? -1 : itemId - 2;
    if (choice >= (kind == 1 ? 3 : 4))
        return;
    // The menu is asynchronous, so the conditions for editing are tested anew.
    if (hitIntentsBusy() || !model.selection || model.findHit(*model.selection) == nullptr || model.viewMode == 2)
        return;
    const int lane = model.selection->lane;
    if (hitIntentsBusy() || !model.laneHasArticulations(lane))
        return;
    const ArticulationMap map = model.articulationMap(lane);
    const bool hat = lane == 2;
    // The limit is checked again for the lane selected now: band 3 picked from a kind 2 menu is
    // refused if the selection has moved to lane 2.
    if ((lane != 2 && lane != 3) || map.kind != (hat ? 1 : 2) || map.enabled == 0 || choice >= (hat ? 3 : 4))
        return;
    const char* name = hat ? "Choose hi-hat" : "Choose tom";
    // One batch makes the choice a single undo step. It remembers the whole selection, but only
    // hits on this lane get a part, and those for which no command is made are skipped.
    auto batch = std::make_unique<cmds::HitBatchCmd>(name);
    batch->selectionKeys = model.selectedHits();
    for (const HitKey& key : batch->selectionKeys)
        if (key.lane == lane)
            if (auto part = cmds::makeChooseDrumCmd(model, key, choice, name))
                batch->parts.push_back(std::move(part));
    if (batch->parts.empty())
        return;
    std::unique_ptr<EditCmdBase> step = std::move(batch);
    model.run(step, true, name);
}

}  // namespace kv6::ui::edit
