// The overlay's side of the sample editor: the audio lookup, opening it over the kit
// editor, the apply hook that turns its result into one "Edit sample audio" step, and
// the posted close. Message thread.
#include "ui/zemedit/ZemEditOverlay.h"

#include "audio/preview/PreviewService.h"
#include "audio/preview/SourceSampleAudio.h"
#include "runtime/Checksums.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/hits/HitSort.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

namespace {
// Largest decoded kit sample the editor takes (bytes of packed PCM).
constexpr std::uint64_t kEditingBudget = 268435456;
}  // namespace

// Looks in memory first and goes to the kit file when nothing is held there. An unknown uid, a kit
// without a file path and a failed decode come back as an error result, so callers test ok()
// before they touch the samples.
fmt::Result<lib::SourceSampleAudio> ZemEditOverlay::readEditableAudio(std::uint64_t id) const
{
    const logic::Sample* s = viewModel.model.findSample(id);
    if (s == nullptr)
        return fmt::Error(fmt::ErrorCode::ModelInvalid, "no such sample");
    const auto copy = [](const logic::ZemEditViewModel::AddedPcm& p) {
        lib::SourceSampleAudio a;
        a.samples = p.audio;
        a.channels = p.channels;
        a.sampleRate = p.rate;
        return a;
    };
    // Held audio has to win over the file: after an edit or an add, the file does not contain that
    // version yet, and reading it would open older sound.
    if (const auto held = viewModel.audioInMemory(*s); held != nullptr)
        return copy(*held);
    const auto* source = viewModel.dataSource();
    if (source == nullptr || source->path().empty())
        return fmt::Error(fmt::ErrorCode::ModelInvalid, "this zem has no audio on disk");
    const auto& rows = source->model().samples;
    // Rows are passed one-based. The kit position is the fallback, with negatives taken as 0, so
    // position 4 gives row 5. A uid match in the file's own table replaces it, because the working
    // order can differ from the file's.
    std::int32_t row = static_cast<std::int32_t>(std::max(s->kitPosition, 0)) + 1;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].uid == id) {
            row = static_cast<std::int32_t>(k) + 1;
            break;
        }
    return lib::readCompleteSourceAudio(source->path(), {-1, row}, kEditingBudget, true);
}

bool ZemEditOverlay::readKitAudioInto(std::uint64_t id, EditableAudio& out) const
{
    // One decoded sample is kept, keyed by uid and load generation, so repeated calls for the same
    // sample skip the decode. A failed read returns before the key changes and leaves the earlier
    // entry usable.
    if (decodedKitAudioId != id || decodedKitAudioGeneration != viewModel.loadGeneration) {
        auto audio = readEditableAudio(id);
        if (!audio.ok())
            return false;
        decodedKitAudio = std::move(audio).value();
        decodedKitAudioId = id;
        decodedKitAudioGeneration = viewModel.loadGeneration;
    }
    // The span borrows decodedKitAudio and owns nothing. It is valid until a call for another
    // sample or load replaces that buffer.
    out.samples = std::span<const float>(decodedKitAudio.samples);
    out.channels = decodedKitAudio.channels;
    out.rate = decodedKitAudio.sampleRate;
    return out.channels > 0;
}

std::unique_ptr<SampleEditor> ZemEditOverlay::createSampleEditor(SampleEditorDeps d)
{
    return std::make_unique<SampleEditor>(std::move(d));
}

void ZemEditOverlay::showSampleEditor(std::unique_ptr<SampleEditor> editor)
{
    if (sampleEditor != nullptr)
        removeChildComponent(sampleEditor.get());
    sampleEditor = std::move(editor);
    sampleEditor->setVisible(true);
    addChildComponent(sampleEditor.get());
    sampleEditor->setBounds(0, 0, getWidth(), getHeight());
    // The editor is already visible, parented and sized here, since a component can take keyboard
    // focus only once it is showing.
    sampleEditor->toFront(true);
    sampleEditor->grabKeyboardFocus();
    // The undo target is a raw pointer into the editor, so closeSampleEditor must redirect it
    // before the editor is destroyed.
    if (deps.onUndoTarget)
        deps.onUndoTarget(&sampleEditor->undo);
}

void ZemEditOverlay::openSampleEditor(std::uint64_t id)
{
    if (sampleEditor != nullptr)
        return;
    const auto& m = viewModel.model;
    const logic::Sample* s = m.findSample(id);
    if (s == nullptr)
        return;
    auto audio = readEditableAudio(id);
    if (!audio.ok()) {
        ask(juce::MessageBoxOptions()
                .withIconType(juce::MessageBoxIconType::WarningIcon)
                .withTitle("Cannot edit this sample")
                .withMessage(juce::String::fromUTF8(
                    core::withErrorCode("This sample's audio could not be read.", 421).c_str()))
                .withButton("OK")
                .withAssociatedComponent(this),
            nullptr);
        return;
    }
    SampleEditorDeps d;
    d.name = logic::rowLabel(m, *s, static_cast<std::int32_t>(logic::ordinalInGroup(m, *s)));
    if (s->layer >= 0 && static_cast<std::size_t>(s->layer) < m.layers.size())
        d.detail = m.layers[static_cast<std::size_t>(s->layer)].name;
    const int lane = deps.lane;
    // Lanes map to colour ids 16 to 21: lane -1 gives 16, lane 3 gives 19, and lane 9 is capped at
    // 5 and gives 21.
    d.accent = Theme::get().colour(lane < 0 ? 16 : 16 + std::min(lane, 5)).getARGB();
    d.channels = audio->channels;
    d.sampleRate = audio->sampleRate;
    d.pcm = std::move(audio->samples);
    d.bitsPerSample = static_cast<std::int32_t>(s->bits);
    d.trimStart = static_cast<std::int64_t>(s->playStart);
    d.trimEnd = static_cast<std::int64_t>(s->playEnd);
    d.previewRate = deps.sampleRate > 0 ? deps.sampleRate : 44100.0;
    d.playBuffer = [this](std::span<const float> pcm, int channels, int rate) {
        if (deps.preview != nullptr)
            deps.preview->playBuffer(pcm.data(), pcm.size(), channels, rate);
    };
    d.stopPlayback = [this] {
        if (deps.preview != nullptr)
            deps.preview->stopAll();
    };
    if (deps.previewPlayhead)
        d.playhead = [this] {
            const auto p = deps.previewPlayhead();
            return SampleEditorDeps::Playhead{p.playing, p.position, p.length};
        };
    // Captures the uid and not the sample pointer, which an edit to the model could leave
    // dangling. applyEditedAudio looks the sample up again.
    d.apply = [this, id](std::vector<float> pcm, int channels, int rate, long long start, long long end) {
        return applyEditedAudio(id, std::move(pcm), channels, rate, start, end);
    };
    // The close is posted because closeSampleEditor destroys the editor whose callback this is;
    // running it directly would free the object still on the call stack. The safe pointer covers
    // an overlay deleted before the message arrives.
    d.close = [safe = juce::Component::SafePointer<ZemEditOverlay>(this)] {
        juce::MessageManager::callAsync([safe] {
            if (auto* o = safe.getComponent())
                o->closeSampleEditor();
        });
    };
    showSampleEditor(createSampleEditor(std::move(d)));
}

bool ZemEditOverlay::applyEditedAudio(std::uint64_t id, std::vector<float> pcm, int channels, int rate,
                                      long long start, long long end)
{
    // Each return goes through here, so checkStructure also runs after a refused edit.
    const auto done = [this](bool result) {
        checkStructure();
        return result;
    };
    // An empty buffer means that just the trim changed: the bounds are set and no audio version is
    // added. The range is checked before the casts, as a negative start would become a huge
    // unsigned value.
    if (pcm.empty())
        return done(start >= 0 && end > start &&
                    logic::setSampleBounds(viewModel, id, static_cast<std::uint64_t>(start),
                                           static_cast<std::uint64_t>(end)));
    const logic::Sample* s = viewModel.model.findSample(id);
    if (s == nullptr || channels < 1 || rate < 1 || start < 0 || end <= start)
        return done(false);
    // The version list starts with the audio as it was before the first edit, so index 0 remains
    // available to go back to. An added sample shares its existing buffer; a kit sample is decoded
    // once for it.
    auto& versions = viewModel.editedAudio[id];
    if (versions.empty()) {
        if (const auto it = viewModel.addedAudio.find(id); it != viewModel.addedAudio.end() && it->second != nullptr) {
            versions.push_back(it->second);
        } else {
            auto current = readEditableAudio(id);
            if (!current.ok())
                return done(false);
            auto seed = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
            seed->audio = std::move(current->samples);
            seed->channels = current->channels;
            seed->rate = current->sampleRate;
            if (logic::pcmFromInterleaved(seed->audio.data(), seed->audio.size(), seed->channels, seed->rate).empty())
                return done(false);
            versions.push_back(std::move(seed));
        }
    }
    if (logic::pcmFromInterleaved(pcm.data(), pcm.size(), channels, rate).empty())
        return done(false);
    double squares = 0.0;
    float peak = 0.0f;
    for (const float x : pcm) {
        squares += static_cast<double>(x) * x;
        peak = std::max(peak, std::abs(x));
    }
    // Taken over the interleaved values of all channels. For 0.5, -0.5, 0.5, -0.5 the squares sum
    // to 1.0, giving an rms of 0.5 and a peak of 0.5. The empty case returned earlier, so the
    // divisor is not zero.
    const double rms = std::sqrt(squares / static_cast<double>(pcm.size()));
    const std::uint64_t frames = pcm.size() / static_cast<std::size_t>(channels);
    logic::ReplacedAudio replaced;
    // Measuring must come before the buffer is moved into the entry below; the hash then reads
    // entry->audio because pcm has been given away.
    logic::measureAttackStrength(replaced.measure, pcm.data(), pcm.size(), static_cast<std::uint32_t>(channels),
                                 static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end), rate, nullptr);
    auto entry = std::make_shared<logic::ZemEditViewModel::AddedPcm>();
    entry->audio = std::move(pcm);
    entry->channels = channels;
    entry->rate = rate;
    replaced.contentHash = fmt::blake2b128(entry->audio.data(), entry->audio.size() * sizeof(float));
    replaced.hasContentHash = true;
    versions.push_back(entry);
    // The revision is the index of the new version: after the first edit the list holds the seed
    // at 0 and this entry at 1.
    replaced.revision = static_cast<std::int32_t>(versions.size() - 1);
    replaced.start = static_cast<std::uint64_t>(start);
    replaced.end = static_cast<std::uint64_t>(end);
    if (!logic::replaceSampleAudio(viewModel, id, static_cast<std::uint64_t>(rate), 32,
                                   static_cast<std::uint64_t>(channels), frames, rms, peak, replaced)) {
        // A refused replacement takes its version off again, so later revision numbers still match
        // the list. The seed stays for the next attempt.
        viewModel.editedAudio[id].pop_back();
        return done(false);
    }
    return done(true);
}

void ZemEditOverlay::closeSampleEditor()
{
    if (sampleEditor == nullptr)
        return;
    // Undo goes back to the overlay's history first, while the pointer handed out by
    // showSampleEditor still refers to a living editor.
    if (deps.onUndoTarget)
        deps.onUndoTarget(&history);
    removeChildComponent(sampleEditor.get());
    sampleEditor.reset();
    grabKeyboardFocus();
    refreshFromModel();
}

}  // namespace kv6::ui::zemedit
