/*
 * Turns a saved plugin state into values a restore can use, working on the model or on raw blob
 * bytes passed in. One group reads the model's parameter entries, where an id may occur more than
 * once, and each rule picks its own winner: the first entry or the last finite one. The kit path
 * repair is the one step that writes to the model. The blob readers assemble little-endian fields
 * by hand, check lengths before they read, and give up on the whole blob at the first bad field.
 * The value log at the end prints a model as text lines.
 */
#include "state/restore/RestoreRules.h"

#include "audio/params/ParamTable.h"
#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace kv6::state {
namespace {

// The first entry wins when an id is repeated, and its value may be NaN or infinite, so callers
// that do arithmetic with it test that themselves. The pointer refers into model.params and lasts
// as long as that vector is left alone.
const ParamValue* firstWithId(const PluginStateModel& model, std::string_view id)
{
    for (const ParamValue& p : model.params)
        if (p.id == id)
            return &p;
    return nullptr;
}

// A later finite entry overrides an earlier one, while a later NaN or infinity is passed over and
// the earlier finite value stands. Null when no finite entry has the id.
const ParamValue* lastFiniteWithId(const PluginStateModel& model, std::string_view id)
{
    const ParamValue* found = nullptr;
    for (const ParamValue& p : model.params)
        if (p.id == id && std::isfinite(p.value))
            found = &p;
    return found;
}

bool isAudioPath(const std::string& path)
{
    // The text after the last '.', when that dot stands after the last '/' and
    // is not the last character.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size())
        return false;
    // A dot in a folder name is no extension: in "/kits.wav/snare" the last slash comes after the
    // last dot, so the path is not audio.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > dot)
        return false;
    std::string ext = path.substr(dot + 1);
    // Lowers ASCII letters by hand, so the result does not depend on the process locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static constexpr const char* kAudio[] = {"wav", "aif", "mp3", "ogg", "m4a", "aac", "caf", "wave", "aiff", "aifc", "flac"};
    return std::any_of(std::begin(kAudio), std::end(kAudio), [&](const char* e) { return ext == e; });
}

// The single list of places that hold a kit path, shared by both passes of repairKitPaths. The
// visitor gets a mutable reference and may rewrite the string, but must not add or remove slots,
// since the loops hold iterators into these containers. The order sets the order of the audio list
// handed to the lookup.
template <typename Visit>
void visitKitPaths(PluginStateModel& model, Visit&& visit)
{
    for (ZemLaneRef& lane : model.zemLanes)
        visit(lane.path);
    for (LaneStackState& lane : model.stacks.stackLanes)
        for (StackSlot& slot : lane)
            visit(slot.path);
    for (std::string& path : model.modeZems.kitPaths)
        visit(path);
    visit(model.modeZems.singlePath);
    for (ModeStack& stack : model.modeStacks.kitStacks)
        for (StackSlot& slot : stack.entries)
            visit(slot.path);
    for (StackSlot& slot : model.modeStacks.singleStack.entries)
        visit(slot.path);
}

// The byte readers below do no bounds check; the caller has to have proved that enough bytes
// remain. Building the value from single bytes also avoids unaligned loads and gives the same
// result on a host of either byte order.
std::uint16_t u16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32At(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64At(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(u32At(p)) | (static_cast<std::uint64_t>(u32At(p + 4)) << 32);
}
// Copies the bit pattern, so a NaN or infinity in the blob comes through as such; both blob
// readers test for a finite value afterwards.
float f32At(const std::uint8_t* p)
{
    const std::uint32_t bits = u32At(p);
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// layerIndex counts from 0 while the id counts from 1, so index 0 gives "layer1.". The lane goes
// to laneParamName unchecked here; resolveRoomMixMode tests its range first.
std::string layerParamId(int lane, int layerIndex, std::string_view name)
{
    std::string suffix = "layer" + std::to_string(layerIndex + 1) + ".";
    suffix.append(name);
    return laneParamName(lane, suffix);
}

// Compares what the panel shows with what the parameters say, layer by layer. The level entries
// decide whether there is evidence at all: a trim, mute or solo that differs counts as a mismatch,
// but without one finite level the answer is still 2.
std::uint8_t resolveRoomMixMode(const PluginStateModel& model, int lane)
{
    if (lane < 0 || lane >= kLanes)
        return 2;
    const EditPanelLane& panel = model.editPanel.lanes[static_cast<std::size_t>(lane)];
    if (panel.roomMixMode != 2)
        return panel.roomMixMode;
    const ZemLaneRef& kit = model.zemLanes[static_cast<std::size_t>(lane)];
    if (kit.loaded != 1 || kit.path.empty())
        return 2;
    bool seen = false;
    bool mismatch = false;
    for (int n = 0; n < 6; ++n) {
        const EditPanelLayer& layer = panel.layers[static_cast<std::size_t>(n)];
        if (const ParamValue* p = firstWithId(model, layerParamId(lane, n, "level")); p != nullptr && std::isfinite(p->value)) {
            seen = true;
            // The saved level is clamped to the panel's 0 to 100 before comparing, so a saved 130
            // matches a panel level of 100. Half a percent of difference is tolerated; 80 against
            // 80.4 still matches.
            if (std::fabs(layer.levelPercent - std::clamp(p->value, 0.0f, 100.0f)) > 0.5f)
                mismatch = true;
        }
        if (const ParamValue* p = firstWithId(model, layerParamId(lane, n, "trim")); p != nullptr && std::isfinite(p->value))
            if (std::fabs(layer.trimDb - p->value) > 0.001f)
                mismatch = true;
        // Mute and solo are switches with their threshold at 0.5. They have no finite test because
        // a NaN simply compares as off.
        if (const ParamValue* p = firstWithId(model, layerParamId(lane, n, "mute")); p != nullptr)
            if ((p->value >= 0.5f) != (layer.mute != 0))
                mismatch = true;
        if (const ParamValue* p = firstWithId(model, layerParamId(lane, n, "solo")); p != nullptr)
            if ((p->value >= 0.5f) != (layer.solo != 0))
                mismatch = true;
    }
    if (!seen)
        return 2;
    return mismatch ? 1 : 0;
}

// An existing "toms.art.fit" entry, whatever its value, returns the list untouched. Otherwise the
// flag is worked out and appended last, so the order of the saved entries is kept.
std::vector<ParamValue> restoreParameterList(const PluginStateModel& model)
{
    std::vector<ParamValue> pairs = model.params;
    if (firstWithId(model, "toms.art.fit") != nullptr)
        return pairs;
    std::array<float, 3> splits = model.noteMap.tomSplitsHz;
    static constexpr const char* kSplitIds[] = {"toms.split1", "toms.split2", "toms.split3"};
    for (std::size_t i = 0; i < 3; ++i)
        if (const ParamValue* p = lastFiniteWithId(model, kSplitIds[i]))
            splits[i] = p->value;
    static constexpr float kFit[] = {115.0f, 155.0f, 210.0f};
    bool fits = true;
    // Splits of 115.2, 155 and 210 give 1, while 115.5 in the first place gives 0. A NaN split
    // from the note map fails the comparison and also gives 0.
    for (std::size_t i = 0; i < 3; ++i)
        fits = fits && std::fabs(splits[i] - kFit[i]) <= 0.25f;
    pairs.push_back({"toms.art.fit", fits ? 1.0f : 0.0f});
    return pairs;
}

int restoreInputMode(const PluginStateModel& model, float currentValue) noexcept
{
    float v = currentValue;
    for (const ParamValue& p : model.params)
        if (p.id == "input.mode" && std::isfinite(p.value))
            v = p.value;
    // The negated test catches NaN along with values below 0.5. NaN can come only from
    // currentValue, as the entries taken above are finite, and it maps to 2.
    if (!(v >= 0.5f))
        return std::isnan(v) ? 2 : 0;
    return v < 1.5f ? 1 : 2;
}

// With HOME unset the path starts at "/.config"; readRenderAhead answers 200 if no such file
// exists.
std::string defaultReaperIniPath()
{
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/REAPER/reaper.ini";
}

// Walks the text line by line without copying, tracking whether the current section is the wanted
// one. The first matching key line ends the search, good or bad: "renderaheadlen=7500" gives 5000,
// and "renderaheadlen=" or "renderaheadlen=12ms" gives 200.
int parseRenderAhead(std::string_view text) noexcept
{
    static constexpr std::string_view kKey = "renderaheadlen=";
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Trailing blanks and a carriage return go first, so files with CRLF line ends parse the
        // same and the digits test sees no stray character.
        while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line == "[REAPER]" || line == "[reaper]") {
            inSection = true;
            continue;
        }
        if (!line.empty() && line.front() == '[') {
            inSection = false;
            continue;
        }
        // The key with its '=' is 15 characters, so a line of 14 or fewer cannot hold it. The
        // match is case-sensitive and allows no blank before the '='.
        if (!inSection || line.size() <= 14 || line.substr(0, kKey.size()) != kKey)
            continue;
        const std::string_view digits = line.substr(kKey.size());
        // Nine digits at most keeps the sum far inside 64 bits; the cap of 5000 is applied only
        // after all digits are read.
        if (digits.empty() || digits.size() > 9)
            return 200;
        std::int64_t n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return 200;
            n = n * 10 + (c - '0');
        }
        return static_cast<int>(std::min<std::int64_t>(n, 5000));
    }
    return 200;
}

int readRenderAhead(const std::string& iniPath)
{
    // The type is tested before opening because on Linux a folder can be opened for reading, and
    // opening a pipe could block. stat follows symbolic links, so a linked ini file is accepted.
    struct stat st {};
    if (iniPath.empty() || ::stat(iniPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 200;
    std::ifstream in(iniPath, std::ios::binary);
    if (!in)
        return 200;
    std::ostringstream text;
    text << in.rdbuf();
    return parseRenderAhead(text.str());
}

// Two passes are needed: the lookup receives the complete list of audio paths, including those
// visited after the path being repaired. Repeated paths are listed, looked up and counted once per
// place they occur.
int repairKitPaths(PluginStateModel& model, const RetiredSourceLookup& lookup)
{
    std::vector<std::string> audio;
    visitKitPaths(model, [&](std::string& path) {
        if (!path.empty() && isAudioPath(path))
            audio.push_back(path);
    });
    // Calling an empty std::function throws, so no lookup means no repair.
    if (!lookup)
        return 0;
    int replaced = 0;
    visitKitPaths(model, [&](std::string& path) {
        if (path.empty() || isAudioPath(path))
            return;
        std::string other = lookup(path, audio);
        if (!other.empty()) {
            path = std::move(other);
            ++replaced;
        }
    });
    return replaced;
}

// Computes 2 x num + 65025 over 2 x 65025, which rounds to nearest without floating point. For x =
// 128 the exact value is about 16512.502 and the result is 16513; 255 gives exactly 65535. The
// doubled numerator exceeds 32 bits for large x, hence the 64-bit type.
std::uint16_t expandLevelByte(std::uint8_t x) noexcept
{
    // In integers: round(65535 x^2 / 65025), half up.
    const std::uint64_t num = 65535ull * x * x;
    const std::uint64_t v = (2 * num + 65025ull) / (2 * 65025ull);
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
}

// Integer division decides the steps: 96,000 halves to 48,000 and gives 2, 192,000 gives 4. 8 is
// the last step whatever the rate, so 768,000 also gives 8. Both blob readers depend on this
// result, so changing a threshold changes which saved data they accept.
std::int32_t decimationFactorOf(std::int64_t rate, bool highRate) noexcept
{
    if (!highRate || rate < 50001)
        return 1;
    if (rate / 2 <= 50000)
        return 2;
    if (rate / 4 <= 50000)
        return 4;
    return 8;
}

// Each byte carries seven bits, lowest group first, and a set high bit means more follow: 0xAC
// 0x02 is 44 + (2 << 7) = 300. Work happens on copies, so pos and value are written only on
// success.
bool readVarint(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint64_t& value) noexcept
{
    std::uint64_t v = 0;
    std::size_t p = pos;
    for (int i = 0; i < 10; ++i) {
        if (p >= size)
            return false;
        const std::uint8_t b = data[p++];
        if (i == 9 && (b & 0x80) != 0)
            return false;
        v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) {
            pos = p;
            value = v;
            return true;
        }
    }
    return false;
}

// Both ends are inclusive, and order matters to the hash. Hits past the end count as two zero
// words, so appending a hit inside the range normally changes the result. to must stay below the
// largest 64-bit value or the loop would not end; readStepPoints keeps it near 2^40.
std::uint32_t stepFingerprint(std::size_t hitCount, const std::function<std::array<std::uint32_t, 2>(std::size_t)>& hitWords,
                              std::uint64_t from, std::uint64_t to)
{
    std::uint32_t h = rt::kFnv1a32Basis;
    // FNV-1a over whole 32-bit words, not their bytes.
    const auto mix = [&h](std::uint32_t w) { h = rt::fnv1a32Mix(h, w); };
    for (std::uint64_t i = from; i <= to; ++i) {
        const std::array<std::uint32_t, 2> w = i < hitCount ? hitWords(static_cast<std::size_t>(i)) : std::array<std::uint32_t, 2>{0, 0};
        mix(w[0]);
        mix(w[1]);
    }
    return h;
}

// Works in three stages: parse the whole blob into a temporary list, compare the rate, then test
// each point against the session's hits. Nothing reaches r.lanes before the blob has proved well
// formed.
StepPointResult readStepPoints(const Bytes& blob, std::int64_t sessionRate, const std::array<std::size_t, kLanes>& hitCount,
                               const std::function<std::array<std::uint32_t, 2>(int lane, std::size_t)>& hitWords)
{
    StepPointResult r;
    const std::uint8_t* d = blob.data();
    const std::size_t n = blob.size();
    std::size_t pos = 0;
    // Clears the points and the matched count but keeps the header fields and the read count, so a
    // caller can still see what the blob claimed.
    const auto fail = [&r](int outcome) {
        r.outcome = outcome;
        for (auto& lane : r.lanes)
            lane.clear();
        r.matched = 0;
        return r;
    };
    if (n < 2)
        return fail(1);
    // The version is tested before the full header length, so a short blob of another version
    // reports 4 rather than 1.
    if (u16At(d) != 1)
        return fail(4);
    if (n < 11)
        return fail(1);
    const std::uint16_t extension = u16At(d + 2);
    r.rate = u32At(d + 4);
    r.decimation = d[8];
    r.flag = d[9];
    const std::uint8_t lists = d[10];
    pos = 11;
    // The stored decimation must equal the one derived from the stored rate; a blob at 96,000 Hz
    // that says 1 is malformed.
    if (r.rate < 8000 || r.rate > 768000 || r.decimation != decimationFactorOf(r.rate) || r.flag > 1 || lists > 6)
        return fail(1);
    // A parsed point with its lane, held back until the rate is known to match.
    struct Entry {
        int lane;
        StepPoint point;
    };
    std::vector<Entry> entries;
    std::array<bool, kLanes> seen{};
    std::uint64_t total = 0;
    for (int l = 0; l < lists; ++l) {
        // pos never passes n, so this unsigned subtraction cannot wrap. Each list header is one
        // lane byte and a 32-bit count.
        if (n - pos < 5)
            return fail(1);
        const std::uint8_t lane = d[pos];
        const std::uint32_t count = u32At(d + pos + 1);
        pos += 5;
        if (lane > 5 || seen[lane] || count == 0)
            return fail(1);
        seen[lane] = true;
        total += count;
        // A point takes at least 12 bytes, one for the varint and 11 fixed. Dividing the remaining
        // bytes avoids an overflowing product and rejects an impossible count before the loop
        // starts.
        if (total > 262144 || (n - pos) / 12 < count)
            return fail(1);
        std::uint64_t index = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t step = 0;
            // Indices are stored as steps from the previous one. The first may be 0, later ones
            // may not, so indices rise strictly within a lane: steps 4, 1, 3 give hits 4, 5, 8.
            // Bounding each step before the addition keeps the sum from overflowing.
            if (!readVarint(d, n, pos, step) || step > (1ull << 40) || (i > 0 && step == 0))
                return fail(1);
            index += step;
            if (index > (1ull << 40) || n - pos < 11)
                return fail(1);
            StepPoint p;
            p.hitIndex = index;
            p.value = u16At(d + pos);
            p.level = f32At(d + pos + 2);
            p.fingerprint = u32At(d + pos + 6);
            p.span = d[pos + 10];
            pos += 11;
            if (p.value < 378 || p.value > 2240 || !std::isfinite(p.level) || p.level < 0.0f)
                return fail(1);
            entries.push_back({lane, p});
        }
    }
    // Trailing bytes are tolerated only when the extension field is not zero.
    if (extension == 0 && pos != n)
        return fail(1);
    r.read = entries.size();
    if (static_cast<std::int64_t>(r.rate) != sessionRate)
        return fail(2);
    for (const Entry& e : entries) {
        // The fingerprint covers span hits before the point, the hit itself and two after it: hit
        // 10 with span 3 hashes hits 7 to 12. Near the start the range is cut at 0, since the
        // subtraction would wrap.
        const std::uint64_t from = e.point.hitIndex > e.point.span ? e.point.hitIndex - e.point.span : 0;
        const auto words = [&](std::size_t i) { return hitWords(e.lane, i); };
        if (stepFingerprint(hitCount[static_cast<std::size_t>(e.lane)], words, from, e.point.hitIndex + 2) == e.point.fingerprint)
            r.lanes[static_cast<std::size_t>(e.lane)].push_back(e.point);
    }
    for (const auto& lane : r.lanes)
        r.matched += lane.size();
    if (r.matched == 0)
        return fail(3);
    r.outcome = 0;
    return r;
}

// The order of tests matters: windowStart is known to lie between 0 and hitPosition before the
// difference is taken, so it cannot overflow or go negative. The limit is strict: at 48,000 Hz the
// distance may reach 2303 frames, at 96,000 Hz 4607.
bool hitFeatureKeyReadable(std::uint8_t lane, std::uint8_t flag, std::int64_t rate, std::int64_t hitPosition,
                           std::int64_t windowStart) noexcept
{
    return lane <= 5 && flag <= 1 && rate >= 8000 && rate <= 768000 && windowStart >= 0 && windowStart <= hitPosition &&
           static_cast<std::uint64_t>(hitPosition - windowStart) < 2304ull * static_cast<std::uint64_t>(decimationFactorOf(rate));
}

// All or nothing: one bad key or one non-finite feature discards every record.
std::optional<std::vector<SavedHitFeature>> readHitFeatures(const Bytes& blob)
{
    const std::size_t n = blob.size();
    // 66,392,637 is 9586 records of 6926 bytes plus one, so the largest full blob still passes.
    if (n < 12 || n >= 12 + 66392637ull)
        return std::nullopt;
    const std::uint8_t* d = blob.data();
    const std::uint32_t count = u32At(d + 8);
    // The exact size test precedes the allocation, so count cannot ask for more records than the
    // blob holds, and the reads below stay in bounds.
    if (u32At(d) != 1 || u32At(d + 4) != kSavedFeatureCount || count > kSavedFeatureMaxRecords ||
        n != 12 + kSavedFeatureBytes * static_cast<std::size_t>(count))
        return std::nullopt;
    std::vector<SavedHitFeature> records(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = d + 12 + kSavedFeatureBytes * i;
        SavedHitFeature& r = records[i];
        r.lane = p[0];
        r.flag = p[1];
        // A stored rate above the signed 32-bit range turns negative here and is refused by the
        // key test.
        r.rate = static_cast<std::int32_t>(u32At(p + 2));
        r.hitPosition = static_cast<std::int64_t>(u64At(p + 6));
        r.windowStart = static_cast<std::int64_t>(u64At(p + 14));
        if (!hitFeatureKeyReadable(r.lane, r.flag, r.rate, r.hitPosition, r.windowStart))
            return std::nullopt;
        r.features.resize(kSavedFeatureCount);
        for (std::size_t k = 0; k < kSavedFeatureCount; ++k) {
            // Features start after the 22 key bytes; 22 + 4 x 1726 makes the 6926 bytes of a
            // record.
            r.features[k] = f32At(p + 22 + 4 * k);
            if (!std::isfinite(r.features[k]))
                return std::nullopt;
        }
    }
    return records;
}

// Each value brings its own leading space, so the text can be appended straight after the line's
// header.
void appendLayerText(std::string& text, const EditPanelLayer& layer)
{
    char buf[48];
    const auto real = [&](float v) {
        std::snprintf(buf, sizeof buf, " %.6g", static_cast<double>(v));
        text += buf;
    };
    const auto integer = [&](long long v) {
        std::snprintf(buf, sizeof buf, " %lld", v);
        text += buf;
    };
    real(layer.levelPercent);
    real(layer.trimDb);
    integer(layer.mute);
    integer(layer.solo);
    real(layer.velocityCurve);
    real(layer.curveA);
    real(layer.curveB);
    real(layer.curveC);
}

// Each lane's line is followed directly by the lines of its used stack slots.
std::vector<std::string> valueLogLines(std::int64_t identity, int mode, const PluginStateModel& model)
{
    std::vector<std::string> lines;
    char buf[64];
    for (int lane = 0; lane < kLanes; ++lane) {
        const EditPanelLane& panel = model.editPanel.lanes[static_cast<std::size_t>(lane)];
        std::snprintf(buf, sizeof buf, "D 0x%04X %lld %d %d %d %d 6", 0x0A27, static_cast<long long>(identity), mode, lane,
                      panel.laneOption, panel.roomMixMode);
        std::string line = buf;
        for (const EditPanelLayer& layer : panel.layers)
            appendLayerText(line, layer);
        const std::string prefix = laneParamName(lane, "layer");
        // Matching is by prefix, so entries come out in saved order and repeated ids are all
        // printed.
        for (const ParamValue& p : model.params) {
            if (p.id.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::snprintf(buf, sizeof buf, " %d %.6g", params::findRow(p.id), static_cast<double>(p.value));
            line += buf;
        }
        lines.push_back(std::move(line));
        const LaneStackState& slots = model.stacks.stackLanes[static_cast<std::size_t>(lane)];
        // Unused slots are skipped but still counted, so the printed number is the slot's real
        // index.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const StackSlot& slot = slots[i];
            if (slot.used == 0)
                continue;
            std::snprintf(buf, sizeof buf, "D 0x%04X %lld %d %d %zu %d %d %d 6", 0x0A25, static_cast<long long>(identity), mode,
                          lane, i, slot.level, slot.block.layerOption, slot.block.roomMixMode);
            std::string slotLine = buf;
            for (const EditPanelLayer& layer : slot.block.layers)
                appendLayerText(slotLine, layer);
            lines.push_back(std::move(slotLine));
        }
    }
    return lines;
}

void writeValueLog(std::int64_t identity, int mode, const PluginStateModel& model)
{
    // Tested first so that no text is built when logging is off.
    if (!diag::loggingEnabled())
        return;
    for (const std::string& line : valueLogLines(identity, mode, model))
        diag::appendLine(line);
}

// Unusable references are dropped one by one and the rest keep their order. kind is stamped on
// every result as given and filters nothing, so the caller must pass the set that belongs to it.
std::vector<SimilarityProfile> buildSimilarityList(const SimilarRefSet& refs, int kind)
{
    std::vector<SimilarityProfile> out;
    for (const SimilarRef& r : refs.refs) {
        // The size limits come before the scan of the values, so an oversized profile is rejected
        // without being read through.
        const bool usable = r.lane <= 5 && r.hitId >= 0 && r.profileRate >= 8000 && r.profileRate <= 768000 &&
                            r.profileKind <= 2 && r.profile.size() >= 2304 && r.profile.size() <= 12288 &&
                            std::all_of(r.profile.begin(), r.profile.end(), [](float v) { return std::isfinite(v); }) &&
                            std::isfinite(r.selectionLevel) && !(r.selectionLevel < 0.0f);
        if (!usable)
            continue;
        SimilarityProfile p;
        p.valid = 1;
        p.hitId = r.hitId;
        p.selectionValue = r.selectionValue;
        p.selectionLevel = r.selectionLevel;
        p.lane = r.lane;
        p.kind = kind;
        p.rate = r.profileRate;
        p.profileKind = r.profileKind;
        p.values = r.profile;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kv6::state
