/*
 * Drives a built VST3 bundle from a test process through JUCE's hosting classes and measures what
 * comes out. A Host scans the bundle and makes instances of the first plug-in found; Source fills
 * the buffers a test sends in, and OutputStats accumulates what came back. Window closing and the
 * latency wait depend on the calling thread pumping messages, so those helpers run pumpMessages,
 * directly or through pumpUntil. Helpers that read the log or the state blob record a gtest
 * failure and return a fallback value, so the test goes on and the caller still has to check the
 * result.
 */
#include "HostHarness.h"

#include "support/TestEnv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dlfcn.h>

namespace juce {
// The Linux message loop's single step (juce_linux_Messaging.cpp). runDispatchLoopUntil needs
// JUCE_MODAL_LOOPS_PERMITTED, which the shared JUCE build leaves off.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace kv6::hosting {

juce::File builtBundle() { return juce::File(KV6_VST3_BUNDLE); }

juce::File moduleOf(const juce::File& bundle)
{
    return bundle.getChildFile("Contents").getChildFile("x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

// --- the plug-in's log ---------------------------------------------------------------------------

namespace {

// The plug-in module stays loaded from case to case of one process (a host keeps it, and a
// module with unique symbols cannot be unloaded) and writes the log it found under the first
// case's Desktop: the battery's cases share the process's folders, and each fixture starts
// its case with a fresh log.
[[maybe_unused]] const bool foldersShared = (kv6::test::shareFoldersAcrossCases(), true);

juce::File logFolder()
{
    // HOME is read at each call, so the path follows whatever the environment holds by then. With
    // HOME unset the null pointer is replaced by a placeholder root before a File is built from
    // it.
    const char* home = std::getenv("HOME");
    return juce::File(home != nullptr ? home : "/nonexistent").getChildFile("Desktop").getChildFile("kolvaren");
}

}  // namespace

void PluginLog::enable() { logFolder().createDirectory(); }

juce::File PluginLog::file() { return logFolder().getChildFile("kolvaren.log"); }

// A log that does not exist gives an empty vector, not a failure, so callers can poll before the
// plug-in has written anything.
std::vector<std::string> PluginLog::lines(const std::string& code)
{
    std::vector<std::string> out;
    std::ifstream in(file().getFullPathName().toStdString());
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Whatever stands before the event, such as a time stamp, is dropped here, so the returned
        // string starts at "D 0x"; lines without that mark are skipped.
        const auto at = line.find("D 0x");
        if (at == std::string::npos)
            continue;
        std::string event = line.substr(at);
        if (!code.empty()) {
            const std::string head = "D " + code;
            // The code must end at a space or at the end of the line. Without that test "0x0104"
            // would also match a longer code such as "0x01045".
            if (event.compare(0, head.size(), head) != 0 || (event.size() > head.size() && event[head.size()] != ' '))
                continue;
        }
        out.push_back(std::move(event));
    }
    return out;
}

std::int64_t PluginLog::value(const std::string& line, int index)
{
    std::istringstream words(line);
    std::string word;
    words >> word >> word;  // "D", the code
    // For "D 0x0104 2 1 | path", index 0 gives 2 and index 1 gives 1. Index 2 meets the bar and
    // fails the test, so words of the text part are never taken for values.
    for (int i = 0; words >> word; ++i) {
        if (word == "|")
            break;
        if (i == index)
            return std::strtoll(word.c_str(), nullptr, 10);
    }
    ADD_FAILURE() << "no value " << index << " in \"" << line << "\"";
    return -1;
}

int preparedLatency(double rate)
{
    // The multiplication has to come first, since 3528 / 44100 is 0 in whole numbers. At 48000 the
    // result is 3840. The product is 64-bit because a rate of 768000 would already take it past
    // the 32-bit range.
    return static_cast<int>(static_cast<std::int64_t>(rate) * 3528 / 44100);
}

// --- the host --------------------------------------------------------------------------------------

namespace {

// Under the sanitizers the module stays mapped for the whole run. LeakSanitizer looks for leaks
// at exit; by then the host has unloaded the module, so anything only the module's own statics
// pointed to reads as leaked, with no names in its stacks. ThreadSanitizer takes over the
// module's at-exit callbacks and calls them at process exit, into the unloaded module. Kept
// mapped, both see what they see in any other test program.
void keepModuleMappedUnderSanitizers([[maybe_unused]] const juce::File& bundle)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The handle is not kept: with RTLD_NODELETE the mapping survives any later dlclose. RTLD_NOW
    // resolves the symbols here, so an undefined function shows up in this message.
    if (::dlopen(moduleOf(bundle).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr)
        ADD_FAILURE() << "cannot map " << moduleOf(bundle).getFullPathName() << ": " << ::dlerror();
#endif
}

}  // namespace

Host::Host(const juce::File& bundle)
{
    // This comes before the scan, which can itself load and release the module. A scan that finds
    // nothing is reported later, by instantiate.
    keepModuleMappedUnderSanitizers(bundle);
    vst3.findAllTypesForFile(descriptions, bundle.getFullPathName());
}

std::unique_ptr<juce::AudioPluginInstance> Host::instantiate(double rate, int block)
{
    if (descriptions.isEmpty()) {
        ADD_FAILURE() << "the scan found no plug-in in " << builtBundle().getFullPathName();
        return nullptr;
    }
    juce::String error;
    auto instance = vst3.createInstanceFromDescription(*descriptions[0], rate, block, error);
    if (instance == nullptr)
        ADD_FAILURE() << "the host could not make an instance: " << error;
    return instance;
}

juce::AudioProcessorParameter* inputModeParameter(juce::AudioPluginInstance& plugin)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(64) == "Input Mode")
            return p;
    return nullptr;
}

// Have one window per instance at a time: createEditorIfNeeded returns an editor that is already
// open, and this object takes ownership of what it gets. The plug-in is held by reference and must
// outlive the window.
HostWindow::HostWindow(juce::AudioPluginInstance& p) : plugin(p), editor(p.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible(true);
}

HostWindow::~HostWindow()
{
    if (editor == nullptr)
        return;
    editor->removeFromDesktop();
    // The processor must forget its active editor while the pointer is still valid, so this
    // precedes the reset. The pumping afterwards lets messages queued by the closing run while the
    // plug-in still exists.
    plugin.editorBeingDeleted(editor.get());
    editor.reset();
    pumpMessages(200);
}

juce::String HostWindow::id() const
{
    auto* peer = editor != nullptr ? editor->getPeer() : nullptr;
    if (peer == nullptr)
        return {};
    // The native handle is written as a decimal number.
    return juce::String(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
}

void pumpMessages(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    // At least one dispatch happens even for 0 ms. The sleep is taken just when the queue is
    // empty, and the deadline is checked between messages, so a slow handler can overrun it.
    do {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

bool hostLearnsLatency(juce::AudioPluginInstance& plugin, int expected)
{
    // A timeout returns false without failing the test, so the caller has to assert the result.
    return pumpUntil([&] { return plugin.getLatencySamples() == expected; });
}

// --- signals ---------------------------------------------------------------------------------------

const char* name(Signal s)
{
    switch (s) {
    case Signal::silence: return "silence";
    case Signal::noise: return "noise";
    case Signal::drums: return "drums";
    }
    return "?";
}

Source::Source(Signal k, double r, std::uint32_t seed) : kind(k), rate(r), rng(seed) {}

float Source::drumSample(std::int64_t f)
{
    // 120 bpm: an eighth note every 0.25 s, a bar of eight eighths.
    const auto eighth = static_cast<std::int64_t>(rate * 0.25);
    const std::int64_t inEighth = f % eighth;
    // At 48000 an eighth is 12000 frames, so frame 60000 is step 5, position 0: the start of a
    // kick. The velocity below cycles through seven levels, 0.55 to 0.85, against eight steps, so
    // the accents shift from bar to bar.
    const std::int64_t step = (f / eighth) % 8;
    const double t = static_cast<double>(inEighth) / rate;
    const double pi2 = 2.0 * juce::MathConstants<double>::pi;
    const float velocity = 0.55f + 0.05f * static_cast<float>((f / eighth) % 7);

    // One draw per frame serves both snare and hats. Together with hatState this makes the result
    // depend on earlier calls, so frames must be requested in order.
    const float noise = uniform(rng);
    double x = 0.0;
    // A decaying component stops at exactly zero once it is inaudible, so the track itself
    // never holds subnormal values.
    const auto decay = [](double time, double tau) {
        // The cut falls after about 13.8 time constants: a hat with tau 0.015 becomes zero after
        // some 0.207 s, within its 0.25 s eighth.
        const double e = std::exp(-time / tau);
        return e < 1e-6 ? 0.0 : e;
    };
    if (step == 0 || step == 5) {  // kick: a falling sine
        const double freq = 50.0 + 70.0 * std::exp(-t / 0.03);
        x += 0.9 * velocity * std::sin(pi2 * freq * t) * decay(t, 0.12);
    }
    if (step == 2 || step == 6) {  // snare: noise and a 190 Hz body
        x += velocity * (0.5 * noise * decay(t, 0.07) + 0.3 * std::sin(pi2 * 190.0 * t) * decay(t, 0.04));
    }
    // Hats on every eighth: the difference of successive noise values, a crude high pass.
    const float hat = noise - hatState;
    hatState = noise;
    x += 0.2 * velocity * hat * decay(t, 0.015);
    // The loudest case is a kick at 0.9 x 0.85 = 0.765 plus a hat at 0.2 x 0.85 = 0.17, or 0.935,
    // so the present levels stay inside the limits.
    return static_cast<float>(std::clamp(x, -0.95, 0.95));
}

void Source::render(juce::AudioBuffer<float>& buffer, int n)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, n);
    // The position advances here too, so a later stereo block finds the drum pattern where it
    // would have been. No random numbers are drawn.
    if (buffer.getNumChannels() < 2 || kind == Signal::silence) {
        frame += n;
        return;
    }
    float* l = buffer.getWritePointer(0);
    float* r = buffer.getWritePointer(1);
    for (int i = 0; i < n; ++i, ++frame) {
        if (kind == Signal::noise) {
            // Separate draws make the two channels independent, whereas the drums put one signal
            // in both, the right one quieter.
            l[i] = uniform(rng);
            r[i] = uniform(rng);
        } else {
            const float d = drumSample(frame);
            l[i] = d;
            r[i] = 0.8f * d;
        }
    }
}

void OutputStats::add(const juce::AudioBuffer<float>& buffer, int n, int firstChannel, int channels)
{
    // A negative count means up to the last channel. With firstChannel 2 and channels 2 on a
    // three-channel buffer, last is 3 and one channel is read.
    const int last = channels < 0 ? buffer.getNumChannels() : std::min(buffer.getNumChannels(), firstChannel + channels);
    for (int ch = firstChannel; ch < last; ++ch) {
        const float* d = buffer.getReadPointer(ch);
        for (int i = 0; i < n; ++i) {
            const float v = d[i];
            // Counted per channel: 512 frames of stereo add 1024. Non-finite and subnormal values
            // are left out of the peak, so a NaN cannot disturb it.
            ++samples;
            if (!std::isfinite(v))
                ++nonFinite;
            else if (std::fpclassify(v) == FP_SUBNORMAL)
                ++subnormal;
            else
                peak = std::max(peak, std::fabs(v));
        }
    }
}

std::string OutputStats::describe() const
{
    std::ostringstream s;
    s << samples << " samples: " << nonFinite << " not finite, " << subnormal << " subnormal, peak " << peak;
    return s.str();
}

// --- threads ---------------------------------------------------------------------------------------

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A thread can end between the listing and this read; it is then left out.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

int countThreads(const std::string& name)
{
    // The kernel's names are already cut, so an uncut "JUCE Plugin Message Thread" would never
    // equal its entry, "JUCE Plugin Mes". Names sharing their first 15 characters are counted
    // together.
    const std::string cut = name.substr(0, 15);
    const auto names = threadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), cut));
}

void startHostTimerThread()
{
    struct Tick : juce::Timer {
        void timerCallback() override {}
    } tick;
    tick.startTimer(1000);
    // The condition is tested before any pumping, so this returns at once when the thread is
    // already running.
    if (!pumpUntil([] { return countThreads("JUCE Timer") >= 1; }))
        ADD_FAILURE() << "the host's timer thread did not start";
    tick.stopTimer();
}

// --- parameters ------------------------------------------------------------------------------------

std::vector<float> hostValues(juce::AudioPluginInstance& plugin)
{
    std::vector<float> v;
    for (auto* p : plugin.getParameters())
        v.push_back(p->getValue());
    return v;
}

std::vector<float> hostDefaults(juce::AudioPluginInstance& plugin)
{
    std::vector<float> v;
    for (auto* p : plugin.getParameters())
        v.push_back(p->getDefaultValue());
    return v;
}

std::vector<float> readBackFromPlugin(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    // This is more than a read: the plug-in goes through a full state load, with whatever that
    // triggers in it.
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return hostValues(plugin);
}

float quantised(float value, int steps)
{
    // Fewer than two steps would divide by zero below, and JUCE's default step count marks a
    // continuous parameter; both return the value unclamped. With 3 steps, 0.3 becomes 0.6, rounds
    // to 1 and gives 0.5.
    if (steps < 2 || steps >= juce::AudioProcessor::getDefaultNumParameterSteps())
        return value;
    const float last = static_cast<float>(steps - 1);
    return std::round(std::clamp(value, 0.0f, 1.0f) * last) / last;
}

// --- state -----------------------------------------------------------------------------------------

juce::MemoryBlock processorBytes(const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr || !xml->hasTagName("VST3PluginState")) {
        ADD_FAILURE() << "the host's state is not JUCE's VST3 host XML";
        return {};
    }
    auto* component = xml->getChildByName("IComponent");
    if (component == nullptr) {
        ADD_FAILURE() << "the host's state has no IComponent stream";
        return {};
    }
    juce::MemoryBlock bytes;
    // This is JUCE's own base64 form, which carries the byte count in front, so it pairs with
    // toBase64Encoding in hostStateWith and not with a standard encoder.
    if (!bytes.fromBase64Encoding(component->getAllSubText())) {
        ADD_FAILURE() << "the IComponent stream is not base64";
        return {};
    }
    // JUCE's wrapper appends: an int64 0, its private data, the private data's size (int64)
    // and "JUCEPrivateData".
    static const std::string magic = "JUCEPrivateData";
    auto size = static_cast<std::uint64_t>(bytes.getSize());
    const char* data = static_cast<const char*>(bytes.getData());
    // The size test must come first, as it keeps the offsets below inside the block. Bytes without
    // the trailer are returned whole.
    if (size >= magic.size() + 16 && std::memcmp(data + size - magic.size(), magic.data(), magic.size()) == 0) {
        std::uint64_t privateSize = 0;
        std::memcpy(&privateSize, data + size - magic.size() - 8, 8);
        // The 16 covers the two int64 values. With 40 private bytes the trailer is 40 + 15 + 16 =
        // 71, so a stream of 171 bytes leaves 100.
        const std::uint64_t trailer = privateSize + magic.size() + 16;
        if (trailer <= size)
            size -= trailer;
        else
            ADD_FAILURE() << "JUCE's trailer claims " << privateSize << " bytes of " << size;
    }
    return juce::MemoryBlock(data, static_cast<size_t>(size));
}

// The streams go in as given, with no trailer added, so processorBytes returns the same component
// bytes unless they end in a trailer of their own.
juce::MemoryBlock hostStateWith(const juce::MemoryBlock& component, const juce::MemoryBlock& controller)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    state.createNewChildElement("IEditController")->addTextElement(controller.toBase64Encoding());
    juce::MemoryBlock out;
    // copyXmlToBinary adds the binary header that getXmlFromBinary looks for, so plain XML text
    // would not do here.
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

}  // namespace kv6::hosting
