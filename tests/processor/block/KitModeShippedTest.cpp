// Kit mode with the shipped separator and kit model, rendered as a host renders: the
// plug-in's own timer runs its poll on the message thread while a host thread plays the
// blocks, from the moment the plug-in is prepared. An offline render from a saved state
// gives the same bytes every time; in real time, at two block sizes, the stems and the
// notes sit where the offline render of the same input puts them.
#include "processor/ProcessorFixture.h"
#include "processor/block/KitModeRig.h"
#include "support/DefaultNoteLanes.h"
#include "support/HeldOutKit.h"
#include "support/MessagePump.h"
#include "support/StemModelFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace kv6 {
namespace {

using Pair = std::array<std::vector<float>, 2>;

// What a render kept: each note-on (its bytes, and its lane and place less the reported
// latency), the main pair, and the kick lane's stem with where the stems were valid.
struct Rendered {
    std::int64_t latency = 0;
    std::vector<std::uint8_t> noteBytes;
    std::vector<std::array<std::int64_t, 2>> notes;
    std::vector<float> main;
    std::vector<float> kickStem;
    std::vector<std::uint8_t> stemValid;
    std::size_t lead = 0;  // frames of silence before the groove
};

// Where a render's transport plays from, the frames it first stands there, stopped, and
// the frames it then plays before it stops (0: to the end).
struct Start {
    std::int64_t from = 0;
    std::size_t stopped = 0;
    std::size_t played = 0;
};

class KitModeShipped : public test::ProcessorFixture {
protected:
    static constexpr double kRate = 44100.0;
    Pair groove;
    std::array<std::string, kitrig::kLanes> kits;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        const juce::File kit = test::heldOutKitFolder();
        if (!kit.isDirectory())
            GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
        // ForzeeStereo only evaluates: no model was trained or tuned on it. A stereo groove,
        // 120 bpm: kicks on 1 and 3, snares on 2 and 4, closed hats on the eighths.
        const juce::AudioBuffer<float> kick = test::readKitSample(kit.getChildFile("Kick-3.wav"));
        const juce::AudioBuffer<float> snare = test::readKitSample(kit.getChildFile("Snare-3.wav"));
        const juce::AudioBuffer<float> hat = test::readKitSample(kit.getChildFile("HiHatClosed-2.wav"));
        constexpr std::int64_t kBeat = 22050;
        const auto frames = static_cast<std::size_t>(5 * kBeat);
        groove = {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
        const auto add = [&](const juce::AudioBuffer<float>& s, std::int64_t at, float gain) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < s.getNumSamples() && at + i < static_cast<std::int64_t>(frames); ++i)
                    groove[static_cast<std::size_t>(ch)][static_cast<std::size_t>(at + i)] +=
                        gain * s.getSample(std::min(ch, s.getNumChannels() - 1), i);
        };
        for (std::int64_t beat = 1; beat < 5; ++beat) {
            add(beat % 2 == 1 ? kick : snare, beat * kBeat, 0.7f);
            add(hat, beat * kBeat, 0.25f);
            add(hat, beat * kBeat + kBeat / 2, 0.2f);
        }
        std::filesystem::remove_all(test::modelsFolderPath());
        std::filesystem::create_directories(test::modelsFolderPath());
        for (const char* model : {"stems.model", "kit.model"})
            std::filesystem::copy_file(std::filesystem::path(KV6_SHIPPED_MODELS_DIR) / model,
                                       std::filesystem::path(test::modelsFolderPath()) / model);
        const std::string dir = test::makeTempDir("shipped-kits");
        for (int k = 0; k < kitrig::kLanes; ++k)
            kits[static_cast<std::size_t>(k)] = kitrig::writeLaneKit(dir, k);
    }
    void TearDown() override { std::filesystem::remove_all(test::modelsFolderPath()); }

    // A Kit-mode processor with a kit in every lane, prepared; from `state` when given.
    std::unique_ptr<Kolvaren6AudioProcessor> made(bool offline, int block, const juce::MemoryBlock* state = nullptr,
                                                  double rate = kRate)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        std::unique_ptr<Kolvaren6AudioProcessor> p = make(juce::AudioProcessor::wrapperType_VST3);
        if (state != nullptr) {
            p->setStateInformation(state->getData(), static_cast<int>(state->getSize()));
        } else {
            setParameter(*p, "input.mode", 2.0f);
        }
        p->setNonRealtime(offline);
        p->prepareToPlay(rate, block);
        if (state == nullptr)
            for (int k = 0; k < kitrig::kLanes; ++k)
                clickkit::loadIntoLane(*p, k, kits[static_cast<std::size_t>(k)]);
        return p;
    }

    // Plays `lead` frames of silence (in real time, at least until the stems are heard and
    // then half a second more; `lead` is then set to what was played), the groove and a
    // tail, on a host thread while this thread runs the message loop. Real time is paced
    // at the wall clock. The transport plays from `from`; with `stopped` set it first stands
    // there that many frames, stopped, with silence in (the places count from its start).
    struct Host {
        kitrig::RigPlayHead head;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    static void startPlaying(Host& h, Kolvaren6AudioProcessor& p, const Pair& groove, bool offline, int block, Rendered& out,
                             std::size_t lead, Start start = {})
    {
        p.setPlayHead(&h.head);
        out.latency = p.getLatencySamples();
        h.thread = std::thread([&p, &groove, offline, block, &out, lead, start, &h]() mutable {
            kitrig::RigPlayHead& head = h.head;
            const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
            const auto n = static_cast<std::size_t>(block);
            juce::AudioBuffer<float> buffer(channels, block);
            juce::MidiBuffer midi;
            const render::FullKitRoom& room = Access::blockState(p).fullKit;
            const auto began = std::chrono::steady_clock::now();
            const auto tail = static_cast<std::size_t>(out.latency) + static_cast<std::size_t>(kRate / 4);
            std::size_t live = 0;  // frames since the stems were first heard
            bool leadSet = offline;
            for (std::size_t run = 0; !leadSet || run < start.stopped + lead + groove[0].size() + tail; run += n) {
                if (!offline)
                    std::this_thread::sleep_until(began + std::chrono::duration<double>(static_cast<double>(run) / kRate));
                const std::size_t at = run >= start.stopped ? run - start.stopped : 0;
                const bool playing = run >= start.stopped && (start.played == 0 || at < start.played);
                head.playing = playing;
                head.position = start.from + static_cast<std::int64_t>(playing ? at : std::min(at, start.played));
                buffer.clear();
                for (std::size_t j = 0; run >= start.stopped && leadSet && j < n; ++j)
                    if (at + j >= lead && at + j - lead < groove[0].size())
                        for (int ch = 0; ch < 2; ++ch)
                            buffer.setSample(ch, static_cast<int>(j), groove[static_cast<std::size_t>(ch)][at + j - lead]);
                midi.clear();
                {
                    const juce::ScopedLock lock(p.getCallbackLock());
                    p.processBlock(buffer, midi);
                }
                out.main.insert(out.main.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
                out.kickStem.insert(out.kickStem.end(), room.buffers.stems[0]->getReadPointer(0), room.buffers.stems[0]->getReadPointer(0) + n);
                out.stemValid.insert(out.stemValid.end(), n, room.stemsValid);
                for (const juce::MidiMessageMetadata meta : midi)
                    if (const juce::MidiMessage m = meta.getMessage(); m.isNoteOn()) {
                        const std::int64_t place = static_cast<std::int64_t>(at) + meta.samplePosition;
                        out.noteBytes.push_back(static_cast<std::uint8_t>(m.getNoteNumber()));
                        out.noteBytes.push_back(m.getVelocity());
                        for (int b = 0; b < 8; ++b)
                            out.noteBytes.push_back(static_cast<std::uint8_t>(place >> (8 * b)));
                        out.notes.push_back({test::laneOfDefaultNote(m.getNoteNumber()), place - out.latency});
                    }
                if (!leadSet) {
                    live = room.transition.modelLive != 0 ? live + n : 0;
                    if (live >= static_cast<std::size_t>(kRate / 2) || at > static_cast<std::size_t>(30 * kRate)) {
                        lead = at + n;
                        leadSet = true;
                    }
                }
            }
            out.lead = lead;
            h.done.store(true);
        });
    }
    // Runs the message loop until the hosts are done.
    static void finishPlaying(std::initializer_list<Host*> hosts)
    {
        test::pumpUntil([&] { return std::all_of(hosts.begin(), hosts.end(), [](Host* h) { return h->done.load(); }); }, 300000);
        for (Host* h : hosts)
            h->thread.join();
    }
    static void play(Kolvaren6AudioProcessor& p, const Pair& groove, bool offline, int block, Rendered& out, std::size_t lead,
                     Start start = {})
    {
        Host h;
        startPlaying(h, p, groove, offline, block, out, lead, start);
        finishPlaying({&h});
        p.setPlayHead(nullptr);
    }
};

TEST_F(KitModeShipped, AnOfflineRenderFromASavedStateRepeatsByteForByte)
{
    // As a host renders a saved session: the state, the preparation, then the blocks at
    // once, while the worker loads its model and the poll hands the kit model over.
    juce::MemoryBlock state;
    {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512);
        test::pumpFor(200);
        p->getStateInformation(state);
    }
    std::array<Rendered, 2> runs;
    for (Rendered& r : runs) {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512, &state);
        play(*p, groove, true, 512, r, 0);
    }
    EXPECT_GT(runs[0].notes.size(), 4u) << "the lanes played the groove";
    EXPECT_EQ(runs[0].noteBytes, runs[1].noteBytes) << "the same note-ons";
    ASSERT_EQ(runs[0].main.size(), runs[1].main.size());
    EXPECT_EQ(std::memcmp(runs[0].main.data(), runs[1].main.data(), runs[0].main.size() * sizeof(float)), 0)
        << "the same output samples";
}

TEST_F(KitModeShipped, APlayBetweenStopsPutsTheNotesWhereARenderThatPlaysOnDoes)
{
    // Stopped, Kit mode's timeline is the frames heard; a play start (the standalone's Play,
    // a host's after a seek) moves it to the transport's position. The separator's stream,
    // begun on the first, framed the audio on its hops from there (3 of 8 kit samples in the
    // standalone more than 1 ms off); begun again where the play starts, it frames it as a
    // render from there does. A stop leaves the stream as it is: the notes of the audio played
    // just before it still come, a latency later. Offline, as real time takes the same stream.
    juce::MemoryBlock state;
    {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512);
        test::pumpFor(200);
        p->getStateInformation(state);
    }
    constexpr std::int64_t kFrom = 1000;  // 1000 and 37 blocks: neither a whole number of hops
    constexpr std::size_t kLead = 22050;
    const std::size_t played = (kLead + groove[0].size() + 511) / 512 * 512;
    std::array<Rendered, 2> runs;
    for (const Start start : {Start{kFrom, 0, 0}, Start{kFrom, 37 * 512, played}}) {
        SCOPED_TRACE(start.stopped);
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512, &state);
        play(*p, groove, true, 512, runs[start.stopped == 0 ? 0 : 1], kLead, start);
        EXPECT_EQ(Access::blockState(*p).fullKit.exchange.stats.gridRestarts.load(), start.stopped == 0 ? 0u : 1u)
            << "the stream begun again at the play start only";
    }
    EXPECT_GT(runs[0].notes.size(), 4u) << "the lanes played the groove";
    EXPECT_TRUE(std::any_of(runs[0].notes.begin(), runs[0].notes.end(),
                            [&](const auto& n) { return n[1] + runs[0].latency >= static_cast<std::int64_t>(played); }))
        << "a note comes after the stop";
    EXPECT_EQ(runs[0].noteBytes, runs[1].noteBytes) << "the same note-ons at the same places";
}

TEST_F(KitModeShipped, AnOfflineRenderGivesTheSameNotesAtEveryBlockSize)
{
    // A host bounces at whatever block size it likes: at 48 kHz, through the rate conversions,
    // the note-ons (number, velocity and place less the reported latency) and the output
    // samples are those of every other block size, an odd one too. The groove starts after
    // silence, so the play start's pending jump ends inside a block at most sizes.
    constexpr double kSessionRate = 48000.0;
    juce::MemoryBlock state;
    {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512);
        test::pumpFor(200);
        p->getStateInformation(state);
    }
    using Notes = std::vector<std::array<std::int64_t, 3>>;
    struct Heard {
        int block = 0;
        Notes notes;
        std::vector<float> main;
    };
    std::vector<Heard> heard;
    for (const int block : {1024, 256, 64, 441}) {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, block, &state, kSessionRate);
        Rendered r;
        play(*p, groove, true, block, r, 0);
        Heard h{block, {}, std::move(r.main)};
        for (std::size_t i = 0; i < r.notes.size(); ++i)
            h.notes.push_back({r.noteBytes[10 * i], r.noteBytes[10 * i + 1], r.notes[i][1]});
        heard.push_back(std::move(h));
    }
    const Heard& first = heard.front();
    EXPECT_GT(first.notes.size(), 4u) << "the lanes played the groove";
    for (std::size_t k = 1; k < heard.size(); ++k) {
        const Heard& other = heard[k];
        SCOPED_TRACE(other.block);
        EXPECT_EQ(other.notes.size(), first.notes.size()) << "as many note-ons as at block 1024";
        for (std::size_t i = 0; i < std::min(other.notes.size(), first.notes.size()); ++i)
            EXPECT_EQ(other.notes[i], first.notes[i]) << "note-on " << i << " (number, velocity, place)";
        const std::size_t n = std::min(other.main.size(), first.main.size());
        ASSERT_GT(n, groove[0].size());
        EXPECT_EQ(std::memcmp(other.main.data(), first.main.data(), n * sizeof(float)), 0) << "the same output samples";
    }
}

TEST_F(KitModeShipped, InRealTimeTheStemsAndNotesSitWhereTheOfflineRenderPutsThem)
{
    // The real-time renders start as a host plays a fresh plug-in, each at its block size,
    // side by side; each one's offline twin plays the same input (the same lead of silence).
    constexpr std::array<int, 2> kBlocks{512, 256};
    juce::MemoryBlock state;
    {
        std::unique_ptr<Kolvaren6AudioProcessor> p = made(true, 512);
        test::pumpFor(200);
        p->getStateInformation(state);
    }
    std::array<Rendered, 2> live, offline;
    {
        // From the state, played at once: the worker still loads its model as the blocks begin.
        std::array<std::unique_ptr<Kolvaren6AudioProcessor>, 2> ps;
        std::array<Host, 2> hosts;
        for (std::size_t i = 0; i < 2; ++i)
            ps[i] = made(false, kBlocks[i], &state);
        for (std::size_t i = 0; i < 2; ++i)
            startPlaying(hosts[i], *ps[i], groove, false, kBlocks[i], live[i], 0);
        finishPlaying({&hosts[0], &hosts[1]});
        for (auto& p : ps)
            p->setPlayHead(nullptr);
    }
    {
        std::array<std::unique_ptr<Kolvaren6AudioProcessor>, 2> ps;
        std::array<Host, 2> hosts;
        for (std::size_t i = 0; i < 2; ++i)
            ps[i] = made(true, kBlocks[i], &state);
        for (std::size_t i = 0; i < 2; ++i)
            startPlaying(hosts[i], *ps[i], groove, true, kBlocks[i], offline[i], live[i].lead);
        finishPlaying({&hosts[0], &hosts[1]});
        for (auto& p : ps)
            p->setPlayHead(nullptr);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(kBlocks[i]);
        const Rendered& rt = live[i];
        const Rendered& off = offline[i];
        ASSERT_EQ(rt.latency, off.latency) << "both report one latency";
        // The kick lane's stem over the groove: where both were valid, the real-time one
        // matches the offline one best at lag 0 (it came whole blocks early before).
        const auto from = static_cast<std::int64_t>(rt.lead) + rt.latency;
        const auto to = std::min<std::int64_t>(from + static_cast<std::int64_t>(groove[0].size()),
                                               static_cast<std::int64_t>(std::min(rt.kickStem.size(), off.kickStem.size())) - 3000);
        ASSERT_GT(to - from, 66150);
        std::int64_t best = 0;
        double bestError = 1e300;
        for (std::int64_t lag = -2048; lag <= 2048; lag += 1) {
            double e = 0.0;
            for (std::int64_t t = from; t < to; t += 2) {
                const auto a = static_cast<std::size_t>(t);
                const auto b = static_cast<std::size_t>(t - lag);
                if (rt.stemValid[a] == 0 || off.stemValid[b] == 0)
                    continue;
                const double d = static_cast<double>(rt.kickStem[a]) - off.kickStem[b];
                e += d * d;
            }
            if (e < bestError) {
                bestError = e;
                best = lag;
            }
        }
        EXPECT_EQ(best, 0) << "the real-time stems' lag behind the offline ones";
        // Every real-time note of the groove lies within 1 ms of an offline note of its lane,
        // and they are most of the offline ones.
        std::size_t matched = 0, considered = 0;
        for (const auto& n : rt.notes) {
            if (n[1] < static_cast<std::int64_t>(rt.lead))
                continue;
            ++considered;
            const bool near = std::any_of(off.notes.begin(), off.notes.end(),
                                          [&](const auto& o) { return o[0] == n[0] && std::llabs(o[1] - n[1]) <= 44; });
            matched += near ? 1 : 0;
            EXPECT_TRUE(near) << "the real-time note of lane " << n[0] << " at " << n[1];
        }
        std::size_t offlineNotes = 0;
        for (const auto& o : off.notes)
            offlineNotes += o[1] >= static_cast<std::int64_t>(off.lead) ? 1 : 0;
        EXPECT_GT(offlineNotes, 4u);
        EXPECT_GE(2 * matched, offlineNotes) << considered << " real-time notes, " << offlineNotes << " offline";
    }
}

}  // namespace
}  // namespace kv6
