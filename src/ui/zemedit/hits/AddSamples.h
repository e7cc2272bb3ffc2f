#pragma once
// Decoded audio into new kit samples, and new playback bounds or audio for a sample: each
// change is one undoable command through the view model. Added audio is converted to the
// rate most of the kit's samples use and kept in the view model until the kit is saved.
// Message thread only (the view model has no lock); every refusal leaves the model as it
// was and says nothing, the callers word their notices.
#include "format/Bytes.h"
#include "ui/zemedit/model/DynamicGroups.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

class ZemEditViewModel;

// The 16-byte content hashes of the live samples that carry one. Allocates.
std::set<fmt::Hash16> contentHashes(const ZemEditViewModel& viewModel);

// The rate most live samples use (rates of 0 ignored, a tie to the higher); 0 for none.
int dominantSampleRate(const ZemEditViewModel& viewModel);

// The float audio round-tripped through the kit format's raw-PCM decoder: its packed
// bytes, or nothing when the decoder refuses them. Any thread; allocates.
fmt::Bytes pcmFromInterleaved(const float* samples, std::size_t count, int channels, int rate);

// Frames [start, end) of every channel with a 0.5 ms raised-cosine fade-in and an 8 ms
// fade-out, at the kit's rate (reported through outRate). Allocates.
std::vector<float> cutHitAudio(ZemEditViewModel& viewModel, const float* samples, std::size_t count, int channels,
                               int rate, std::int64_t start, std::int64_t end, int& outRate);

// One new sample in the middle dynamic group through an AddSampleCmd: its uid, or 0 when
// nothing was added (bad arguments, an index out of range, no dynamic group, audio the
// decoder refuses). Allocates.
std::uint64_t addSampleFromPcm(ZemEditViewModel& viewModel, const std::string& name, std::vector<float> audio,
                               int channels, int rate, std::int32_t layer, double level, std::int32_t articulation,
                               const HitStrength& measure);

// A whole recording as one sample, at the kit's rate, optionally with its playback bounds
// trimmed to where it reaches startDb and 10 ms past where it last reaches endDb (bit 0 of
// trim). Silence is never added; audio the kit already holds sets *duplicate to 1. True
// when a sample was added. Allocates.
bool addAudio(ZemEditViewModel& viewModel, const float* samples, std::size_t count, int channels, int rate,
              const std::string& name, std::int32_t startDb, std::int32_t endDb, std::uint8_t trim, int* duplicate,
              std::int32_t layer, std::int32_t articulation);

// New playback bounds of a live sample (its audio kept); false when they are its bounds
// already or the sample is gone.
bool setSampleBounds(ZemEditViewModel& viewModel, std::uint64_t uid, std::uint64_t start, std::uint64_t end);

struct ReplacedAudio {
    std::int32_t revision = -1;  // the edited buffer that holds the audio; -1 the sample's own
    std::uint64_t start = 0, end = 0;  // end 0: the last frame
    fmt::Hash16 contentHash{};
    bool hasContentHash = false;
    HitStrength measure;
};

// New audio or bounds of a live sample through a ReplaceAudioCmd; false without a command
// for a gone sample, no frames or bounds outside them.
bool replaceSampleAudio(ZemEditViewModel& viewModel, std::uint64_t uid, std::uint64_t rate, std::uint64_t bits,
                        std::uint64_t channels, std::uint64_t frames, double level, double peak,
                        const ReplacedAudio& audio);

}  // namespace kv6::ui::zemedit::logic
