// The live run's own tool (live-jack.sh): a snare take played into the standalone
// application's JACK input in LIVE mode while its output is recorded, then read back.
//
//   kv6-live-take make DIR     the snare kit (DIR/kit), the take (DIR/take.f32: mono float,
//                              48 kHz, its strokes' onsets in DIR/hits.txt), and the
//                              standalone's settings in $XDG_CONFIG_HOME: LIVE mode with the
//                              kit on the snare lane, JACK with its input unmuted; the latency
//                              LIVE reports at 48 kHz and 128 frames in DIR/latency.txt
//   kv6-live-take play DIR     two JACK clients: one plays the take into "Kolvaren 6:in_1"
//                              and in_2, one records "Kolvaren 6:out_1" over the same frames
//                              (the same JACK cycles, so frame i of DIR/recorded.f32 is the
//                              output at the time take frame i went in); first a single stroke
//                              again and again until it comes back replaced (the kit loaded)
//   kv6-live-take check DIR [LATENCY]
//                              each stroke's replacement: its first sounding frames are the
//                              sample's own first frames (no step into the sound), its attack
//                              lies the reported latency (LATENCY, the application's own, or
//                              DIR/latency.txt) within 0.5 ms after the input's
#include "processor/block/LaneDrums.h"
#include "StandaloneSettings.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv6;

constexpr int kLane = 1;  // snare
constexpr double kRate = lanedrums::kRate;
constexpr int kPeriod = 128;

// Strokes 500 ms apart (the kit's snare lasts 0.3 s, so each replacement ends
// before the next), soft to hard, the first after 0.5 s.
std::vector<lanedrums::Hit> takeHits()
{
    std::vector<lanedrums::Hit> hits;
    const float gains[] = {0.9f, 0.5f, 1.0f, 0.3f, 0.7f, 0.95f, 0.6f, 0.8f, 0.4f, 1.0f};
    for (int i = 0; i < 10; ++i)
        hits.push_back({24000 + i * 24000 + (i % 4) * 29, gains[i]});
    return hits;
}

bool writeFloats(const std::string& path, const std::vector<float>& v)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return static_cast<bool>(f);
}

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<float> v(f ? static_cast<std::size_t>(f.tellg()) / sizeof(float) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

// --- make -------------------------------------------------------------------------------------

int make(const std::string& dir)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::File(dir + "/kit").createDirectory();
    const std::string kit = lanedrums::writeLaneKit(kLane, dir + "/kit", "Live Snare");
    if (kit.empty()) {
        std::fprintf(stderr, "kv6-live-take: the kit writer wrote no kit into %s/kit\n", dir.c_str());
        return 1;
    }
    const std::vector<lanedrums::Hit> hits = takeHits();
    // Another take of the drum than the kit's, as a close mic played against a kit is.
    if (!writeFloats(dir + "/take.f32", lanedrums::track(kLane, hits, static_cast<std::size_t>(5.5 * kRate), 7)))
        return 1;
    std::ofstream onsets(dir + "/hits.txt");
    for (const lanedrums::Hit& h : hits)
        onsets << h.onset() << "\n";

    // What the standalone restores at its start: LIVE, the kit on the snare lane.
    hostplay::HostPlayer host(kRate, kPeriod, juce::AudioProcessor::wrapperType_Standalone);
    host.setParameter("input.mode", 0.0f);
    host.prepare();
    const std::string error = host.loadKit(kLane, kit);
    if (!error.empty()) {
        std::fprintf(stderr, "kv6-live-take: the kit did not load: %s\n", error.c_str());
        return 1;
    }
    juce::MemoryBlock state;
    host.processor().getStateInformation(state);
    std::ofstream(dir + "/latency.txt") << host.latency() << "\n";

    const juce::PropertiesFile::Options where = app::standaloneSettingsOptions();
    app::prepareStandaloneSettingsFolder(where);
    juce::PropertiesFile settings(where);
    settings.setValue("filterState", state.toBase64Encoding());
    settings.setValue("shouldMuteInput", false);
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", "JACK");
    setup.setAttribute("audioOutputDeviceName", "system");
    setup.setAttribute("audioInputDeviceName", "system");
    setup.setAttribute("audioDeviceRate", kRate);
    setup.setAttribute("audioDeviceBufferSize", kPeriod);
    setup.setAttribute("audioDeviceInChans", "11");
    setup.setAttribute("audioDeviceOutChans", "11");
    settings.setValue("audioSetup", &setup);
    if (!settings.saveIfNeeded()) {
        std::fprintf(stderr, "kv6-live-take: could not write %s\n", settings.getFile().getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("kit %s, %zu strokes, LIVE latency %d samples, settings %s\n", kit.c_str(), hits.size(), host.latency(),
                settings.getFile().getFullPathName().toRawUTF8());
    return 0;
}

// --- play -------------------------------------------------------------------------------------

// One run over the JACK graph: the player writes `input` from frame time `start` on,
// the recorder keeps the application's output over the same frames.
struct Run {
    std::vector<float> input;
    std::vector<float> output;
    std::vector<std::uint8_t> got;  // 1 where the recorder saw the frame
    std::atomic<std::int64_t> start{-1};
    std::atomic<std::int64_t> recorded{0};
    std::atomic<int> xruns{0};
    // Where each xrun came, in frames of the run (the frame time then, less `start`).
    std::array<std::atomic<std::int64_t>, 256> xrunAt{};
};

struct Clients {
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<Run*> run{nullptr};
};

int playProcess(jack_nframes_t n, void* arg)
{
    auto& c = *static_cast<Clients*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(c.out, n));
    const Run* run = c.run.load(std::memory_order_acquire);
    const std::int64_t t = jack_last_frame_time(c.player);
    for (jack_nframes_t i = 0; i < n; ++i) {
        float v = 0.0f;
        if (run != nullptr) {
            const std::int64_t s = run->start.load(std::memory_order_acquire);
            const std::int64_t k = t + static_cast<std::int64_t>(i) - s;
            if (s >= 0 && k >= 0 && k < static_cast<std::int64_t>(run->input.size()))
                v = run->input[static_cast<std::size_t>(k)];
        }
        out[i] = v;
    }
    return 0;
}

int recordProcess(jack_nframes_t n, void* arg)
{
    auto& c = *static_cast<Clients*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c.in, n));
    Run* run = c.run.load(std::memory_order_acquire);
    if (run == nullptr)
        return 0;
    const std::int64_t s = run->start.load(std::memory_order_acquire);
    if (s < 0)
        return 0;
    const std::int64_t t = jack_last_frame_time(c.recorder);
    std::int64_t seen = 0;
    for (jack_nframes_t i = 0; i < n; ++i) {
        const std::int64_t k = t + static_cast<std::int64_t>(i) - s;
        if (k >= 0 && k < static_cast<std::int64_t>(run->output.size())) {
            run->output[static_cast<std::size_t>(k)] = in[i];
            run->got[static_cast<std::size_t>(k)] = 1;
            seen = k + 1;
        }
    }
    if (seen > 0)
        run->recorded.store(seen, std::memory_order_release);
    return 0;
}

int countXrun(void* arg)
{
    auto& c = *static_cast<Clients*>(arg);
    if (Run* run = c.run.load(std::memory_order_acquire); run != nullptr) {
        const int k = run->xruns.fetch_add(1);
        const std::int64_t s = run->start.load(std::memory_order_acquire);
        if (k < static_cast<int>(run->xrunAt.size()))
            run->xrunAt[static_cast<std::size_t>(k)].store(static_cast<std::int64_t>(jack_frame_time(c.recorder)) - s);
    }
    return 0;
}

// Plays `input` once, from a frame time a little ahead, and waits until the
// recorder has the same frames; false when it never does.
bool playOnce(Clients& c, Run& run)
{
    run.output.assign(run.input.size(), 0.0f);
    run.got.assign(run.input.size(), 0);
    run.recorded.store(0);
    c.run.store(&run, std::memory_order_release);
    run.start.store(static_cast<std::int64_t>(jack_frame_time(c.player)) + static_cast<std::int64_t>(0.1 * kRate),
                    std::memory_order_release);
    const auto seconds = static_cast<double>(run.input.size()) / kRate;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 10.0);
    while (run.recorded.load(std::memory_order_acquire) < static_cast<std::int64_t>(run.output.size())) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.run.store(nullptr, std::memory_order_release);
    // Both callbacks may still hold the run for the cycle under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return run.recorded.load() >= static_cast<std::int64_t>(run.output.size());
}

float peakOf(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

int play(const std::string& dir)
{
    Clients c;
    jack_status_t status{};
    c.player = jack_client_open("kv6-take-play", JackNoStartServer, &status);
    c.recorder = jack_client_open("kv6-take-rec", JackNoStartServer, &status);
    if (c.player == nullptr || c.recorder == nullptr) {
        std::fprintf(stderr, "kv6-live-take: no JACK server answered (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    c.out = jack_port_register(c.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    c.in = jack_port_register(c.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(c.player, playProcess, &c);
    jack_set_process_callback(c.recorder, recordProcess, &c);
    jack_set_xrun_callback(c.recorder, countXrun, &c);
    if (jack_activate(c.player) != 0 || jack_activate(c.recorder) != 0) {
        std::fprintf(stderr, "kv6-live-take: the JACK clients did not start\n");
        return 1;
    }
    const bool linked = jack_connect(c.player, "kv6-take-play:out", "Kolvaren 6:in_1") == 0 &&
                        jack_connect(c.player, "kv6-take-play:out", "Kolvaren 6:in_2") == 0 &&
                        jack_connect(c.recorder, "Kolvaren 6:out_1", "kv6-take-rec:in") == 0;
    if (!linked) {
        std::fprintf(stderr, "kv6-live-take: could not connect to the application's ports \"Kolvaren 6:in_1\", in_2, out_1\n");
        return 1;
    }
    const std::vector<float> take = readFloats(dir + "/take.f32");
    if (take.empty()) {
        std::fprintf(stderr, "kv6-live-take: no take in %s\n", dir.c_str());
        return 1;
    }
    // Until the kit the settings name has loaded, a stroke comes back silent.
    Run ping;
    ping.input.assign(take.begin(), take.begin() + static_cast<std::ptrdiff_t>(0.9 * kRate));
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i)
        ready = playOnce(c, ping) && peakOf(ping.output) > 0.05f;
    if (!ready) {
        std::fprintf(stderr, "kv6-live-take: a stroke played into the application never came back replaced (60 tries)\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Run run;
    run.input = take;
    const bool whole = playOnce(c, run);
    std::int64_t missing = 0;
    for (const std::uint8_t g : run.got)
        missing += g == 0 ? 1 : 0;
    jack_deactivate(c.player);
    jack_deactivate(c.recorder);
    jack_client_close(c.player);
    jack_client_close(c.recorder);
    writeFloats(dir + "/recorded.f32", run.output);
    std::ofstream(dir + "/xruns.txt") << run.xruns.load() << " " << missing << "\n";
    // The frames an xrun or a missed cycle may have spoilt: the check reads no stroke there.
    std::ofstream spoilt(dir + "/spoilt.txt");
    for (int i = 0; i < std::min(run.xruns.load(), static_cast<int>(run.xrunAt.size())); ++i)
        spoilt << run.xrunAt[static_cast<std::size_t>(i)].load() << "\n";
    for (std::size_t i = 0; i < run.got.size(); ++i)
        if (run.got[i] == 0 && (i == 0 || run.got[i - 1] != 0))
            spoilt << i << "\n";
    std::printf("played %.1f s: %d xruns, %lld frames not recorded\n", static_cast<double>(take.size()) / kRate, run.xruns.load(),
                static_cast<long long>(missing));
    return whole ? 0 : 1;
}

// --- check ------------------------------------------------------------------------------------

// The first frame from `from` at `fraction` of `peak` or more; -1 when none before `to`.
std::int64_t firstAt(const std::vector<float>& v, std::int64_t from, std::int64_t to, float level)
{
    for (std::int64_t i = std::max<std::int64_t>(0, from); i < std::min<std::int64_t>(to, static_cast<std::int64_t>(v.size())); ++i)
        if (std::fabs(v[static_cast<std::size_t>(i)]) >= level)
            return i;
    return -1;
}

int check(const std::string& dir, int reported)
{
    const std::vector<float> take = readFloats(dir + "/take.f32");
    const std::vector<float> out = readFloats(dir + "/recorded.f32");
    int latency = 0;
    std::ifstream(dir + "/latency.txt") >> latency;
    if (reported > 0)
        latency = reported;
    std::vector<std::int64_t> onsets;
    std::ifstream hitsFile(dir + "/hits.txt");
    for (std::int64_t o; hitsFile >> o;)
        onsets.push_back(o);
    if (out.size() != take.size() || onsets.empty() || latency <= 0) {
        std::fprintf(stderr, "kv6-live-take: nothing to check in %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::int64_t> spoilt;
    std::ifstream spoiltFile(dir + "/spoilt.txt");
    for (std::int64_t f; spoiltFile >> f;)
        spoilt.push_back(f);
    const std::vector<float>& drum = lanedrums::cachedDrum(kLane);
    const float drumPeak = peakOf(drum);
    const std::int64_t own = firstAt(drum, 0, static_cast<std::int64_t>(drum.size()), 1e-6f);
    const auto ms = [](double frames) { return 1000.0 * frames / kRate; };
    int stepFaults = 0, lateFaults = 0, missing = 0, unread = 0;
    double worstLate = 0.0;
    for (const std::int64_t onset : onsets) {
        const auto o = static_cast<std::size_t>(onset);
        const float inPeak = peakOf(take, o, o + 4800);
        const std::int64_t inAttack = firstAt(take, onset - 96, onset + 4800, 0.1f * inPeak);
        // The replacement: from 5 ms before where it belongs to 30 ms after.
        const std::int64_t from = onset + latency - 240;
        // An xrun reported within a few periods of it (its frame time is only
        // known to about a period) may have spoilt what was recorded there.
        const bool spoiltHere = std::any_of(spoilt.begin(), spoilt.end(), [&](std::int64_t f) {
            return f >= onset - 4 * kPeriod && f <= from + 1680 + 4 * kPeriod;
        });
        if (spoiltHere) {
            ++unread;
            std::printf("stroke at %.3f s: not read, an xrun came near it\n", static_cast<double>(onset) / kRate);
            continue;
        }
        const float outPeak = peakOf(out, static_cast<std::size_t>(from), static_cast<std::size_t>(from + 1680));
        if (outPeak < 0.02f) {
            ++missing;
            std::printf("stroke at %.3f s: no replacement\n", static_cast<double>(onset) / kRate);
            continue;
        }
        const std::int64_t outAttack = firstAt(out, from, from + 1680, 0.1f * outPeak);
        const std::int64_t first = firstAt(out, from, from + 1680, 1e-6f);
        // The sample's own first frames at the replacement's gain: a voice that
        // jumped into its sound would start far from them.
        const float gain = outPeak / drumPeak;
        float step = 0.0f;
        for (std::int64_t i = 0; i < 4; ++i)
            step = std::max(step, std::fabs(out[static_cast<std::size_t>(first + i)] - gain * drum[static_cast<std::size_t>(own + i)]));
        const double late = ms(static_cast<double>(outAttack - inAttack - latency));
        const bool stepOk = step <= 0.1f * outPeak;
        const bool timeOk = late >= -0.5 && late <= 0.5;
        stepFaults += stepOk ? 0 : 1;
        lateFaults += timeOk ? 0 : 1;
        worstLate = std::fabs(late) > std::fabs(worstLate) ? late : worstLate;
        std::printf("stroke at %.3f s: first frame %+.3f of the sample's (%.2f of the peak), attack %+.2f ms after the latency%s\n",
                    static_cast<double>(onset) / kRate, static_cast<double>(out[static_cast<std::size_t>(first)]),
                    static_cast<double>(step / outPeak), late, stepOk && timeOk ? "" : "  <-- fault");
    }
    const std::size_t read = onsets.size() - static_cast<std::size_t>(unread);
    std::printf("RESULT strokes %zu read %zu replaced %zu steps %d late %d worst %+.2f ms latency %d\n", onsets.size(), read,
                read - static_cast<std::size_t>(missing), stepFaults, lateFaults, worstLate, latency);
    return missing == 0 && stepFaults == 0 && lateFaults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string dir = argc > 2 ? argv[2] : "";
    if (dir.empty() || (command != "make" && command != "play" && command != "check")) {
        std::fprintf(stderr, "usage: kv6-live-take make|play|check DIR [LATENCY]\n");
        return 2;
    }
    if (command == "make")
        return make(dir);
    if (command == "play")
        return play(dir);
    return check(dir, argc > 3 ? std::atoi(argv[3]) : 0);
}
