#include "state/ParameterValues.h"

#include "audio/params/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace kv6::state {

namespace {

// The one value-setting loop behind both list writers: for each (id, value)
// the value to set, or nothing to skip the entry.
template <typename It, typename Decide>
void setEach(juce::AudioProcessorValueTreeState& state, It first, It last, Decide decide)
{
    for (It it = first; it != last; ++it) {
        const auto& [id, value] = *it;
        juce::RangedAudioParameter* p = state.getParameter(juce::String(id));
        if (p == nullptr)
            continue;
        float v = value;
        if (!decide(id, v, state.getRawParameterValue(juce::String(id)), *p))
            continue;
        p->setValueNotifyingHost(p->convertTo0to1(v));
    }
}

std::string toStd(const juce::String& s) { return s.toStdString(); }

// A host may leave a stepped parameter between two steps (a switch at 0.43): its plain
// value is the step, and still the host sees (and saves) what it set. Setting the value
// again puts the parameter back on it.
bool heldBetweenSteps(const juce::RangedAudioParameter& p, float plain)
{
    return std::abs(p.getValue() - p.convertTo0to1(plain)) > 1.0e-6f;
}

}  // namespace

void applyParamTree(juce::AudioProcessorValueTreeState& state, const std::vector<ParameterValue>& values)
{
    // copyState() takes the tree lock and flushes the pending values into the tree.
    (void) state.copyState();
    setEach(state, values.begin(), values.end(), [](const auto& id, float& v, const std::atomic<float>* cell,
                                                    const juce::RangedAudioParameter& p) {
        if (!std::isfinite(v)) {
            const int row = params::findRow(toStd(id));
            v = row >= 0 ? params::paramTable()[static_cast<std::size_t>(row)].defaultValue : 0.0f;
        }
        // A value the parameter already holds tells the host nothing.
        return cell == nullptr || !(cell->load() == v) || heldBetweenSteps(p, v);
    });
}

void applyParameterValues(juce::AudioProcessorValueTreeState& state, const ParamValue* first, const ParamValue* last)
{
    struct View {
        const ParamValue* p;
        std::pair<const std::string&, float> operator*() const { return {p->id, p->value}; }
        View& operator++() { ++p; return *this; }
        bool operator!=(const View& o) const { return p != o.p; }
    };
    setEach(state, View{first}, View{last}, [](const auto&, float& v, const std::atomic<float>* cell,
                                              const juce::RangedAudioParameter& p) {
        // A NaN never reaches a host parameter; equal values make no call.
        return cell != nullptr && std::isfinite(v) && (!(cell->load() == v) || heldBetweenSteps(p, v));
    });
}

void snapshotParameters(std::vector<ParamValue>& out, juce::AudioProcessorValueTreeState& state)
{
    const auto rows = params::paramTable();
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows)
        ids.emplace_back(row.id);
    std::sort(ids.begin(), ids.end());
    out.clear();
    out.reserve(ids.size());
    for (auto& id : ids) {
        if (const std::atomic<float>* v = state.getRawParameterValue(juce::String(id)))
            out.push_back(ParamValue{std::move(id), v->load()});
    }
}

float laneParamValue(juce::AudioProcessorValueTreeState* state, int lane, std::string_view name, float fallback)
{
    if (state == nullptr)
        return fallback;
    const std::atomic<float>* v = state->getRawParameterValue(juce::String(laneParamName(lane, name)));
    return v != nullptr ? v->load() : fallback;
}

void readLaneSynthState(LaneSynthState& out, juce::AudioProcessorValueTreeState* state, int lane)
{
    out = LaneSynthState{};
    if (lane < 0 || lane > 5 || state == nullptr)
        return;
    LaneSynthState& s = out;
    auto f = [&](const char* name, float& field) { field = laneParamValue(state, lane, std::string("synth.") + name, field); };
    auto pick = [&](const char* name, float fallback, int lo, int hi) {
        return static_cast<std::uint8_t>(roundClamp(laneParamValue(state, lane, std::string("synth.") + name, fallback), lo, hi));
    };
    s.wave = pick("wave", 2.0f, 0, 6);
    f("freq", s.freq);
    f("drop", s.drop);
    f("decay", s.decay);
    f("noise", s.noise);
    f("noisef", s.noisef);
    f("cutoff", s.cutoff);
    f("reso", s.reso);
    f("drive", s.drive);
    f("sweep", s.sweep);
    s.morphon = laneParamValue(state, lane, "synth.morphon", 0.0f) >= 0.5f ? 1 : 0;
    f("morphhue", s.morphhue);
    s.morphvariation = pick("morphvariation", 1.0f, 1, 8);
    f("pitchenv", s.pitchenv);
    f("pitchtime", s.pitchtime);
    f("click", s.click);
    f("clicktone", s.clicktone);
    s.noisemode = pick("noisemode", 2.0f, 0, 2);
    f("noisedecay", s.noisedecay);
    f("attack", s.attack);
    f("vellevel", s.vellevel);
    f("velcutoff", s.velcutoff);
    f("velpitch", s.velpitch);
    f("veldecay", s.veldecay);
    f("humanize", s.humanize);
    s.polarity = laneParamValue(state, lane, "synth.polarity", 0.0f) >= 0.5f ? 1 : 0;
    f("offset", s.offset);
    f("duck", s.duck);
    s.fmode = pick("fmode", 0.0f, 0, 2);
    f("osc2", s.osc2);
    s.osc2ratio = pick("osc2ratio", 0.0f, 0, 4);
    f("velmin", s.velmin);
    f("velmax", s.velmax);
    f("noisewidth", s.noisewidth);
    s.velLevelOn = s.vellevel > 0.0f ? 1 : 0;
    s.velCutoffOn = s.velcutoff > 0.0f ? 1 : 0;
}

}  // namespace kv6::state
