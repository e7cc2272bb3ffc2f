// The sections drawing live data from the real processor at 48 kHz: a click track
// with a quiet 200 Hz tone on the snare input, gate, pre-EQ and transient shaper on, the
// drain filling the page's feed. The gate view's bars rise at the clicks, the pre-EQ
// view's spectrum peaks within one bin of 200 Hz, and with ATTACK at +50 the shaper
// view's boost columns turn non-zero and tint its bars.
#include "WidgetTest.h"
#include "processor/block/ClickKit.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/EqViews.h"
#include "ui/mix/MixView.h"
#include "ui/mix/ScopeViews.h"
#include "ui/mix/SessionMixBackend.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kv6 {
namespace {

using namespace clickkit;
using namespace ui::mix;

constexpr int kSnare = 1;

class SectionsLive : public kv6::test::ProcessorFixture {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(SectionsLive, GateEqAndShaperViewsFollowTheRenderedSnare)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = clickkit::writeKit(kv6::test::makeTempDir("sectionslive"));
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    for (const char* id : {"snare.gate.on", "snare.preeq.on", "snare.shaper.on"})
        setParameter(*p, id, 1.0f);
    p->prepareToPlay(kRate, kBlock);
    clickkit::loadIntoLane(*p, kSnare, kit);
    auto& state = Access::params(*p).parameters;
    if (auto* attack = state.getParameter("snare.shaper.attack"))
        attack->setValueNotifyingHost(attack->convertTo0to1(50.0f));

    ui::mix::SessionMixBackend backend(mixSessionOf(*p));
    MixView page(&state, nullptr);
    page.setBackend(&backend);
    StripHost& host = page.adapter;

    std::vector<float> track(static_cast<std::size_t>(4 * kRate), 0.0f);  // four seconds
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i] = 0.05f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / kRate));
    for (std::size_t at = 6000; at + 200 < track.size(); at += 12000)
        addClick(track, at);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    ASSERT_TRUE(backend.drainViz(page.feed));
    for (std::size_t at = 0; at + kBlock <= track.size(); at += kBlock) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, track.data() + at, kBlock);
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        ASSERT_TRUE(backend.drainViz(page.feed));
    }
    // The page's value rate: the records the drain brought per second.
    page.feed.rate = static_cast<double>(page.feed.lane(kSnare).rings[0].count) / 4.0;
    ASSERT_GE(host.scopeSpan(), 100);

    // Gate: tall bars at the clicks, low ones between them.
    GateView gate(host, kSnare);
    gate.setBounds(0, 0, 300, 100);
    auto rec = kv6::test::RecordingContext();
    {
        juce::Graphics g(rec);
        gate.paint(g);
    }
    float tallest = 0.0f, lowest = 1.0e9f;
    int bars = 0;
    for (const auto* op : rec.ofKind(kv6::test::DrawOp::Kind::fillRect)) {
        if (op->rect.getBottom() < 99.0f)
            continue;  // the label box
        tallest = std::max(tallest, op->rect.getHeight());
        lowest = std::min(lowest, op->rect.getHeight());
        ++bars;
    }
    EXPECT_GT(bars, 100);
    EXPECT_GT(tallest, 70.0f) << "a click reads above -29 dB";
    EXPECT_LT(lowest, tallest - 10.0f) << "the bars fall between the clicks";

    // Pre-EQ spectrum: the tone's bin is the peak of the low range.
    LaneSpectrum& tap = page.feed.lane(kSnare).tapA;
    ASSERT_GE(tap.count, 4096u);
    tap.sampleRate = kRate;
    analyseSpectrum(tap);
    int peak = 1;
    for (int k = 1; k < 100; ++k)
        if (tap.spectrumDb[static_cast<std::size_t>(k)] > tap.spectrumDb[static_cast<std::size_t>(peak)])
            peak = k;
    EXPECT_NEAR(peak, 200.0 * 4096.0 / kRate, 1.0) << "bin of 200 Hz";

    // Shaper: the boost series moves and tints bars towards the positive colour.
    const ValueRing& boost = scopeSeries(page.feed.lane(kSnare), false, 4);
    float most = 0.0f;
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::min<std::uint64_t>(boost.count, kValueRingLength)); ++i)
        most = std::max(most, boost.data[i]);
    EXPECT_GT(most, 0.0f);
    ShaperView shaper(host, kSnare);
    shaper.setBounds(0, 0, 300, 42);
    kv6::test::RecordingContext srec;
    {
        juce::Graphics g(srec);
        shaper.paint(g);
    }
    const juce::Colour laneC = ui::Theme::get().colour(ui::laneKick + kSnare).withAlpha(static_cast<juce::uint8>(0xE6));
    int tinted = 0;
    for (const auto* op : srec.ofKind(kv6::test::DrawOp::Kind::fillRect))
        tinted += op->colour() != laneC ? 1 : 0;
    EXPECT_GT(tinted, 0);
}

}  // namespace
}  // namespace kv6
