#include "ui/shell/ParamUndo.h"

#include "runtime/DiagLog.h"

#include <cmath>

namespace kv6::ui::shell {

namespace {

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
    if (rest == "synth.morph" || rest == "synth.morphhue" || rest == "synth.morphvariation")
        return lane + "synth.morphon";
    if (rest.startsWith("eq.pre.b"))
        return lane + "preeq.on";
    if (rest.startsWith("eq.post.b"))
        return lane + "eq.on";
    for (const char* section : {"gate", "eq", "shaper", "verb", "synth", "preshaper"}) {
        const juce::String s(section);
        if (rest.startsWith(s + ".") && rest != s + ".on")
            return lane + s + ".on";
    }
    return {};
}

juce::StringArray otherLaneIds(const juce::String& id)
{
    const int dot = id.indexOfChar('.');
    if (dot <= 0 || dot == id.length() - 1)
        return {};
    const juce::String lane = id.substring(0, dot);
    const juce::String rest = id.substring(dot + 1);
    bool known = false;
    for (const char* l : kLanes)
        known = known || lane == l;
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
    if (skipFirstPerform) {
        skipFirstPerform = false;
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

void MixParamsAction::apply(bool after)
{
    const auto records = parked.lock();
    if (apvts == nullptr || (recordIndex >= 0 && records == nullptr))
        return;
    for (const Change& c : changes) {
        auto* p = apvts->getParameter(c.id);
        if (p == nullptr)
            continue;
        const float x = after ? c.after : c.before;
        if (records != nullptr && records->activeIndex() != recordIndex) {
            const float real = p->convertFrom0to1(x);
            // A value that is not finite is never parked, whatever the records say.
            const int answer = std::isfinite(real) ? records->storeParked(recordIndex, c.id.toStdString(), real) : 2;
            if (answer == 2)
                diag::appendLine("parameter undo: a value that is not finite was not parked for " + c.id.toStdString());
            if (answer != 1)
                continue;
        }
        setParameterGesture(*p, x);
    }
}

void MixStateAction::apply(bool after)
{
    const auto records = parked.lock();
    if (!setCustom || (recordIndex >= 0 && records == nullptr))
        return;
    for (const KeyedChange& c : changes) {
        const float x = after ? c.after : c.before;
        if (records != nullptr && records->activeIndex() != recordIndex) {
            const std::string id = customParamId ? customParamId(c.key) : std::string{};
            if (id.empty() || !std::isfinite(x) || records->storeParked(recordIndex, id, x) != 1)
                continue;
        }
        setCustom(c.key, x);
    }
}

// --- the recorder ----------------------------------------------------------------------------

juce::RangedAudioParameter* ParamUndo::find(const juce::String& id) const
{
    return apvts != nullptr ? apvts->getParameter(id) : nullptr;
}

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

void ParamUndo::setParameters(const juce::StringArray& gestureIds)
{
    tracked.clear();
    siblings.clear();
    customTracked.clear();
    customSiblings.clear();
    paramOpen = false;
    customOpen = false;
    linkedKeys = nullptr;
    ids = gestureIds;
    for (const auto& id : ids)
        if (auto* p = find(id))
            tracked.push_back({id, p->getValue()});
    for (const auto& id : ids)
        walkSwitches(id, [this](const juce::String& s) {
            if (auto* p = find(s); p != nullptr && !holds(s))
                tracked.push_back({s, p->getValue()});
        });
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

void ParamUndo::enableEditedSections()
{
    if (ids.isEmpty())
        return;
    for (const auto& t : tracked) {
        if (!ids.contains(t.id))
            continue;
        auto* p = find(t.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        if (near(v, t.before) || near(v, p->getDefaultValue()))
            continue;
        walkSwitches(t.id, [this](const juce::String& s) {
            if (auto* sw = find(s); sw != nullptr && sw->getValue() < 0.5f)
                setParameterGesture(*sw, 1.0f);
        });
    }
}

void ParamUndo::applyLaneLink(bool link)
{
    paramOpen = true;
    paramLink = link;
    for (auto& s : siblings) {
        auto* p = find(s.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
        if ((s.applied && v != s.last) || (!s.applied && v != s.before)) {
            s.before = s.last = v;
            s.applied = false;
        }
    }
    std::vector<std::pair<juce::String, float>> targets;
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
            if (p->getValue() != target->second) {
                setParameterGesture(*p, target->second);
                s.applied = true;
            }
            if (s.applied)
                s.last = p->getValue();
        } else if (s.applied) {
            if (p->getValue() == s.last && p->getValue() != s.before)
                setParameterGesture(*p, s.before);
            s.applied = false;
        }
    }
}

void ParamUndo::stamp(MixParamsAction& action) const
{
    action.apvts = apvts;
    if (host != nullptr && host->parked != nullptr) {
        action.recordIndex = host->parked->activeIndex();
        action.parked = host->parked;
    }
}

std::unique_ptr<MixParamsAction> ParamUndo::takeAction(bool link)
{
    enableEditedSections();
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
        t.before = v;
    }
    for (auto& s : siblings) {
        auto* p = find(s.id);
        if (p == nullptr)
            continue;
        const float v = p->getValue();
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
    auto action = takeAction(link);
    if (action == nullptr || host == nullptr)
        return;
    host->history.beginNewTransaction(name);
    if (host->history.perform(action.release()))
        host->history.runNote();
}

void ParamUndo::beginCustomGesture(const std::vector<int>& keys, LinkedKeys linked)
{
    linkedKeys = std::move(linked);
    customTracked.clear();
    customSiblings.clear();
    customOpen = false;
    if (getCustom)
        for (int k : keys)
            customTracked.push_back({k, getCustom(k)});
    if (linkedKeys)
        for (int k : keys)
            for (int other : linkedKeys(k))
                addCustomSibling(other);
}

void ParamUndo::addCustomSibling(int key)
{
    if (!getCustom)
        return;
    for (const auto& t : customTracked)
        if (t.key == key)
            return;
    for (const auto& s : customSiblings)
        if (s.key == key)
            return;
    const float v = getCustom(key);
    customSiblings.push_back({key, v, v, false});
}

void ParamUndo::applyCustomLaneLink(bool link)
{
    customOpen = true;
    customLink = link;
    if (!getCustom || !setCustom)
        return;
    std::vector<std::pair<int, float>> targets;
    if (link && linkedKeys)
        for (const auto& t : customTracked) {
            const float v = getCustom(t.key);
            if (v == t.before)
                continue;
            for (int k : linkedKeys(t.key)) {
                bool seen = false;
                for (const auto& e : targets)
                    seen = seen || e.first == k;
                if (!seen)
                    targets.emplace_back(k, v);
            }
        }
    for (auto& s : customSiblings) {
        const float v = getCustom(s.key);
        if ((s.applied && v != s.last) || (!s.applied && v != s.before)) {
            s.before = s.last = v;
            s.applied = false;
        }
        const std::pair<int, float>* target = nullptr;
        for (const auto& e : targets)
            if (e.first == s.key)
                target = &e;
        if (target != nullptr) {
            if (getCustom(s.key) != target->second) {
                setCustom(s.key, target->second);
                s.applied = true;
            }
            if (s.applied)
                s.last = getCustom(s.key);
        } else if (s.applied) {
            if (getCustom(s.key) == s.last)
                setCustom(s.key, s.before);
            s.applied = false;
        }
    }
}

std::unique_ptr<MixStateAction> ParamUndo::takeCustomAction()
{
    std::vector<KeyedChange> changes;
    if (getCustom) {
        for (auto& t : customTracked) {
            const float v = getCustom(t.key);
            if (v != t.before) {
                changes.push_back({t.key, t.before, v});
                t.before = v;
            }
        }
        for (auto& s : customSiblings) {
            const float v = getCustom(s.key);
            if (s.applied && v == s.last && v != s.before)
                changes.push_back({s.key, s.before, v});
            s.before = s.last = v;
            s.applied = false;
        }
    }
    customOpen = false;
    if (changes.empty() || !setCustom)
        return nullptr;
    auto action = std::make_unique<MixStateAction>();
    action->setCustom = setCustom;
    action->changes = std::move(changes);
    action->customParamId = customParamId;
    if (host != nullptr && host->parked != nullptr) {
        action->recordIndex = host->parked->activeIndex();
        action->parked = host->parked;
    }
    return action;
}

void ParamUndo::commitWithCustom(const juce::String& name, bool link, const LinkedKeys* linked)
{
    if (linked != nullptr && *linked && !linkedKeys)
        linkedKeys = *linked;
    if (linkedKeys) {
        const auto keys = customTracked;
        for (const auto& t : keys)
            for (int k : linkedKeys(t.key))
                addCustomSibling(k);
    }
    auto params = takeAction(link);
    // Both halves mirror by the one all-lanes flag; `linked` only names the keys.
    if (!(customOpen && customLink == link))
        applyCustomLaneLink(link);
    auto custom = takeCustomAction();
    if (host == nullptr || (params == nullptr && custom == nullptr))
        return;
    host->history.beginNewTransaction(name);
    if (params != nullptr && host->history.perform(params.release()))
        host->history.runNote();
    if (custom != nullptr && host->history.perform(custom.release()))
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
    attachment = std::make_unique<juce::ParameterAttachment>(
        *parameter, [this](float value) { button.setToggleState(value >= 0.5f, juce::dontSendNotification); },
        nullptr);
    button.setClickingTogglesState(true);
    attachment->sendInitialUpdate();
    button.onClick = [this] {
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
    if (alternativeHistory != nullptr) {
        if (redo)
            alternativeHistory->redo();
        else
            alternativeHistory->undo();
    } else {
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
    if (onChange)
        onChange();
}

}  // namespace kv6::ui::shell
