#pragma once
// The rules a restore applies to a read model before anything of the processor
// changes: kit path repair, the room-mix mode of each lane, the parameter list
// with its derived entries, the input mode, REAPER's render-ahead setting, and
// the byte checks of the step-point and hit-feature blobs and the curve levels.
// Pure work on values: no JUCE, no locks.
#include "state/StateModel.h"
#include "state/save/SaveEncodings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::state {

// "layer" + (layerIndex + 1) + "." + name under the lane's prefix, as
// "kick.layer1.level". Any thread, allocates.
std::string layerParamId(int lane, int layerIndex, std::string_view name);

// The lane's room-mix mode with the value 2 resolved from the saved layer
// parameters: 0 when every saved layer value matches the panel, 1 on any
// mismatch, 2 when the lane has no loaded kit or no level was saved. Modes
// other than 2 pass through. Any thread, allocates.
std::uint8_t resolveRoomMixMode(const PluginStateModel& model, int lane);

// The model's parameter entries in order, plus "toms.art.fit" when the model
// holds none: 1 when the three tom splits (the last finite "toms.splitN" entry,
// else the note map's split) lie within 0.25 Hz of 115, 155 and 210, else 0.
// Any thread, allocates.
std::vector<ParamValue> restoreParameterList(const PluginStateModel& model);

// The input mode a restore works with: the last finite "input.mode" entry of the
// model, else currentValue (2 when the parameter is missing); below 0.5 gives 0,
// below 1.5 gives 1, otherwise 2. Any thread, wait-free.
int restoreInputMode(const PluginStateModel& model, float currentValue) noexcept;

// The saved similarity references of one kind (1 keep-similar, 0 remove-similar)
// that may become selections again: lane 0..5, hit id not negative, profile rate
// 8,000..768,000, profile kind 0..2, 2,304..12,288 profile values all finite,
// selection level finite and not negative. Each kept one is a valid profile of
// its own hit. Any thread, allocates.
std::vector<SimilarityProfile> buildSimilarityList(const SimilarRefSet& refs, int kind);

// Where the render-ahead setting lives on Linux: "$HOME/.config/REAPER/reaper.ini".
// Any thread, allocates.
std::string defaultReaperIniPath();

// The render-ahead in milliseconds from the text of a reaper.ini: in the
// "[REAPER]" (or "[reaper]") section, the first "renderaheadlen=" line with 1 to
// 9 digits gives min(N, 5000); anything else on that line gives 200, and so does
// a text without such a line. Any thread, wait-free.
int parseRenderAhead(std::string_view iniText) noexcept;

// parseRenderAhead of the file, 200 when it is missing, a folder or unreadable.
// Any thread; reads the file system, allocates.
int readRenderAhead(const std::string& iniPath);

// The audio-cache lookup of the path repair: the replacement of a kit path given
// the audio paths the model names, or empty.
using RetiredSourceLookup = std::function<std::string(const std::string& kitPath, const std::vector<std::string>& audioPaths)>;

// Repairs the model's kit paths in place: every audio-file path (any letter
// case of wav, aif, ...) joins the lookup list, and every other non-empty path
// is replaced by the lookup's answer when it gives one. Visits the lane kits,
// the stacks, the mode kits and the mode stacks, in that order. Returns how
// many paths were replaced. Any thread, allocates.
int repairKitPaths(PluginStateModel& model, const RetiredSourceLookup& lookup);

// A saved 8-bit curve level as a 16-bit one: round(65535 x (x / 255)^2).
// Any thread, wait-free.
std::uint16_t expandLevelByte(std::uint8_t x) noexcept;

// The decimation factor of a rate: 1 up to 50,000 Hz (or without the high-rate
// flag), else 2, 4 or 8, the first that brings the rate to 50,000 or below.
// Any thread, wait-free.
std::int32_t decimationFactorOf(std::int64_t rate, bool highRate = true) noexcept;

// Unsigned LEB128 of at most 10 bytes from data[pos]; false (pos unchanged) for
// a missing byte or a tenth byte with its high bit set. Any thread, wait-free.
bool readVarint(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint64_t& value) noexcept;

// One step point a saved STPT blob carries for a hit of a lane.
struct StepPoint {
    std::uint64_t hitIndex = 0;
    std::uint16_t value = 0;
    float level = 0.0f;
    std::uint32_t fingerprint = 0;
    std::uint8_t span = 0;
    bool operator==(const StepPoint&) const = default;
};

struct StepPointResult {
    int outcome = 0;  // 0 taken, 1 malformed, 2 rate mismatch, 3 nothing matched, 4 wrong version
    std::uint32_t rate = 0;
    std::uint8_t decimation = 0;
    std::uint8_t flag = 0;
    std::size_t read = 0;
    std::size_t matched = 0;
    std::array<std::vector<StepPoint>, kLanes> lanes;  // the matched points; empty unless outcome 0
};

// The FNV-1a fingerprint of hits [from, to] of a lane (two 32-bit words a hit,
// zeros past the end). hitWords(i) gives hit i's words. Any thread, wait-free.
std::uint32_t stepFingerprint(std::size_t hitCount, const std::function<std::array<std::uint32_t, 2>(std::size_t)>& hitWords,
                              std::uint64_t from, std::uint64_t to);

// Reads an STPT blob against a session at sessionRate and keeps the points whose
// fingerprint still matches the lane's hits (hitCount and hitWords per lane).
// Any thread, allocates.
StepPointResult readStepPoints(const Bytes& blob, std::int64_t sessionRate,
                               const std::array<std::size_t, kLanes>& hitCount,
                               const std::function<std::array<std::uint32_t, 2>(int lane, std::size_t)>& hitWords);

// One hit-feature record of the HIDN blob.
struct SavedHitFeature {
    std::uint8_t lane = 0;
    std::uint8_t flag = 0;
    std::int32_t rate = 0;
    std::int64_t hitPosition = 0;
    std::int64_t windowStart = 0;
    std::vector<float> features;  // 1,726 values
};

inline constexpr std::size_t kSavedFeatureCount = 1726;
inline constexpr std::size_t kSavedFeatureBytes = 6926;
inline constexpr std::uint32_t kSavedFeatureMaxRecords = 9586;

// Whether a hit record's key is one the HIDN reader takes: lane 0-5, flag 0 or
// 1, a rate of 8,000-768,000 Hz and the window start at most 2,304 decimated
// frames before the hit. The save leaves out records that fail it, since one
// of them makes the reader refuse every record. Any thread, wait-free.
bool hitFeatureKeyReadable(std::uint8_t lane, std::uint8_t flag, std::int64_t rate, std::int64_t hitPosition,
                           std::int64_t windowStart) noexcept;

// Checks a whole HIDN blob (three u32 1, 1726, count; exactly count records;
// every record's fields in range and every feature finite). nullopt when any
// rule breaks. Any thread, allocates.
std::optional<std::vector<SavedHitFeature>> readHitFeatures(const Bytes& blob);

// The value log of a model, one line per lane ("D 0x0A27": identity, mode,
// lane, lane option, room-mix mode, 6, the six layers' eight values, then the
// row index and value of each saved "<lane>.layer" parameter) and one per used
// stack slot ("D 0x0A25": identity, mode, lane, slot, level, layer option,
// room-mix mode, 6, the six layers). mode: 0 save, 1 before a restore applies,
// 2 after. Any thread, allocates.
std::vector<std::string> valueLogLines(std::int64_t identity, int mode, const PluginStateModel& model);

// Appends one layer's eight values (level, trim, mute, solo, curve and its three
// points; bytes as integers, the rest " %.6g"). Any thread, allocates.
void appendLayerText(std::string& text, const EditPanelLayer& layer);

// Hands valueLogLines to the log when the diagnostic log is on.
// Any thread; locks (the log), allocates.
void writeValueLog(std::int64_t identity, int mode, const PluginStateModel& model);

}  // namespace kv6::state
