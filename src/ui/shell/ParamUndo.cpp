/*
 * Snapshots parameter and keyed values when a gesture starts, and at commit turns the differences
 * into undo actions for the host's history. A gesture calls setParameters first, then
 * beginKeyedGesture if it has keyed values, because setParameters clears the keyed lists too.
 * While values move, applyLaneLink and syncKeyedMirror can run repeatedly: each call brings the
 * linked values into line with the current link state, writing mirrored values or putting the old
 * ones back. Commit then reads what is live, builds the actions and makes the current values the
 * new baseline. On undo and redo an action writes live, or goes through the parked records when
 * another record set is active.
 */
#include "ui/shell/ParamUndo.h"

#include "runtime/DiagLog.h"

#include <cmath>

namespace kv6::ui::shell {

namespace {

// Serves both as the membership test and as the output order of otherLaneIds.
const char* const kLanes[] = {"kick", "snare", "hat", "toms", "ride", "crash"};

bool near(float a, float b) { return std::abs(a - b) <= 1.0e-6f; }

template <typename Visit>
void walkSwitches(const juce::String& id, Visit&& visit)
{
    for (juce::String s = sectionSwitchId(id); s.isNotEmpty(); s = sectionSwitchId(s))
        visit(s);
}

}  // namespace

juce::String sectionSwitchId(const juce::String& id)
{
    const int dot = id.indexOfChar('.');
    if (dot < 0)
        return {};
    const juce::String lane = id.substring(0, dot + 1);
    const juce::String rest = id.substring(dot + 1);
    // These three sit behind their own switch inside the synth section, so they are tested before
    // the loop below, which would send them straight to synth.on.
    if (rest == "synth.morph" || rest == "synth.morphhue" || rest == "synth.morphvariation")
        return lane + "synth.morphon";
    // Has to come before the loop as well: the id starts with "eq." and would otherwise get eq.on
    // instead of preeq.on.
    if (rest.startsWith("eq.pre.b"))
        return lane + "preeq.on";
    if (rest.startsWith("eq.post.b"))
        return lane + "eq.on";
    for (const char* section : {"gate", "eq", "shaper", "verb", "synth", "preshaper"}) {
        const juce::String s(section);
        // A section's own switch yields nothing here. This is what ends walkSwitches; without it
        // kick.eq.on would return itself for ever.
        if (rest.startsWith(s + ".") && rest != s + ".on")
            return lane + s + ".on";
    }
    return {};
}

juce::StringArray otherLaneIds(const juce::String& id)
{
    const int dot = id.indexOfChar('.');
    // Rejects ids with no dot, with nothing before the dot, or with nothing after it.
    if (dot <= 0 || dot == id.length() - 1)
        return {};
    const juce::String lane = id.substring(0, dot);
    const juce::String rest = id.substring(dot + 1);
    bool known = false;
    for (const char* l : kLanes)
        known = known || lane == l;
    // A prefix that is not one of the lanes, as in master.eq.low, has no counterparts to mirror
    // to.
    if (!known)
        return {};
    juce::StringArray out;
    for (const char* l : kLanes)
        if (lane != l)
            out.add(juce::String(l) + "." + rest);
    return out;
}

void setParameterGesture(juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

// --- actions ---------------------------------------------------------------------------------

bool LiveValueAction::perform()
{
    // The history calls perform once when the action is added and again on each redo, so only the
    // redo calls write the after values.
    if (firstPerform) {
        firstPerform = false;
        return true;
    }
    apply(true);
    return true;
}

bool LiveValueAction::undo()
{
    apply(false);
    return true;
}

// Replays the changes in one direction. With a scopeId of 0 or more the records must still exist;
// once their owner has gone the step does nothing but still reports success through perform and
// undo.
void MixParamsAction::apply(bool after)
{
    const auto records = scope.lock();
    if (apvts == nullptr || (scopeId >= 0 && records == nullptr))
        return;
    for (const Change& c : changes) {
        auto* p = apvts->getParameter(c.id);
        if (p == nullptr)
            continue;
        const float x = after ? c.after : c.before;
        // Another record set is active than at commit, so the value belongs to the parked set and
        // is offered to the records first.
        if (records != nullptr && records->activeIndex() != scopeId) {
            // Changes hold normalised values, while the records are given the value in the
            // parameter's own range.
            const float real = p->convertFrom0to1(x);
            // A value that is not finite is never parked, whatever the records say.
            const int answer = std::isfinite(real) ? records->storeParked(scopeId, c.id.toStdString(), real) : 2;
            if (answer == 2)
                diag::appendLine("parameter undo: a value that is not finite was not parked for " + c.id.toStdString());
            // Only an answer of 1 goes on to the live write below; after any other answer the live
            // parameter stays as it is.
            if (answer != 1)
                continue;
        }
        setParameterGesture(*p, x);
    }
}

// Follows the same live or parked choice as MixParamsAction, but keyed values go to the records
// unconverted, and a key needs a non-empty name from namer to be parked.
void MixStateAction::apply(bool after)
{
    const auto records = scope.lock();
    if (!setter || (scopeId >= 0 && records == nullptr))
        return;
    for (const KeyedChange& c : changes) {
        const float x = after ? c.after : c.before;
        if (records != nullptr && records->activeIndex() != scopeId) {
            const std::string id = namer ? namer(c.key) : std::string{};
            if (id.empty() || !std::isfinite(x) || records->storeParked(scopeId, id, x) != 1)
                continue;
        }
        setter(c.key, x);
    }
}

// --- the recorder ----------------------------------------------------------------------------

juce::RangedAudioParameter* ParamUndo::find(const juce::String& id) const
{
    return apvts != nullptr ? apvts->getParameter(id) : nullptr;
}

// Keeps an id out of the siblings when it is already tracked, and keeps shared switches from being
// listed twice.
bool ParamUndo::holds(const juce::String& id) const
{
    for (const auto& t : tracked)
        if (t.id == id)
            return true;
    for (const auto& s : siblings)
        if (s.id == id)
            return true;
    return false;
}

// Starts a new gesture and drops whatever the previous one had not committed. Call it before the
// first value changes, since the values read here become the before side of the undo step.
void ParamUndo::setParameters(const juce::StringArray& gestureIds)
{
    tracked.clear();
    siblings.clear();
    keyedSnapshot.clear();
    linkedEntries.clear();
    paramOpen = false;
    keyedOpen = false;
    keyedLinks = nullptr;
    ids = gestureIds;
    for (const auto& id : ids)
        if (auto* p = find(id))
            tracked.push_back({id, p->getValue()});
    // The switches above each edited id are tracked too, so that a section switched on by the edit
    // is undone in the same step.
    for (const auto& id : ids)
        walkSwitches(id, [this](const juce::String& s) {
            if (auto* p = find(s); p != nullptr && !holds(s))
                tracked.push_back({s, p->getValue()});
        });
    // Siblings are snapshotted whether or not the link is on, because it can be switched on in the
    // middle of a drag. Ids already in the gesture are skipped: when kick and snare are edited
    // together, neither is a sibling of the other.
    for (const auto& id : ids)
        for (const auto& o : otherLaneIds(id)) {
            if (auto* p = find(o); p != nullptr && !holds(o)) {
                const float v = p->getValue();
                siblings.push_back({o, v, v, false});
            }
            walkSwitches(o, [this](const juce::String& s) {
                if (auto* p = find(s); p != nullptr && !holds(s)) {
                    const float v = p->getValue();
                    siblings.push_back({s, v, v, false});
                }
            });
        }
}

// Switches on the sections above the edited ids. It never switches one off, even if the value
// later returns to where it began.
void ParamUndo::enableEditedSections()
{
    if (ids.isEmpty())
        return;
    for (const auto& t : tracked) {
        // Tracked also contains the section switches added by setParameters; only the ids the
        // gesture was started with count as edits.
        if (!ids.contains(t.id))
            continue;
        auto* p = find(t.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        // A value back at its start or at its default does not count as an edit that needs its
        // section on.
        if (near(v, t.before) || near(v, p->getDefaultValue()))
            continue;
        walkSwitches(t.id, [this](const juce::String& s) {
            if (auto* sw = find(s); sw != nullptr && sw->getValue() < 0.5f)
                setParameterGesture(*sw, 1.0f);
        });
    }
}

// Reconciles the siblings with the edited values, first picking up outside changes, then
// collecting targets, then writing or restoring. Example: kick goes from 0.4 to 0.7 while snare is
// at 0.3. With the link on, snare is written to 0.7 and keeps 0.3 as before; with the link off
// there are no targets and snare returns to 0.3.
void ParamUndo::applyLaneLink(bool link)
{
    paramOpen = true;
    paramLink = link;
    for (auto& s : siblings) {
        auto* p = find(s.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        // Something other than mirroring moved this sibling, so its present value becomes its own.
        // If snare was mirrored to 0.7 and is then found at 0.5, switching the link off leaves it
        // at 0.5.
        if ((s.applied && v != s.last) || (!s.applied && v != s.before)) {
            s.before = s.last = v;
            s.applied = false;
        }
    }
    std::vector<std::pair<juce::String, float>> targets;
    // Holds one target per id; a later value for the same id replaces the earlier one.
    auto setTarget = [&targets](const juce::String& id, float value) {
        for (auto& t : targets)
            if (t.first == id) {
                t.second = value;
                return;
            }
        targets.emplace_back(id, value);
    };
    if (link) {
        for (const auto& t : tracked) {
            if (!ids.contains(t.id))
                continue;
            auto* p = find(t.id);
            if (p == nullptr)
                continue;
            const float v = p->getValue();
            if (v == t.before)
                continue;
            for (const auto& o : otherLaneIds(t.id)) {
                auto* op = find(o);
                const Sibling* sibling = nullptr;
                for (const auto& s : siblings)
                    if (s.id == o)
                        sibling = &s;
                if (sibling == nullptr || op == nullptr)
                    continue;
                setTarget(o, v);
                // The sibling's section is switched on only if the mirrored value really differs
                // from the sibling's own value and is not its default.
                if (std::abs(v - sibling->before) > 1.0e-6f && std::abs(v - op->getDefaultValue()) > 1.0e-6f)
                    walkSwitches(o, [&](const juce::String& s) { setTarget(s, 1.0f); });
            }
        }
    }
    for (auto& s : siblings) {
        auto* p = find(s.id);
        if (p == nullptr)
            continue;
        const std::pair<juce::String, float>* target = nullptr;
        for (const auto& t : targets)
            if (t.first == s.id)
                target = &t;
        if (target != nullptr) {
            // A sibling already at the target is not marked applied, so there is nothing to
            // restore or record for it.
            if (p->getValue() != target->second) {
                setParameterGesture(*p, target->second);
                s.applied = true;
            }
            // The value is read back because a parameter may snap what it is given; the exact
            // comparisons with last depend on the stored value.
            if (s.applied)
                s.last = p->getValue();
        } else if (s.applied) {
            // Restores only while the sibling still holds what mirroring wrote.
            if (p->getValue() == s.last && p->getValue() != s.before)
                setParameterGesture(*p, s.before);
            s.applied = false;
        }
    }
}

// Notes which record set was active at commit, which apply later compares with the active one.
// Without parked records scopeId stays -1 and replay writes live.
void ParamUndo::stamp(MixParamsAction& action) const
{
    action.apvts = apvts;
    if (host != nullptr && host->parked != nullptr) {
        action.scopeId = host->parked->activeIndex();
        action.scope = host->parked;
    }
}

// Finishes the parameter half. Sections are switched on and lanes mirrored before any value is
// compared, so those writes land in the same action. Returns null when nothing changed.
std::unique_ptr<MixParamsAction> ParamUndo::takeAction(bool link)
{
    enableEditedSections();
    // Skipped when applyLaneLink has already run with this link state since the last commit.
    if (!(paramOpen && paramLink == link))
        applyLaneLink(link);
    std::vector<MixParamsAction::Change> changes;
    for (auto& t : tracked) {
        auto* p = find(t.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        if (v != t.before)
            changes.push_back({t.id, t.before, v});
        // Moves the baseline on, so a second commit in the same gesture records only what changed
        // after this one.
        t.before = v;
    }
    for (auto& s : siblings) {
        auto* p = find(s.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        // A sibling is recorded only if mirroring wrote its current value; changes from elsewhere
        // stay out of the undo step.
        if (s.applied && v == s.last && v != s.before)
            changes.push_back({s.id, s.before, v});
        s.before = s.last = v;
        s.applied = false;
    }
    paramOpen = false;
    if (changes.empty())
        return nullptr;
    auto action = std::make_unique<MixParamsAction>();
    action->changes = std::move(changes);
    stamp(*action);
    return action;
}

void ParamUndo::commit(const juce::String& name, bool link)
{
    // Runs even without a host: mirroring and section switches still take effect, and only the
    // recording is left out.
    auto action = takeAction(link);
    if (action == nullptr || host == nullptr)
        return;
    host->history.beginNewTransaction(name);
    if (host->history.perform(action.release()))
        host->history.runNote();
}

void ParamUndo::beginKeyedGesture(const std::vector<int>& keys, LinkedKeys linked)
{
    keyedLinks = std::move(linked);
    keyedSnapshot.clear();
    linkedEntries.clear();
    keyedOpen = false;
    if (keyedGet)
        for (int k : keys) {
            const float v = keyedGet(k);
            keyedSnapshot.push_back({k, v, v});
        }
    // Runs after the snapshot is complete, so addLinkedKey can leave out keys the gesture itself
    // edits.
    if (keyedLinks)
        for (int k : keys)
            for (int other : keyedLinks(k))
                addLinkedKey(other);
}

void ParamUndo::addLinkedKey(int key)
{
    if (!keyedGet)
        return;
    for (const auto& t : keyedSnapshot)
        if (t.key == key)
            return;
    for (const auto& e : linkedEntries)
        if (e.key == key)
            return;
    const float v = keyedGet(key);
    linkedEntries.push_back({key, v, v, false});
}

// The keyed counterpart of applyLaneLink, with the same rules for outside changes and for
// restoring. Only keys that moved from their remembered value are mirrored.
void ParamUndo::syncKeyedMirror(bool allLanes)
{
    keyedOpen = true;
    keyedAllLanes = allLanes;
    if (!keyedGet || !keyedSet)
        return;
    std::vector<std::pair<int, float>> mirror;
    if (allLanes && keyedLinks)
        for (const auto& t : keyedSnapshot) {
            const float v = keyedGet(t.key);
            if (v == t.remembered)
                continue;
            for (int k : keyedLinks(t.key)) {
                bool seen = false;
                for (const auto& m : mirror)
                    seen = seen || m.first == k;
                // When two moved keys link to the same key, the first in snapshot order wins,
                // whereas setTarget lets the last one win.
                if (!seen)
                    mirror.emplace_back(k, v);
            }
        }
    for (auto& e : linkedEntries) {
        const float v = keyedGet(e.key);
        // Someone else changed it: that value is its own now.
        if ((e.mirrored && v != e.after) || (!e.mirrored && v != e.before)) {
            e.before = e.after = v;
            e.mirrored = false;
        }
        const std::pair<int, float>* target = nullptr;
        for (const auto& m : mirror)
            if (m.first == e.key)
                target = &m;
        if (target != nullptr) {
            if (keyedGet(e.key) != target->second) {
                keyedSet(e.key, target->second);
                e.mirrored = true;
            }
            if (e.mirrored)
                e.after = keyedGet(e.key);
        } else if (e.mirrored) {
            if (keyedGet(e.key) == e.after)
                keyedSet(e.key, e.before);
            e.mirrored = false;
        }
    }
}

// Collects the moved keys and the linked keys that still hold a mirrored value, then resets both
// baselines. The reset happens even when no action results.
std::unique_ptr<MixStateAction> ParamUndo::buildKeyedAction()
{
    std::vector<KeyedChange> changes;
    if (keyedGet) {
        for (auto& t : keyedSnapshot) {
            const float v = keyedGet(t.key);
            if (v != t.remembered) {
                changes.push_back({t.key, t.remembered, v});
                t.remembered = v;
            }
        }
        for (auto& e : linkedEntries) {
            const float v = keyedGet(e.key);
            if (e.mirrored && v == e.after && v != e.before)
                changes.push_back({e.key, e.before, v});
            e.before = e.after = v;
            e.mirrored = false;
        }
    }
    keyedOpen = false;
    if (changes.empty() || !keyedSet)
        return nullptr;
    auto action = std::make_unique<MixStateAction>();
    action->setter = keyedSet;
    action->changes = std::move(changes);
    action->namer = keyedName;
    if (host != nullptr && host->parked != nullptr) {
        action->scopeId = host->parked->activeIndex();
        action->scope = host->parked;
    }
    return action;
}

void ParamUndo::commitGesture(const juce::String& name, bool allLanes, const LinkedKeys* links)
{
    auto params = takeAction(allLanes);
    // Links given to a gesture that began without any fill them in; they never decide
    // whether the keyed half mirrors: the all-lanes flag does, for both halves.
    if (links != nullptr && *links && !keyedLinks) {
        // Linked keys added here take their value at commit as their own, not the value at the
        // start of the gesture.
        keyedLinks = *links;
        const auto snapshot = keyedSnapshot;
        for (const auto& t : snapshot)
            for (int k : keyedLinks(t.key))
                addLinkedKey(k);
    }
    if (!(keyedOpen && keyedAllLanes == allLanes))
        syncKeyedMirror(allLanes);
    auto keyed = buildKeyedAction();
    if (host == nullptr || (params == nullptr && keyed == nullptr))
        return;
    // One transaction is opened for both actions, so a single undo reverts the parameter half and
    // the keyed half together.
    host->history.beginNewTransaction(name);
    if (params != nullptr && host->history.perform(params.release()))
        host->history.runNote();
    if (keyed != nullptr && host->history.perform(keyed.release()))
        host->history.runNote();
}

// --- the button binding ----------------------------------------------------------------------

ParameterButtonUndo::ParameterButtonUndo(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                         juce::Button& b, ParamUndo* recorder, const juce::String& name,
                                         std::function<bool()> link)
    : button(b), undo(recorder), paramId(id), undoName(name), linkLanes(std::move(link))
{
    auto* parameter = state.getParameter(id);
    jassert(parameter != nullptr);
    // The toggle state is set without notification, so a parameter change from the host updates
    // the button without counting as a click.
    attachment = std::make_unique<juce::ParameterAttachment>(
        *parameter, [this](float value) { button.setToggleState(value >= 0.5f, juce::dontSendNotification); },
        nullptr);
    button.setClickingTogglesState(true);
    attachment->sendInitialUpdate();
    button.onClick = [this] {
        // The snapshot must come before the write below, or before and after would be equal and
        // the click would record nothing. The button has already toggled by the time onClick runs.
        if (undo != nullptr)
            undo->setParameters(juce::StringArray{paramId});
        attachment->setValueAsCompleteGesture(button.getToggleState() ? 1.0f : 0.0f);
        if (undo != nullptr)
            undo->commit(undoName, linkLanes ? linkLanes() : false);
    };
}

// --- the undo host ---------------------------------------------------------------------------

void UndoHost::step(bool redo)
{
    // An alternative history takes over the whole step: the before and after hooks and runNote are
    // bypassed, and only onChange still follows.
    if (alternativeHistory != nullptr) {
        if (redo)
            alternativeHistory->redo();
        else
            alternativeHistory->undo();
    } else {
        // Copied up front, so the hook that closes the step is the one that was set when it began,
        // even if afterStep is replaced meanwhile.
        const auto after = afterStep;
        if (beforeStep)
            beforeStep();
        try {
            if (redo ? history.redo() : history.undo())
                history.runNote();
        } catch (...) {
            // What the before hook opened is closed also when a step throws.
            if (after)
                after();
            throw;
        }
        if (after)
            after();
    }
    // Reached after either history, also when there was nothing to undo or redo, but not when the
    // step throws.
    if (onChange)
        onChange();
}

}  // namespace kv6::ui::shell
