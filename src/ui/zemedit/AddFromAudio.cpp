// ADD FROM AUDIO: hits of a chosen file, or of the track while the user plays it, become
// new samples cut from their attack to the end of their decay.
#include "ui/zemedit/ZemEditOverlay.h"

#include "runtime/Checksums.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kv6::ui::zemedit {

namespace {

// Shown until a tick replaces it with the running count. startLiveCapture also measures it to set
// the width of the box.
constexpr const char* kListeningText = "Play the track in your DAW: every hit is captured, trimmed and added";

// One more than the largest N of the samples named exactly "<prefix> <N>" (1 to 9 digits).
std::uint64_t nextCaptureNumber(const logic::ZemEditModel& m, const std::string& prefix)
{
    std::uint64_t largest = 0;
    for (const auto& s : m.samples) {
        // An entry counts only if looking up its uid leads back to this same entry. The length
        // test comes first: it guarantees a character at the space position and at least one after
        // it.
        if (m.findSample(s.uid) != &s || s.name.size() <= prefix.size() + 1 ||
            s.name.compare(0, prefix.size(), prefix) != 0 || s.name[prefix.size()] != ' ')
            continue;
        const std::string digits = s.name.substr(prefix.size() + 1);
        // Nine digits at most keep stoull from overflowing. With the prefix "Kit", the names "Kit
        // 2", "Kit 07" and "Kit x" give a largest of 7, so the next number is 8.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        largest = std::max<std::uint64_t>(largest, std::stoull(digits));
    }
    return largest + 1;
}

}  // namespace

ZemEditOverlay::ListeningBox::ListeningBox()
{
    setName("Listening");
    cancelButton.textInset = 14.0;
    // onCancel is looked up at the click, so the owner can set it after building the box.
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(cancelButton);
}

void ZemEditOverlay::ListeningBox::paint(juce::Graphics& g)
{
    const auto& theme = Theme::get();
    widgets::paintRoundedBox(g, 2, 4, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    g.setColour(theme.colour(7));
    g.setFont(widgets::makeFont({16.0f, 700, 0.0f}));
    g.drawText("Listening\xe2\x80\xa6", juce::Rectangle<int>(0, 16, getWidth(), 24), juce::Justification::centred, false);
    g.setColour(theme.colour(8));
    g.setFont(widgets::makeFont({14.0f, 400, 0.0f}));
    // The 16 pixel margins on both sides match the 32 that startLiveCapture adds to the measured
    // text width.
    g.drawText(text, juce::Rectangle<int>(16, 44, std::max(0, getWidth() - 32), 20), juce::Justification::centred,
               false);
}

void ZemEditOverlay::ListeningBox::resized()
{
    const int b = cancelButton.idealWidth();
    // Leaves 8 pixels under the button: in the 122 high box it spans 84 to 114.
    cancelButton.setBounds((getWidth() - b) / 2, getHeight() - 38, b, 30);
}

void ZemEditOverlay::showAddFromAudioMenu()
{
    juce::PopupMenu menu;
    menu.addItem(1, juce::String::fromUTF8("Extract samples live from the track\xe2\x80\xa6"),
                 static_cast<bool>(deps.setCaptureArmed), false);
    menu.addItem(2, juce::String::fromUTF8("Add from audio file\xe2\x80\xa6"), static_cast<bool>(deps.chooseAudioFile),
                 false);
    // The menu answers later, when the overlay may already be deleted; the safe pointer then reads
    // as null. Dismissing the menu answers 0, which matches neither branch.
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&addAudioButton), [self](int answer) {
        if (self == nullptr)
            return;
        if (answer == 2 && self->deps.chooseAudioFile && self->decode)
            self->addFromFile();
        else if (answer == 1 && self->deps.setCaptureArmed && self->deps.drainCapture)
            self->startLiveCapture();
    });
}

void ZemEditOverlay::addFromFile()
{
    if (!deps.chooseAudioFile)
        return;
    juce::Component::SafePointer<ZemEditOverlay> self(this);
    deps.chooseAudioFile([self](const juce::File& file) {
        // An empty path means no file was chosen; it returns before a transaction is begun or the
        // duplicates list is cleared.
        if (self == nullptr || file.getFullPathName().isEmpty())
            return;
        ZemEditOverlay& o = *self;
        o.duplicates.clear();
        // The whole file undoes in one step.
        o.history.beginNewTransaction("Add samples");
        const bool kept = o.historySink.grouping;
        o.historySink.grouping = true;
        // Splitting is on here, unlike for dropped files, so one recording can give several
        // samples.
        const int added = o.addAudioFile(file.getFullPathName(), true);
        o.historySink.grouping = kept;
        // Starts a fresh step, so a later edit is not undone together with these samples.
        o.history.beginNewTransaction();
        o.rebuildStructure();
        o.syncContentFlag();
        if (added > 0) {
            o.clampSelection();
            o.checkStructure();
        }
        o.showDuplicateNotice();
    });
}

void ZemEditOverlay::startLiveCapture()
{
    // The scan position is an index into the buffer, so both are reset together, before capture is
    // armed.
    captureBuffer.clear();
    captureScanPos = 0;
    auto box = std::make_unique<ListeningBox>();
    box->text = kListeningText;
    const float w = widgets::textWidth(widgets::makeFont({14.0f, 400, 0.0f}), kListeningText).width;
    // At least 340 wide: the larger of 308 and the text width rounded up, plus 32. A text of 400.3
    // gives 433.
    box->setSize(std::max(308, static_cast<int>(std::ceil(w))) + 32, 122);
    box->onCancel = [this] { stopLiveCapture(); };
    listeningBox = std::move(box);
    addAndMakeVisible(*listeningBox);
    listeningBox->setCentrePosition(getLocalBounds().getCentre());
    repaint();
    if (deps.setCaptureArmed)
        deps.setCaptureArmed(true);
    captureTimer.run = [this] { captureTick(); };
    captureTimer.startTimer(200);
}

// Runs every 200 ms while listening: takes in new audio, bounds the buffer, adds the hits that are
// complete and updates the box.
void ZemEditOverlay::captureTick()
{
    if (deps.drainCapture)
        deps.drainCapture(captureBuffer);
    const double r = deps.sampleRate > 0.0 ? deps.sampleRate : 44100.0;
    const auto keep = static_cast<std::uint64_t>(60.0 * r);
    const auto slack = static_cast<std::uint64_t>(5.0 * r);
    // Keeps the last 60 seconds but trims only past 65, so the costly erase at the front does not
    // happen on every tick. At 48000 it cuts from above 3,120,000 values down to 2,880,000.
    if (captureBuffer.size() > keep + slack) {
        const std::size_t cut = captureBuffer.size() - keep;
        captureBuffer.erase(captureBuffer.begin(), captureBuffer.begin() + static_cast<std::ptrdiff_t>(cut));
        // The scan position moves back by the amount cut so that it still points at the same
        // audio; if that audio was cut away, it becomes 0.
        captureScanPos = std::max<std::int64_t>(0, captureScanPos - static_cast<std::int64_t>(cut));
    }
    if (captureBuffer.size() < static_cast<std::size_t>(r))
        return;
    // A hit ending in the last 0.4 seconds may still be decaying, so it waits for a later tick.
    // With 96000 values at 48000, the limit is 76800.
    const auto limit = static_cast<std::int64_t>(captureBuffer.size()) - static_cast<std::int64_t>(0.4 * r);
    const int k = captureHits(captureBuffer, captureBuffer.size(), static_cast<int>(r), viewModel.model.kitName,
                              captureScanPos, limit);
    if (listeningBox != nullptr) {
        // The total comes from the view model's list of added ids, while k counts this tick alone.
        juce::String line = juce::String(static_cast<juce::int64>(viewModel.addedSampleIds.size())) + " captured so far";
        if (k >= 1)
            line << "  (+" << k << ")";
        listeningBox->text = line;
        listeningBox->repaint();
    }
}

void ZemEditOverlay::stopLiveCapture()
{
    // Stopped first, so no further tick starts while the rest is handled.
    captureTimer.stopTimer();
    // Audio that reached the ring after the last tick is dropped with it.
    if (deps.setCaptureArmed)
        deps.setCaptureArmed(false);
    // The final pass has no upper limit (-1), so hits held back by the 0.4 second margin are taken
    // now. Takes shorter than one second, which the ticks skip, are analysed here too.
    if (!captureBuffer.empty()) {
        const double r = deps.sampleRate > 0.0 ? deps.sampleRate : 44100.0;
        captureHits(captureBuffer, captureBuffer.size(), static_cast<int>(r), viewModel.model.kitName, captureScanPos,
                    -1);
    }
    listeningBox.reset();
    repaint();
    captureBuffer.clear();
}

// Analyses the whole buffer again on each call and relies on scanPos to pass over hits already
// added. The caller's position is advanced through the reference. Returns the number of samples
// added.
int ZemEditOverlay::captureHits(const std::vector<float>& buffer, std::size_t frames, int rate,
                                const std::string& prefix, std::int64_t& scanPos, std::int64_t limit)
{
    const auto& m = viewModel.model;
    const std::int32_t articulation = m.landingArticulation();
    if (rate < 1 || !ops.analyzeHitFeatures || !ops.cutHitAudio || !ops.addSampleFromPcm)
        return 0;
    frames = std::min(frames, buffer.size());
    const std::vector<float> copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frames));
    logic::HitFeatureContext context;
    const std::vector<logic::HitSegment> hits = ops.analyzeHitFeatures(context, copy.data(), frames, rate);
    std::uint64_t n = nextCaptureNumber(m, prefix);
    int count = 0;
    for (const auto& hit : hits) {
        // scanPos moves during this loop, so a hit that overlaps the one just added is skipped as
        // well. A negative limit means no upper bound.
        if (hit.start < scanPos || (limit >= 0 && hit.end > limit))
            continue;
        int cutRate = rate;
        std::vector<float> cut =
            ops.cutHitAudio(viewModel, copy.data(), copy.size(), 1, rate, hit.start, hit.end, cutRate);
        const std::uint64_t uid = ops.addSampleFromPcm(viewModel, prefix + " " + std::to_string(n), std::move(cut), 1,
                                                       cutRate, 0, hit.rms, articulation, logic::HitStrength{});
        // A failed add uses up no number and leaves scanPos alone, so the next call can try the
        // hit again unless a later one has moved the position past it.
        if (uid == 0)
            continue;
        ++n;
        scanPos = std::max(scanPos, hit.end);
        ++count;
    }
    if (count > 0) {
        clampSelection();
        checkStructure();
    }
    return count;
}

}  // namespace kv6::ui::zemedit
