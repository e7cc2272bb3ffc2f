// The standalone processor on a real device: a JACK server with its dummy
// backend, a device manager on the JACK type and a processor player, a kit in
// every lane and a drum track installed in the standalone file feed. For a
// minute the device keeps calling: the blocks counted match the time gone by,
// the load meter reads a share of the block between 0 and 1, and the output
// carries the kit at every hit.
#include "processor/block/DrumTrackRig.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv6 {
namespace {

constexpr double kRate = 48000.0;
constexpr int kTrackSeconds = 62;
constexpr int kRunSeconds = 60;

// A JACK server of this test's own, on the dummy backend, named after the
// process so parallel runs never share one. The clients of this process find
// it through JACK_DEFAULT_SERVER.
class DummyJack {
public:
    DummyJack(int period) : name("kv6run-" + std::to_string(::getpid()) + "-" + std::to_string(period))
    {
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string p = std::to_string(period);
        // Real-time scheduling, as a studio's JACK runs: beside a machine full of other tests the
        // device's cycles would otherwise wait their turn (a user without the right to it gets
        // a warning from jackd, and ordinary scheduling).
        std::vector<std::string> args{"jackd", "-n", name, "-R", "-d", "dummy", "-r", "48000", "-p", p};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server's own messages (xruns of a loaded machine) go to a log in the test's TMPDIR.
        const char* tmp = std::getenv("TMPDIR");
        log = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + ".log";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (::posix_spawnp(&pid, "jackd", &files, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~DummyJack()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    bool started() const { return pid > 0; }
    bool running() const
    {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    }
    // The server log's last lines, for a failure's report: whether the device lost cycles to
    // xruns or dropped the client.
    std::string logTail(std::size_t lines) const
    {
        juce::StringArray all;
        all.addLines(juce::File(log).loadFileAsString());
        all.removeEmptyStrings();
        const int from = std::max(0, all.size() - static_cast<int>(lines));
        std::string out;
        for (int i = from; i < all.size(); ++i)
            out += "  " + all[i].toStdString() + "\n";
        return out;
    }

    std::string name;
    std::string log;
    pid_t pid = -1;
};

// Forwards the device's calls to the player and keeps, per block, where the
// file feed stood, the output peak, the frame count and the load meter's block
// count after the block: fixed storage, written by the device thread only, so
// the meter is compared with the device's own blocks and never with a count a
// loaded machine's message thread read a few blocks apart.
class Tap : public juce::AudioIODeviceCallback {
public:
    struct Block {
        std::int64_t feedPosition;
        float peak;
        std::int32_t frames;
        std::uint64_t measured;
    };

    Tap(juce::AudioProcessorPlayer& p, const block::StandaloneFeed& f, const LoadMeter& m)
        : player(p), feed(f), meter(m), blocks(400000)
    {
    }

    void audioDeviceIOCallbackWithContext(const float* const* in, int numIn, float* const* out, int numOut, int n,
                                          const juce::AudioIODeviceCallbackContext& context) override
    {
        const auto position = static_cast<std::int64_t>(feed.word.load(std::memory_order_acquire) & block::StandaloneFeed::kPositionMask);
        player.audioDeviceIOCallbackWithContext(in, numIn, out, numOut, n, context);
        float peak = 0.0f;
        for (int ch = 0; ch < numOut; ++ch)
            if (out[ch] != nullptr)
                for (int i = 0; i < n; ++i)
                    peak = std::max(peak, std::fabs(out[ch][i]));
        const std::size_t at = count.load(std::memory_order_relaxed);
        if (at < blocks.size()) {
            blocks[at] = {position, peak, n, meter.blocksMeasured()};
            count.store(at + 1, std::memory_order_release);
        }
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override { player.audioDeviceAboutToStart(device); }
    void audioDeviceStopped() override { player.audioDeviceStopped(); }

    juce::AudioProcessorPlayer& player;
    const block::StandaloneFeed& feed;
    const LoadMeter& meter;
    std::vector<Block> blocks;
    std::atomic<std::size_t> count{0};
};

class StandaloneRun : public kv6::test::ProcessorFixture {
protected:
    void runFor(int period)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        DummyJack jack(period);
        ASSERT_TRUE(jack.started()) << "jackd could not be started";

        // The server is up once the JACK type lists its system ports.
        juce::AudioDeviceManager devices;
        juce::AudioIODeviceType* jackType = nullptr;
        for (juce::AudioIODeviceType* t : devices.getAvailableDeviceTypes())
            if (t->getTypeName() == "JACK")
                jackType = t;
        ASSERT_NE(jackType, nullptr) << "JUCE was built without JACK";
        const bool listed = state::test::pumpUntil([&] {
            if (!jack.running())
                return true;
            jackType->scanForDevices();
            return jackType->getDeviceNames(false).size() > 0;
        }, 10000);
        if (!jack.running() || !listed)
            GTEST_SKIP() << "jackd -d dummy did not come up in this sandbox (server " << jack.name << ")";

        devices.setCurrentAudioDeviceType("JACK", false);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = jackType->getDeviceNames(false)[0];
        setup.inputDeviceName = jackType->getDeviceNames(true)[0];
        setup.sampleRate = kRate;
        setup.bufferSize = period;
        const juce::String error = devices.initialise(2, 2, nullptr, false, {}, &setup);
        ASSERT_TRUE(error.isEmpty()) << error;
        juce::AudioIODevice* device = devices.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getTypeName(), "JACK");
        ASSERT_EQ(device->getCurrentSampleRate(), kRate);
        ASSERT_EQ(device->getCurrentBufferSizeSamples(), period);

        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        juce::AudioProcessorPlayer player;
        block::StandaloneFeed& feed = Access::blockState(*p).feed;
        Tap tap(player, feed, Access::blockState(*p).loadMeter);
        player.setProcessor(p.get());
        devices.addAudioCallback(&tap);

        const std::string kit = drumrig::writeKit(kv6::test::makeTempDir("run"));
        for (int lane = 0; lane < 6; ++lane)
            clickkit::loadIntoLane(*p, lane, kit);
        const int latency = p->getLatencySamples();

        // A hit every half second, kick and snare in turn, at three velocities.
        std::vector<drumrig::Hit> hits;
        for (int k = 1; k < 2 * kTrackSeconds - 2; ++k)
            hits.push_back({static_cast<std::int64_t>(k) * 24000 + 7 * (k % 5), k % 2 == 1, k % 3 == 0 ? 0.4f : k % 3 == 1 ? 1.0f : 0.7f});
        const std::vector<float> track = drumrig::makeTrack(hits, static_cast<std::size_t>(kRate) * kTrackSeconds);
        juce::AudioBuffer<float> file(2, static_cast<int>(track.size()));
        for (int ch = 0; ch < 2; ++ch)
            file.copyFrom(ch, 0, track.data(), static_cast<int>(track.size()));

        ASSERT_TRUE(state::test::pumpUntil([&] { return tap.count.load() > 0; }, 10000))
            << "the device called no block\n" << jack.logTail(20);
        const std::size_t before = tap.count.load();
        feed.file.store(&file);
        feed.word.store(block::StandaloneFeed::pack(0, true, 1));
        const double start = juce::Time::getMillisecondCounterHiRes();
        std::vector<double> loads;
        while (juce::Time::getMillisecondCounterHiRes() - start < kRunSeconds * 1000.0) {
            state::test::pumpFor(100);
            loads.push_back(Access::blockState(*p).loadMeter.lastLoad() / 100.0);
        }
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const std::size_t after = tap.count.load();
        const int xruns = device->getXRunCount();
        devices.removeAudioCallback(&tap);
        player.setProcessor(nullptr);
        feed.file.store(nullptr);
        ASSERT_GT(after, before) << "no block came while the file played\n" << jack.logTail(20);
        const double measured = static_cast<double>(tap.blocks[after - 1].measured - tap.blocks[before - 1].measured);
        EXPECT_TRUE(jack.running()) << jack.logTail(20);

        // Blocks kept coming at the device's pace.
        const double expected = seconds * kRate / period;
        const auto counted = static_cast<double>(after - before);
        // Never more blocks than the time allows. A loaded machine (a CI runner with every
        // other test beside this one) loses cycles to xruns, a tenth or more; a stalled
        // device loses them all, so at least half must come.
        EXPECT_LE(counted, expected * 1.02 + 20) << "blocks in " << seconds << " s, " << xruns << " xruns";
        EXPECT_GE(counted, expected * 0.5) << "blocks in " << seconds << " s, " << xruns << " xruns\n" << jack.logTail(20);
        EXPECT_NEAR(measured, counted, 4.0) << "the processor's load meter saw every block";

        // The load meter reads a share of the block, above 0 and below 1.
        ASSERT_FALSE(loads.empty());
        double sum = 0.0, worst = 0.0;
        for (const double l : loads) {
            sum += l;
            worst = std::max(worst, l);
            EXPECT_GE(l, 0.0);
        }
        EXPECT_GT(sum / static_cast<double>(loads.size()), 0.0);
        EXPECT_LT(sum / static_cast<double>(loads.size()), 1.0);
        RecordProperty("meanLoad", std::to_string(sum / static_cast<double>(loads.size())));
        RecordProperty("worstLoad", std::to_string(worst));

        // The output carries the kit at every hit the feed played through, and
        // nothing loud far from the hits.
        const std::int64_t fedUpTo = tap.blocks[after - 1].feedPosition;
        int heard = 0, due = 0, loudAway = 0;
        std::size_t next = 0;
        for (std::size_t b = before; b < after; ++b) {
            const Tap::Block& blk = tap.blocks[b];
            const std::int64_t from = blk.feedPosition - latency, to = from + blk.frames;  // input frames this output holds
            bool nearHit = false;
            for (const drumrig::Hit& h : hits)
                nearHit = nearHit || (h.frame + drumrig::kSampleFrames + 2 * period > from && h.frame - 2 * period < to);
            if (!nearHit && blk.peak > 0.05f)
                ++loudAway;
        }
        for (const drumrig::Hit& h : hits) {
            if (h.frame + latency + drumrig::kSampleFrames >= fedUpTo)
                break;
            ++due;
            float peak = 0.0f;
            for (std::size_t b = std::max(before, next); b < after; ++b) {
                const Tap::Block& blk = tap.blocks[b];
                const std::int64_t from = blk.feedPosition - latency;
                if (from + blk.frames <= h.frame)
                    continue;
                if (from >= h.frame + drumrig::kSampleFrames / 2)
                    break;
                peak = std::max(peak, blk.peak);
                next = b;
            }
            heard += peak > 0.05f ? 1 : 0;
        }
        // About 120 hits are fed when every cycle comes, over 60 when half of them do.
        EXPECT_GT(due, 55);
        EXPECT_EQ(heard, due) << "hits heard in the output";
        EXPECT_EQ(loudAway, 0) << "loud blocks away from every hit";
        std::printf("period %d: %.0f blocks in %.2f s (expected %.0f, %d xruns), load mean %.4f worst %.4f, %d/%d hits heard\n",
                    period, counted, seconds, expected, xruns, sum / static_cast<double>(loads.size()), worst, heard, due);
    }
};

TEST_F(StandaloneRun, SixtySecondsAt256Frames) { runFor(256); }

TEST_F(StandaloneRun, SixtySecondsAt64Frames) { runFor(64); }

}  // namespace
}  // namespace kv6
