/*
 * Loads sampled drum kits and renders test tracks from them together with the exact onset of each
 * stroke. loadKit() turns a kit description into instruments with velocity layers,
 * slowTomOpenings() may then alter the loaded kit, and renderTrack() plays a pattern made from a
 * seed on it. Rendering first builds a separate direct signal per lane, then mixes the others into
 * each mic as bleed, and last sets the mic levels. Seeded generators drive the random choices, so
 * the number and order of draws are part of the result. Instruments are addressed by their
 * position in a kit's lane list, which ties the kit tables to the pattern.
 */
#include "DrumCorpus.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace kv6::quality {
namespace {

// The values index the per-lane arrays of kits, tracks and truth, and checkKits() lists its
// instruments in this order, so renumbering means changing that table too.
enum Lane { Kick = 0, Snare = 1, Hat = 2, Toms = 3, Ride = 4, Crash = 5 };

// The first sample reaching 2 % (-34 dB) of the peak: the recordings start
// with a few milliseconds of room before the stick lands.
std::int32_t onsetOf(const std::vector<float>& s, float& peak)
{
    // The peak must be known before the threshold can be applied, hence two passes. It is also
    // handed back, as slowTomOpenings() scales its rise by it.
    peak = 0.0f;
    for (const float v : s)
        peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) >= 0.02f * peak)
            return static_cast<std::int32_t>(i);
    // Reached by an empty sample. A silent one has a threshold of 0 and already returns index 0
    // from the loop.
    return 0;
}

// Reads a whole file into one channel and reports its rate. Returns false for a file that no
// registered format can open or that has no samples; `out` and `rate` are then untouched.
bool readMono(const juce::File& file, std::vector<float>& out, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r(formats.createReaderFor(file));
    if (r == nullptr || r->lengthInSamples <= 0)
        return false;
    const int n = static_cast<int>(r->lengthInSamples);
    const int channels = std::max(1, static_cast<int>(r->numChannels));
    juce::AudioBuffer<float> b(channels, n);
    r->read(&b, 0, n, 0, true, true);
    out.assign(static_cast<std::size_t>(n), 0.0f);
    // Averaged rather than summed, so two channels both at 0.8 stay at 0.8 and do not exceed full
    // scale.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            out[static_cast<std::size_t>(i)] += b.getSample(c, i) / static_cast<float>(channels);
    rate = r->sampleRate;
    return true;
}

// Looks at direct children only and takes the first with that tag. An absent tag gives an empty
// string, which loadKit() uses to spot a missing gain.
std::string childText(const juce::XmlElement& e, const char* tag)
{
    for (auto* c : e.getChildIterator())
        if (c->getTagName() == tag)
            return c->getAllSubText().trim().toStdString();
    return {};
}

}  // namespace

// The names must equal the text in each kit's drumkit.xml exactly, or loadKit() fails. Their order
// matters as well, since the pattern picks by index: snare 1 is the rimshot, hats are closed,
// open, pedal, semi-open, toms are mid, high, low, and ride 1 is the bell.
std::vector<KitSpec> corpusKits()
{
    KitSpec a;
    a.label = "A";
    a.folder = "ForzeeStereo";
    a.instruments[Kick] = {"Kick (Tama Superstar 22\")"};
    a.instruments[Snare] = {"Snare (Pearl Free Floating Maple 14x3.5)", "Snare Rimshot (Pearl Free Floating Maple 14x3.5)"};
    a.instruments[Hat] = {"Hi-Hat Closed (Paiste Alpha Metal edge 14\")", "Hi-Hat Open (Paiste Alpha Metal edge 14\")",
                          "Hi-Hat Pedal (Paiste Alpha Metal edge 14\")", "Hi-Hat Semiopen (Paiste Alpha Metal edge 14\")"};
    a.instruments[Toms] = {"Tom Mid (Tama Superstar 13\")", "Tom High (Tama Superstar 12\")", "Tom Low (Tama Superstar 16\")"};
    a.instruments[Ride] = {"Ride (Custom, Zagrebin 22\")", "Ride Bell (Custom, Zagrebin 22\")"};
    a.instruments[Crash] = {"Crash (Paiste Rude Thin 18\")", "Splash (Paiste Rude 10\")"};

    KitSpec b;
    b.label = "B";
    b.folder = "The Black Pearl 1.0";
    b.instruments[Kick] = {"Pearl Kick"};
    b.instruments[Snare] = {"Pearl Snare", "Pearl Snare Rimshot"};
    b.instruments[Hat] = {"Sabian Hat Closed", "Sabian Hat Open", "Sabian Hat Pedal", "Sabian Hat Semi-Open"};
    b.instruments[Toms] = {"Pearl Tom 2", "Pearl Tom 1", "Pearl Tom Floor"};
    b.instruments[Ride] = {"Paiste Ride", "Paiste Bell"};
    b.instruments[Crash] = {"Sabian Crash", "Zildjian Splash"};
    return {a, b};
}

// Lists may be shorter than the indices the pattern uses; renderTrack() then takes the last entry.
// Hat index 3 therefore plays "Pedal HH" on both of these kits.
std::vector<KitSpec> tuningKits()
{
    KitSpec c;
    c.label = "T1";
    c.folder = "Millo_MultiLayered2";
    c.instruments[Kick] = {"Kick"};
    c.instruments[Snare] = {"Snare Rock", "Snare Jazz"};
    c.instruments[Hat] = {"Closed HH", "Open HH", "Pedal HH"};
    c.instruments[Toms] = {"Tom Mid", "Tom Hi", "Tom Low"};
    c.instruments[Ride] = {"Ride Rock", "Ride Jazz"};
    c.instruments[Crash] = {"Crash", "Crash Jazz"};

    KitSpec d;
    d.label = "T2";
    d.folder = "ColomboAcousticDrumkit";
    d.instruments[Kick] = {"BassDrum"};
    d.instruments[Snare] = {"Snare1", "Snare Rock"};
    d.instruments[Hat] = {"Closed HH", "Open HH", "Pedal HH"};
    d.instruments[Toms] = {"Tom Mid", "Tom Hi", "Tom Low"};
    d.instruments[Ride] = {"ride-crash20inch", "ride-cup"};
    d.instruments[Crash] = {"crash16inch", "crash20inch--2"};
    return {c, d};
}

// corpusInstalled() does not look for these kits, so a missing one shows up as an error from
// loadKit().
std::vector<KitSpec> checkKits()
{
    // Per lane: kick, snare, hat, toms, ride, crash.
    return {KitSpec{"O1", "BJA_Pacific",
                    {{{"BassDrum"}, {"Snare", "Snare Dry"}, {"Hi Hat Closed", "Hi Hat Opened", "Hi Hat Free"}, {"Tom", "Floor Tom"},
                      {"Ride", "Ride Bell"}, {"Crash Left", "Crash Right"}}}},
            // O2's second snare is a buzz roll: its back beats (kRimshot) open
            // about 20 dB under the rock snare's at the same velocity on the
            // snare mic, at the lane's ghost-stroke level, not a rimshot's.
            KitSpec{"O2", "Millo_MultiLayered3",
                    {{{"Kick"}, {"Snare Rock", "Snare Roll"}, {"Closed HH", "Open HH", "Pedal HH"}, {"Tom Mid", "Tom Hi", "Tom Low"},
                      {"Ride Jazz"}, {"Crash"}}}}};
}

// Tests that each kit's drumkit.xml exists, without opening it or its samples, so loadKit() can
// still report an error after this returns true.
bool corpusInstalled()
{
    std::vector<KitSpec> all = corpusKits();
    for (const KitSpec& k : tuningKits())
        all.push_back(k);
    for (const KitSpec& k : all)
        if (!juce::File(kDrumkitRoot).getChildFile(k.folder).getChildFile("drumkit.xml").existsAsFile())
            return false;
    return true;
}

// Failure is reported through kit.error, with the kit filled up to that point, so callers need to
// check the error before using it. Instruments are added in the order of the spec, which makes
// their position in a lane the index that events refer to.
LoadedKit loadKit(const KitSpec& spec)
{
    LoadedKit kit;
    kit.label = spec.label;
    kit.folder = spec.folder;
    const juce::File dir = juce::File(kDrumkitRoot).getChildFile(spec.folder);
    const std::unique_ptr<juce::XmlElement> xml = juce::XmlDocument::parse(dir.getChildFile("drumkit.xml"));
    if (xml == nullptr) {
        kit.error = "cannot read " + dir.getChildFile("drumkit.xml").getFullPathName().toStdString();
        return kit;
    }
    // instrument name -> element
    std::vector<const juce::XmlElement*> instruments;
    // A std::function, because the lambda has to call itself. It searches at any depth but does
    // not descend into an instrument once found.
    std::function<void(const juce::XmlElement&)> collect = [&](const juce::XmlElement& e) {
        for (auto* c : e.getChildIterator()) {
            if (c->getTagName() == "instrument")
                instruments.push_back(c);
            else
                collect(*c);
        }
    };
    collect(*xml);
    for (int lane = 0; lane < kLanes; ++lane) {
        for (const std::string& name : spec.instruments[static_cast<std::size_t>(lane)]) {
            const juce::XmlElement* found = nullptr;
            // There is no break, so the last of several instruments with the same name is used.
            for (const juce::XmlElement* e : instruments)
                if (childText(*e, "name") == name)
                    found = e;
            if (found == nullptr) {
                kit.error = "no instrument \"" + name + "\" in " + spec.folder;
                return kit;
            }
            Instrument inst;
            inst.name = name;
            inst.lane = lane;
            // Descends through any element that is not a layer, so layers are found directly under
            // the instrument or nested in a group.
            std::function<void(const juce::XmlElement&)> layers = [&](const juce::XmlElement& e) {
                for (auto* c : e.getChildIterator()) {
                    if (c->getTagName() != "layer") {
                        layers(*c);
                        continue;
                    }
                    Layer l;
                    l.min = std::stof(childText(*c, "min"));
                    l.max = std::stof(childText(*c, "max"));
                    const std::string g = childText(*c, "gain");
                    l.gain = g.empty() ? 1.0f : std::stof(g);
                    double rate = 0.0;
                    const juce::File f = dir.getChildFile(childText(*c, "filename"));
                    // The return leaves only the current level of the recursion; the outer levels
                    // carry on, and the error is acted on after layers() has finished.
                    if (!readMono(f, l.samples, rate)) {
                        kit.error = "cannot read " + f.getFullPathName().toStdString();
                        return;
                    }
                    // The first sample sets the kit's rate and the others must agree with it,
                    // since rendering adds samples without resampling.
                    if (kit.rate == 0)
                        kit.rate = static_cast<std::uint32_t>(rate);
                    else if (kit.rate != static_cast<std::uint32_t>(rate))
                        kit.error = "mixed sample rates in " + spec.folder;
                    l.onset = onsetOf(l.samples, l.peak);
                    inst.layers.push_back(std::move(l));
                }
            };
            layers(*found);
            if (!kit.error.empty())
                return kit;
            if (inst.layers.empty()) {
                kit.error = "instrument \"" + name + "\" has no layers";
                return kit;
            }
            // layerFor() depends on this order: it takes the first layer that fits and treats the
            // front and back as the softest and loudest ends.
            std::sort(inst.layers.begin(), inst.layers.end(), [](const Layer& x, const Layer& y) { return x.min < y.min; });
            kit.lanes[static_cast<std::size_t>(lane)].push_back(std::move(inst));
        }
    }
    return kit;
}

namespace {

// A planned stroke. The time is where its sample starts, not the true onset: renderTrack() adds
// the layer's own lead-in for that.
struct Event {
    int lane = 0;
    int instrument = 0;
    double time = 0.0;  // seconds
    float velocity = 1.0f;
    std::uint32_t flags = 0;
};

// Composes the strokes of a track bar by bar from one generator. An added or removed draw shifts
// the ones after it and so changes the rest of the pattern for a given seed. make() appends to
// events_, so an object serves for one call.
class Pattern {
public:
    Pattern(std::uint32_t seed, double seconds) : rng_(seed), seconds_(seconds) {}

    std::vector<Event> make(double& tempo)
    {
        tempo = uniform(88.0, 172.0);
        const double beat = 60.0 / tempo;
        const double sixteenth = beat / 4.0;
        const double bar = beat * 4.0;
        // Whole bars only, with a second kept back: 30 s at 120 bpm has 2 s bars, and 29 / 2 gives
        // 14. A length too short for one bar yields no events.
        const int bars = static_cast<int>((seconds_ - 1.0) / bar);
        const double start = 0.25;
        bool rideSection = false;
        bool sixteenthHats = chance(0.5);
        for (int b = 0; b < bars; ++b) {
            const double t0 = start + b * bar;
            // The cymbal part is redrawn every eight bars. The first eight stay on the hats, as
            // rideSection starts out false.
            if (b % 8 == 0 && b > 0) {
                rideSection = chance(0.4);
                sixteenthHats = chance(0.5);
            }
            const bool fillBar = b % 4 == 3;
            // Crash on phrase starts, now and then a swell into it.
            if (b % 4 == 0 && (b > 0 || chance(0.5)))
                add(Crash, chance(0.8) ? 0 : 1, t0, vel(0.7, 1.0));
            if (b % 8 == 7 && chance(0.5)) {
                const int strokes = 6 + static_cast<int>(rng_() % 5);
                const double gap = uniform(0.05, 0.07);
                for (int s = 0; s < strokes; ++s) {
                    // Counted back from the next bar line. Eight strokes 0.06 s apart start 0.48 s
                    // before it and end 0.06 s before it, with velocity rising from 0.12 to about
                    // 0.56.
                    const double t = t0 + bar - (strokes - s) * gap;
                    add(chance(0.5) ? Crash : Ride, 0, t, static_cast<float>(0.12 + 0.5 * s / strokes), kSwell);
                }
            }
            for (int step = 0; step < 16; ++step) {
                const double t = t0 + step * sixteenth;
                // The last beat of every fourth bar belongs to the toms, so kick, snare and hats
                // all test this before playing.
                const bool inFill = fillBar && step >= 12;
                // Kick: 1 and 3, more now and then.
                if ((step == 0 || step == 8 || (step == 10 && chance(0.5)) || chance(0.08)) && !inFill)
                    add(Kick, 0, t, chance(0.15) ? vel(0.25, 0.5) : vel(0.6, 1.0));
                // Snare: the back beat, ghosts, flams, rimshots.
                if (step == 4 || step == 12) {
                    if (!inFill) {
                        const bool rim = chance(0.15);
                        const double main = t;
                        // The grace stroke comes 15 to 35 ms ahead of the main one and is an
                        // event, and so a truth hit, of its own.
                        if (chance(0.1))
                            add(Snare, 0, main - uniform(0.015, 0.035), vel(0.25, 0.5), kFlamGrace);
                        add(Snare, rim ? 1 : 0, main, vel(0.7, 1.0), rim ? kRimshot : 0u);
                    }
                } else if (!inFill && step % 2 == 1 && chance(0.25)) {
                    add(Snare, 0, t, vel(0.08, 0.25), kGhost);
                }
                // Hats or ride.
                if (!inFill) {
                    if (rideSection) {
                        if (step % 2 == 0) {
                            const bool bell = chance(0.15);
                            add(Ride, bell ? 1 : 0, t, step % 4 == 0 ? vel(0.6, 0.95) : vel(0.35, 0.7), bell ? kBell : 0u);
                        }
                        if (step == 4 || step == 12)
                            add(Hat, 2, t, vel(0.4, 0.8), kPedalHat);
                    } else if (sixteenthHats || step % 2 == 0) {
                        const bool accent = step % 4 == 0;
                        // One draw decides among three sounds. On even steps 7 % are open and 3 %
                        // use instrument 3; on odd steps the first test cannot pass, so the whole
                        // 10 % use instrument 3.
                        const double r = uniform(0.0, 1.0);
                        if (r < 0.07 && step % 2 == 0)
                            add(Hat, 1, t, vel(0.5, 0.9), kOpenHat);
                        else if (r < 0.10)
                            add(Hat, 3, t, vel(0.4, 0.8), kOpenHat);
                        else
                            add(Hat, 0, t, accent ? vel(0.55, 0.95) : vel(0.2, 0.6));
                    }
                }
                // Fill: toms from high to low, the snare between.
                if (inFill) {
                    const int k = step - 12;
                    // With toms stored as mid, high, low, the four steps select 1, 0, 0, 2: high,
                    // mid, mid, low.
                    const int tom = k == 0 ? 1 : (k == 3 ? 2 : 0);
                    add(Toms, tom, t, vel(0.5, 1.0), kFill);
                    if (chance(0.5))
                        add(Toms, tom, t + sixteenth / 2.0, vel(0.4, 0.9), kFill);
                }
            }
        }
        // Strokes are added drum by drum and jitter can swap close ones. The search for the next
        // hat stroke in renderTrack() needs them in time order.
        std::sort(events_.begin(), events_.end(), [](const Event& x, const Event& y) { return x.time < y.time; });
        return events_;
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    float vel(double lo, double hi) { return static_cast<float>(uniform(lo, hi)); }
    void add(int lane, int instrument, double t, float v, std::uint32_t flags = 0)
    {
        // A drummer's timing: a few milliseconds either way.
        const double jitter = uniform(-0.004, 0.004);
        // Strokes too near either end are dropped, which leaves the last one 0.8 s to sound. The
        // jitter is drawn before this test, so a dropped stroke still uses up its draw.
        if (t + jitter < 0.05 || t + jitter > seconds_ - 0.8)
            return;
        events_.push_back({lane, instrument, t + jitter, std::clamp(v, 0.02f, 1.0f), flags});
    }

    std::mt19937 rng_;
    double seconds_;
    std::vector<Event> events_;
};

// Where two layers share a bound, the lower one wins. A velocity outside all ranges gets the first
// layer if it lies below that layer's minimum, otherwise the last. The instrument must have a
// layer, which loadKit() ensures, and the result refers into it.
const Layer& layerFor(const Instrument& inst, float velocity)
{
    for (const Layer& l : inst.layers)
        if (velocity >= l.min && velocity <= l.max)
            return l;
    return velocity < inst.layers.front().min ? inst.layers.front() : inst.layers.back();
}

// A second-order low-pass (Q 0.7071), run twice: 24 dB per octave.
void lowPass(std::vector<float>& x, float cutoff, double rate)
{
    // Coefficients are divided by a0 in advance, and b0 serves for the third input term too
    // because the two are equal. The gain at 0 Hz is 1; at the cutoff each pass takes off about 3
    // dB, so the two together take off 6.
    const double w = 2.0 * M_PI * cutoff / rate, alpha = std::sin(w) / (2.0 * 0.7071), c = std::cos(w);
    const double a0 = 1.0 + alpha, b0 = (1.0 - c) / 2.0 / a0, b1 = (1.0 - c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass starts from silence; state left from the end of the first would leak into the
        // start of the second.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : x) {
            const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            // Must be saved before v is overwritten, as the filter works in place.
            x1 = v;
            y2 = y1;
            y1 = y;
            v = static_cast<float>(y);
        }
    }
}

// A tom's own ring made longer (see ringingTomsDbPerSecond): from 30 ms after
// its onset the sample falls that much slower, and swells and fades as two
// partials beating at beatHz would, the swell growing in over 100 ms.
float ringGain(std::size_t i, std::int32_t onset, double beatHz, float slowerDbPerSecond, double rate)
{
    const double t = (static_cast<double>(i) - onset) / rate - 0.03;
    if (t <= 0.0)
        return 1.0f;
    // The depth stops at 0.6, so the beating factor stays between 0.4 and 1.6 and does not flip
    // the sign. Full depth is reached 130 ms after the onset.
    const double depth = 0.6 * std::min(1.0, t / 0.1);
    // The decay part grows with time: at 20 dB per second slower, the sample is 10 times as loud
    // after one second as it would have been.
    return static_cast<float>(std::pow(10.0, slowerDbPerSecond * t / 20.0) * (1.0 + depth * std::sin(2.0 * M_PI * beatHz * t)));
}

double energyOf(const std::vector<float>& x)
{
    double e = 0.0;
    for (const float v : x)
        e += static_cast<double>(v) * v;
    return e;
}

// A blooming ride's swell (see bloomCymbalsMs): the stick 16 dB under the
// stroke, its level grown in over `span` samples from the onset.
float bloomGain(std::size_t i, std::int32_t onset, double span)
{
    // Runs from 0 at the onset to 1 at the end of the span. The squared sine starts and ends
    // without a kink: halfway the gain is 0.16 + 0.84 * 0.5 = 0.58. Samples before the onset are
    // held at the stick's level.
    const double t = (static_cast<double>(i) - onset) / span;
    if (t >= 1.0)
        return 1.0f;
    constexpr double kStick = 0.16;
    const double s = std::sin(0.5 * M_PI * std::max(0.0, t));
    return static_cast<float>(kStick + (1.0 - kStick) * s * s);
}

}  // namespace

// Puts a slow rise in front of each tom sample's onset. It changes the kit in place, so a second
// call adds a second rise; a length of zero or less does nothing.
void slowTomOpenings(LoadedKit& kit, float ms)
{
    if (!(ms > 0.0f))
        return;
    const auto n = static_cast<std::size_t>(std::max<long>(1, std::lround(ms * 0.001 * kit.rate)));
    for (Instrument& inst : kit.lanes[Toms])
        for (Layer& layer : inst.layers) {
            const auto onset = static_cast<std::size_t>(std::max(0, layer.onset));
            if (onset >= layer.samples.size())
                continue;
            // The rise takes the sign of the sample it leads into, so the two join without
            // crossing zero.
            const float sign = layer.samples[onset] < 0.0f ? -1.0f : 1.0f;
            std::vector<float> rise(n);
            // Grows exponentially from 2 % of the peak to just under 10 %: halfway it is 2 % times
            // the root of 5, about 4.5 %. As it begins at the threshold onsetOf() uses,
            // layer.onset stays valid and now marks the start of the rise.
            for (std::size_t j = 0; j < n; ++j)
                rise[j] = sign * layer.peak * 0.02f * std::pow(5.0f, static_cast<float>(j) / static_cast<float>(n));
            layer.samples.insert(layer.samples.begin() + static_cast<std::ptrdiff_t>(onset), rise.begin(), rise.end());
        }
}

// The kit must have loaded without error, since each lane needs at least one instrument to choose
// from. Truth is fixed while the direct sound is built; the later filtering, bleed and level
// changes do not move it.
Track renderTrack(const LoadedKit& kit, std::uint32_t seed, double seconds, const RenderOptions& options)
{
    Track track;
    track.seed = seed;
    track.rate = kit.rate;
    const auto frames = static_cast<std::size_t>(seconds * kit.rate);
    Pattern pattern(seed, seconds);
    const std::vector<Event> events = pattern.make(track.tempo);

    // The direct sound of each drum.
    std::array<std::vector<float>, kLanes> direct;
    for (auto& d : direct)
        d.assign(frames, 0.0f);
    for (std::size_t n = 0; n < events.size(); ++n) {
        const Event& e = events[n];
        const auto& instruments = kit.lanes[static_cast<std::size_t>(e.lane)];
        // The clamped index is also what the truth records, so it names the instrument that really
        // sounded.
        const int which = std::clamp(e.instrument, 0, static_cast<int>(instruments.size()) - 1);
        const Instrument& inst = instruments[static_cast<std::size_t>(which)];
        const Layer& layer = layerFor(inst, e.velocity);
        // Where the sample file begins. With a lead-in of 96 frames, a stroke at 1 s and 48000 Hz
        // starts at 48000 and has its true onset at 48096.
        const auto at = static_cast<std::size_t>(std::llround(e.time * kit.rate));
        const float g = e.velocity * layer.gain;
        std::vector<float>& d = direct[static_cast<std::size_t>(e.lane)];
        // Where the hat's next stroke chokes an open hat's ring, and how fast.
        std::size_t choke = frames, fade = 1;
        if (options.hatChokeMs > 0.0f && e.lane == Hat && (e.flags & kOpenHat) != 0) {
            // Any later hat stroke chokes the ring, a pedal one included. If there is none, choke
            // stays at the track's end and has no effect.
            for (std::size_t j = n + 1; j < events.size(); ++j)
                if (events[j].lane == Hat) {
                    choke = static_cast<std::size_t>(std::llround(events[j].time * kit.rate));
                    break;
                }
            // At least one sample, because the fade is divided by below.
            fade = std::max<std::size_t>(1, static_cast<std::size_t>(options.hatChokeMs * 0.001 * kit.rate));
        }
        // Each tom beats at its own rate: 2.5, 3 and 3.5 Hz.
        const bool rings = e.lane == Toms && options.ringingTomsDbPerSecond > 0.0f;
        const bool blooms = e.lane == Ride && options.bloomCymbalsMs > 0.0f;
        const double bloomSpan = options.bloomCymbalsMs * 0.001 * kit.rate;
        for (std::size_t i = 0; i < layer.samples.size() && at + i < frames; ++i) {
            const std::size_t k = at + i;
            // Past the fade the stroke is silent, so the rest of its sample is skipped. With the
            // choke at 48000 and a fade of 480, frame 48240 plays at half level and 48480 ends it.
            if (k >= choke + fade)
                break;
            const float left = k < choke ? 1.0f : 1.0f - static_cast<float>(k - choke) / static_cast<float>(fade);
            d[k] += g * left * layer.samples[i] *
                    (rings ? ringGain(i, layer.onset, 2.5 + 0.5 * which, options.ringingTomsDbPerSecond, kit.rate) : 1.0f) *
                    (blooms ? bloomGain(i, layer.onset, bloomSpan) : 1.0f);
        }
        track.truth[static_cast<std::size_t>(e.lane)].push_back(
            {static_cast<std::int64_t>(at) + layer.onset, e.velocity, which, e.flags});
    }
    // Events are ordered by start, but layers differ in lead-in: starts at 1000 and 1100 with
    // lead-ins of 200 and 50 have onsets at 1200 and 1150. scoreLane() searches these lists by
    // onset, so they are sorted again.
    for (auto& t : track.truth)
        std::sort(t.begin(), t.end(), [](const TruthHit& x, const TruthHit& y) { return x.onset < y.onset; });

    // Dark cymbals: the ride's and crash's own sound darker, in their mics and
    // in their bleed.
    if (options.darkCymbalsHz > 0.0f)
        for (const int lane : {Ride, Crash}) {
            std::vector<float>& d = direct[static_cast<std::size_t>(lane)];
            // Energy is measured only when the level is to be kept. Otherwise both values stay 0,
            // and the test below skips the correction, as it does for a lane without sound.
            const double before = options.darkKeepsLevel ? energyOf(d) : 0.0;
            lowPass(d, options.darkCymbalsHz, kit.rate);
            const double after = options.darkKeepsLevel ? energyOf(d) : 0.0;
            if (after > 0.0) {
                // Amplitude goes with the root of energy: filtering that leaves a quarter of it
                // calls for a gain of 2.
                const auto g = static_cast<float>(std::sqrt(before / after));
                for (float& v : d)
                    v *= g;
            }
        }

    // Each close mic: its drum, and every other one quieter and later; on
    // about half the mics the bleed arrives low-passed (a drum heard off axis
    // and from further away), on the rest full-band.
    std::mt19937 rng(seed * 7919u + 17u);
    std::uniform_real_distribution<float> db(-40.0f, -20.0f), ms(1.0f, 10.0f);
    // A generator of its own, so the filter draws do not disturb the bleed gains and delays drawn
    // from rng.
    std::mt19937 colourRng(seed * 104729u + 5u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int m = 0; m < kLanes; ++m) {
        // A copy, since the other mics still need this lane's direct sound as a source of bleed.
        std::vector<float> mic = direct[static_cast<std::size_t>(m)];
        const bool lowPassed = options.colourBleed && unit(colourRng) < 0.5f;
        const float cutoff = 1000.0f + 3000.0f * unit(colourRng);
        track.bleedCutoffHz[static_cast<std::size_t>(m)] = lowPassed ? cutoff : 0.0f;
        // Collected apart from the mic's own drum so that the low-pass touches the bleed alone.
        std::vector<float> bleed(frames, 0.0f);
        for (int s = 0; s < kLanes; ++s) {
            if (s == m)
                continue;
            // The extra level is added after the draw, so a seed keeps its relative bleed pattern
            // at any setting. A result of -30 dB is a gain of about 0.032.
            const float gainDb = db(rng) + options.bleedLouderDb, delayMs = ms(rng);
            track.bleedDb[static_cast<std::size_t>(m)][static_cast<std::size_t>(s)] = gainDb;
            track.bleedMs[static_cast<std::size_t>(m)][static_cast<std::size_t>(s)] = delayMs;
            const float g = std::pow(10.0f, gainDb / 20.0f);
            const auto delay = static_cast<std::size_t>(std::lround(delayMs * 0.001 * kit.rate));
            const std::vector<float>& src = direct[static_cast<std::size_t>(s)];
            // Starting at the delay keeps the source index from going below zero; a 1 ms delay at
            // 48000 Hz skips 48 frames.
            for (std::size_t i = delay; i < frames; ++i)
                bleed[i] += g * src[i - delay];
        }
        if (lowPassed)
            lowPass(bleed, cutoff, kit.rate);
        for (std::size_t i = 0; i < frames; ++i)
            mic[i] += bleed[i];
        track.mics[static_cast<std::size_t>(m)] = std::move(mic);
    }

    // Each mic's level: its peak drawn between the two limits (a track
    // recorded anywhere from quiet to near full scale), then moved by the
    // offset; the draws do not depend on the offset, so one seed at two
    // offsets is the same recording louder or quieter.
    std::mt19937 levelRng(seed * 15485863u + 3u);
    std::uniform_real_distribution<float> peakDb(options.peakLoDb, options.peakHiDb);
    for (int m = 0; m < kLanes; ++m) {
        std::vector<float>& mic = track.mics[static_cast<std::size_t>(m)];
        const float wanted = peakDb(levelRng) + options.offsetDb;
        float peak = 0.0f;
        for (const float v : mic)
            peak = std::max(peak, std::fabs(v));
        // Here the rendered level is kept and only the offset applied. The recorded peak is the
        // measured one plus the offset, with a floor of 1e-9 because a silent mic has no
        // logarithm.
        if (!options.varyLevels) {
            track.peakDb[static_cast<std::size_t>(m)] = 20.0f * std::log10(std::max(peak, 1e-9f)) + options.offsetDb;
            const float g = std::pow(10.0f, options.offsetDb / 20.0f);
            for (float& v : mic)
                v *= g;
            continue;
        }
        track.peakDb[static_cast<std::size_t>(m)] = wanted;
        // A silent mic cannot be scaled to a wanted peak, and the division below would be by zero.
        if (peak <= 0.0f)
            continue;
        // Scales the measured peak to the wanted one: -6 dB is about 0.501, so a mic peaking at
        // 0.25 is raised by about 2.
        const float g = std::pow(10.0f, wanted / 20.0f) / peak;
        for (float& v : mic)
            v *= g;
    }
    return track;
}

}  // namespace kv6::quality
