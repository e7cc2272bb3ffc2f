/*
 * Decides where a kit save goes, prepares articulation numbers and extra row entries for it, and
 * words the notices shown afterwards. A suggested copy name from defaultSavePath is tested through
 * resolveSaveTarget, so the suggestion and the path rules agree on folder and extension. The row
 * helpers change one sample row in place and go through putExtraKey, which keeps one entry per key
 * in ascending order. A row's hash and audio format must be set before its measurement is stored,
 * because the record copies them. Nothing here writes a file.
 */
#include "ui/zemedit/model/ZemEditSave.h"

#include "format/Cbor.h"
#include "runtime/Paths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sys/stat.h>

namespace kv6::ui::zemedit::logic {

// Gives a fixed 16-digit lowercase hex id. The same path always yields the same id, so changing
// the prefixes or constants changes the ids of existing kits. A kit without a path is identified
// by name alone, so two such kits with equal names share an id.
std::string makeHexId(const std::string& path, const std::string& kitName)
{
    // The prefixes keep a kit name that happens to equal some path from hashing the same text as
    // that path.
    const std::string key = path.empty() ? "new:" + kitName : "src:" + path;
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    std::string text(16, '0');
    static const char* digits = "0123456789abcdef";
    // Filled from the right, lowest four bits first, so small values keep their leading zeros.
    for (int i = 15; i >= 0; --i, h >>= 4)
        text[static_cast<std::size_t>(i)] = digits[h & 15u];
    return text;
}

namespace {

// A folder with this name counts as existing too, which makes the callers move on to another name.
bool targetExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool neverOverwritten(int contentClass)
{
    return contentClass == 1 || contentClass == 2 || contentClass == 4;
}

std::string folderOfKitPath(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// Three cases, in order: a given name makes a new file in copyFolder, else in saveFolder or beside
// the kit depending on the class; without a name, an overwritable kit is saved onto its own path;
// otherwise a free name in saveFolder is searched. The named case does not look at the disk, so
// the caller must check for an existing file.
SaveTarget resolveSaveTarget(const std::string& kitPath, int contentClass, const std::string& saveFolder,
                             const std::string& name, const std::string& copyFolder)
{
    SaveTarget t;
    t.newFile = neverOverwritten(contentClass);
    const std::string file = core::pathFileName(kitPath);
    // The extension is whatever follows the stem, so Snare.zem gives .zem; min keeps substr in
    // range should the stem be longer than the file name.
    std::string ext = file.substr(std::min(file.size(), core::pathStem(kitPath).size()));
    if (ext.empty())
        ext = ".zem";
    if (!name.empty()) {
        const std::string folder = !copyFolder.empty() ? copyFolder : t.newFile ? saveFolder : folderOfKitPath(kitPath);
        t.path = core::pathJoin(folder, name + ext);
        t.newFile = true;
        return t;
    }
    if (!t.newFile) {
        t.path = kitPath;
        return t;
    }
    t.path = core::pathJoin(saveFolder, file);
    // Numbering starts at 2 because the plain name counts as the first: Kit.zem, then Kit 2.zem,
    // then Kit 3.zem.
    for (int n = 2; targetExists(t.path); ++n)
        t.path = core::pathJoin(saveFolder, core::pathStem(kitPath) + " " + std::to_string(n) + ext);
    return t;
}

// An empty choice, or one without a file name, returns the result's default state. Code 2 means
// the choice lies in the refused folder, and code 0 comes with a usable path.
ChosenSavePath resolveChosenSavePath(const std::string& chosen, const std::string& refusedFolder)
{
    ChosenSavePath r;
    if (chosen.empty() || core::pathFileName(chosen).empty())
        return r;
    if (!refusedFolder.empty() && isSameOrInside(chosen, refusedFolder)) {
        r.code = 2;
        return r;
    }
    r.code = 0;
    // Another extension is kept and extended rather than replaced: Kit.wav becomes Kit.wav.zem.
    r.path = core::pathExtension(chosen) == ".zem" ? chosen : chosen + ".zem";
    return r;
}

// Returns one number per articulation, parallel to the model's list, with 0 for those no indexed
// sample uses. Existing ones claim their ids first, then new ones their preferred numbers, then
// the rest the lowest free ones. With existing ids 1 and 3 and a new articulation preferring 3,
// the new one gets 2.
std::vector<std::uint64_t> numberArticulations(const ZemEditViewModel& vm)
{
    const auto& m = vm.model;
    const std::size_t n = m.articulations.size();
    std::vector<std::uint64_t> numbers(n, 0);
    std::vector<bool> used(n, false);
    for (const auto& [uid, index] : m.sampleIndex)
        if (index < m.samples.size()) {
            const std::int32_t a = m.samples[index].articulation;
            if (a >= 0 && static_cast<std::size_t>(a) < n)
                used[static_cast<std::size_t>(a)] = true;
        }
    std::set<std::uint64_t> taken;
    for (std::size_t i = 0; i < n; ++i)
        if (used[i] && !m.articulations[i].newMark) {
            numbers[i] = m.articulations[i].id;
            taken.insert(numbers[i]);
        }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& d = m.articulations[i];
        // The insert is both test and claim: when two new articulations prefer the same number,
        // the earlier in the list gets it and the other falls through to the last pass.
        if (used[i] && d.newMark && d.preferredId != 0 && taken.insert(d.preferredId).second)
            numbers[i] = d.preferredId;
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    // Remaining new articulations are numbered by ascending id, not by list position, so
    // reordering the list does not change their numbers.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return m.articulations[a].id < m.articulations[b].id; });
    std::uint64_t k = 1;
    for (const std::size_t i : order) {
        if (!used[i] || !m.articulations[i].newMark || numbers[i] != 0)
            continue;
        while (taken.count(k) != 0)
            ++k;
        numbers[i] = k;
        taken.insert(k);
    }
    return numbers;
}

fmt::Bytes floatItemBytes(double value)
{
    fmt::CborWriter w;
    w.writeFloat(value);
    return w.takeBytes();
}

namespace {

// Replaces every entry under the key with one, or only removes them when bytes is empty. The
// stable sort leaves other entries that share a key in their existing order.
void putExtraKey(fmt::KeptKeys& keys, std::uint64_t key, fmt::Bytes bytes)
{
    std::erase_if(keys, [key](const fmt::CborMapEntry& e) { return e.key == key; });
    if (!bytes.empty())
        keys.push_back({key, std::move(bytes)});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const fmt::CborMapEntry& a, const fmt::CborMapEntry& b) { return a.key < b.key; });
}

}  // namespace

void storeHitStrength(fmt::SmplEntry& row, const HitStrength& m)
{
    // A measurement that cannot be stored also removes the old record, so no stale one stays in
    // the row. One that ran but found no valid strength is still stored, with a false flag and
    // 0.0.
    if (m.kind != 1 || !m.measured || m.failed || !row.plain_hash || (m.valid && !std::isfinite(m.strengthDb))) {
        putExtraKey(row.kept_keys, 1002, {});
        return;
    }
    fmt::CborWriter w;
    w.beginArray(11);
    w.writeUnsigned(1);
    w.writeBool(m.valid);
    w.writeFloat(m.valid ? m.strengthDb : 0.0);
    w.writeUnsigned(m.onsetFrame);
    // The hash and the format and play range below tie the record to this audio; the reader
    // accepts it only for the same audio. The item count must stay at 11 to match the array
    // header.
    w.writeBytes(fmt::ByteView(row.plain_hash->data(), row.plain_hash->size()));
    const std::uint64_t frames = row.frames.value_or(0);
    w.writeUnsigned(row.rate.value_or(44100));
    w.writeUnsigned(row.bits.value_or(16));
    w.writeUnsigned(row.channels.value_or(1));
    w.writeUnsigned(frames);
    w.writeUnsigned(row.playback_start.value_or(0));
    w.writeUnsigned(row.playback_end.value_or(frames));
    putExtraKey(row.kept_keys, 1002, w.takeBytes());
}

void storeSortLock(fmt::SmplEntry& row, bool locked)
{
    fmt::Bytes item;
    // 0xF5 is CBOR true. An unlocked row gets no entry at all, which reads back as 0.
    if (locked)
        item.push_back(0xF5);
    putExtraKey(row.kept_keys, 1003, std::move(item));
}

}  // namespace kv6::ui::zemedit::logic

namespace kv6::ui::zemedit {

// Returns a bare name without folder or extension: for Snare.zem, Snare_1, or Snare_2 if the first
// is taken. Passing the kind on makes the check look in the folder the save would use.
std::string defaultSavePath(const std::string& source, int kind, const juce::File& folder)
{
    const std::string stem = core::pathStem(source);
    const std::string saveFolder = folder.getFullPathName().toStdString();
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = stem + "_" + std::to_string(n);
        if (!logic::targetExists(logic::resolveSaveTarget(source, kind, saveFolder, name, {}).path))
            return name;
    }
    return stem + "_copy";
}

// The first usable folder wins: the setting, then firstLocation, then userZems. An empty File
// means none qualified, and the caller has to handle it.
juce::File pickSaveFolder(const juce::String& settingFolder, const juce::File& firstLocation, const juce::File& userZems,
                          const juce::File& unsavedFolder)
{
    const std::string refused = unsavedFolder.getFullPathName().toStdString();
    const auto usable = [&refused](const juce::File& f) {
        return f != juce::File() && logic::isUsableSaveFolder(refused, f.getFullPathName().toStdString());
    };
    // The absolute-path test comes first because juce::File expects an absolute path.
    if (juce::File::isAbsolutePath(settingFolder) && usable(juce::File(settingFolder)))
        return juce::File(settingFolder);
    if (usable(firstLocation))
        return firstLocation;
    if (usable(userZems))
        return userZems;
    return {};
}

SaveNotice saveFailureNotice(const SaveResult&, bool noSamples)
{
    // The writer's own message goes to the log, never to the user.
    const char* text = noSamples ? "This ZEM has no samples. Add a sample, then save it."
                                 : "The ZEM could not be saved. The file on disk was not changed.";
    return {"Cannot save the ZEM", juce::String::fromUTF8(core::withErrorCode(text, 455).c_str())};
}

// Lists at most six names; eight give six and then "and 2 more".
std::string joinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 6; ++i)
        out += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 6)
        out += " and " + std::to_string(names.size() - 6) + " more";
    return out;
}

std::string roomPairingNoticeText(const SaveResult& result)
{
    const auto& names = result.unpairedNames;
    if (names.empty())
        return {};
    // Indexed by reason code. Code 0 and codes above 9 use the fallback text below, so a new
    // reason needs both a row here and a higher limit there.
    static const char* const kReasons[] = {
        "",
        "more than one direct sample fits",
        "another room sample fits the same direct sample",
        "its direct sample already has a room sample on this channel",
        "its name reads more than one way, and the readings don\xE2\x80\x99t name the same direct sample",
        "set to no partner",
        "the recordings don\xE2\x80\x99t match",
        "only an articulation word (such as Center or Edge) sets its name apart from a direct sample\xE2\x80\x99s, so it "
        "isn\xE2\x80\x99t paired by itself; rename it to match its direct sample apart from the mic label",
        "its name matches a direct sample\xE2\x80\x99s only through a label Kolvaren can\xE2\x80\x99t confirm; rename it "
        "to match its direct sample apart from the mic label",
        "held for you to check, so pick its direct sample",
    };
    const auto& codes = result.unpairedReasons;
    const std::string opening = names.size() == 1 ? "This room sample doesn't" : "These room samples don't";
    std::string text = "The zem was saved. " + opening;
    // Reasons are used only when there is one per name and at least one is not 0; this also makes
    // indexing codes by name position valid below.
    const bool byReason = codes.size() == names.size() &&
                          std::any_of(codes.begin(), codes.end(), [](std::uint8_t c) { return c != 0; });
    if (byReason) {
        text += " play yet.";
        // The set visits each code once in ascending order. Codes 0, 2, 2 for A, B, C give one
        // sentence naming A and a second naming B and C.
        for (const std::uint8_t code : std::set<std::uint8_t>(codes.begin(), codes.end())) {
            std::string reason = code >= 1 && code <= 9 ? kReasons[code] : "no direct sample's name fits";
            reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
            std::vector<std::string> named;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (codes[i] == code)
                    named.push_back(names[i]);
            text += " " + reason + ": " + joinNames(named) + ".";
        }
        text += " ";
    } else {
        text += " play yet because no direct sample has a matching name: " + joinNames(names) + ". ";
    }
    if (!result.pairingRule.empty())
        return text + result.pairingRule +
               " A room sample plays with the direct sample whose name is the same apart from that label.";
    return text + "A room sample plays with the direct sample whose name is the same apart from the mic label, for "
                  "example Snare 3 Direct and Snare 3 Room A.";
}

}  // namespace kv6::ui::zemedit
