/*
 * Turns a folder share run into one line of JSON and back, writes that text to disk, clears out
 * leftover kits and words the reasons why members were not shared. The writer and reader are a
 * pair: a key or state word changed in one has to change in the other, and files already saved use
 * the present words. Progress inside a member is not restored, so one caught converting or sending
 * comes back as waiting. The state file also steers the sweep, which leaves staged member kits
 * alone while that file exists.
 */
#include "ui/community/FolderState.h"

#include "format/Result.h"
#include "runtime/AppDataFolder.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "services/store/StoreJson.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/ShareService.h"
#include "ui/community/logic/ShareRules.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace kv6::ui::community {

namespace {

namespace store = core::store;
using Kind = core::store::community::CommunityStatus::Kind;

// These words are the on-disk format, not display text. State 0 and any number without a case are
// both written as "waiting".
const char* stateWord(std::uint8_t state) noexcept
{
    switch (state) {
    case 1: return "converting";
    case 2: return "sending";
    case 3: return "live";
    case 4: return "not_shared";
    case 5: return "stopped";
    case 6: return "sent";
    default: return "waiting";
    }
}

// Only finished or settled states survive a reload. "waiting", "converting", "sending" and unknown
// words all give 0, so a member interrupted halfway starts again from the beginning.
std::uint8_t stateOfWord(const std::string& word) noexcept
{
    if (word == "live") return 3;
    if (word == "not_shared") return 4;
    if (word == "stopped") return 5;
    if (word == "sent") return 6;
    return 0;
}

// Gives null both for a missing key and for a value that is not a string (kind 3). The pointer
// refers into the parsed object, so it must not outlive it.
const std::string* stringMember(const store::JsonValue& object, const char* key)
{
    const store::JsonValue* value = store::jsonMember(object, key);
    return value != nullptr && value->kind == 3 ? &value->text : nullptr;
}

// Adds 439 to the reason number to form the error code, so reason 4 is shown with code 443.
std::string coded(int reasonCode)
{
    return core::withErrorCode(shareReasonText(reasonCode), static_cast<long long>(reasonCode) + 439);
}

// A member path that lies inside the saved folder, by its resolved components.
bool insideFolder(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty())
        return false;
    const std::string root = core::pathAbsolute(folder), file = core::pathAbsolute(path);
    // The trailing slash stops a sibling with the same beginning from matching: with the folder
    // "/a/kit", "/a/kitten/x.wav" is refused. The root "/" already ends in one.
    const std::string prefix = root == "/" ? root : root + "/";
    // The strict size test also refuses the folder itself, since a member has to be something
    // below it.
    return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string folderShareStateFile()
{
    return appDataFolder().getChildFile("Community Uploads").getChildFile("folder-share.json").getFullPathName().toStdString();
}

std::string folderStagingFolder()
{
    return appDataFolder().getChildFile("Community Uploads").getChildFile("Folder").getFullPathName().toStdString();
}

std::string folderShareStateText(const logic::FolderShareModel& model)
{
    std::string out;
    out.reserve(256 + model.members.size() * 160);
    const auto quoted = [&out](const std::string& text) { out += store::jsonQuote(text); };
    out += "{\"v\":1,\"folder\":";
    quoted(model.folder);
    out += ",\"name\":";
    quoted(model.name);
    out += ",\"description\":";
    // A description that cannot be normalised is saved as empty, so saving the run still goes
    // ahead.
    quoted(normalizeDescription(model.description).value_or(std::string()));
    out += ",\"drum\":";
    quoted(model.drum);
    out += ",\"handle\":";
    // A handle is written only in state 2. The reader relies on this: it takes any non-empty
    // handle as being in state 2.
    quoted(model.handleState == 2 ? model.handle : std::string());
    out += ",\"collection_id\":";
    quoted(model.collectionId);
    out += model.stopRequested ? ",\"stopped\":true" : ",\"stopped\":false";
    out += ",\"tags\":[";
    for (std::size_t i = 0; i < model.tags.size(); ++i) {
        if (i != 0)
            out += ',';
        quoted(model.tags[i]);
    }
    out += "],\"members\":[";
    // Tracks the first entry written rather than the loop position, because a skipped index would
    // otherwise leave a stray comma at the start of the array.
    bool first = true;
    // Members are indices into the rows, and one past the end is left out of the file.
    for (const std::size_t m : model.members) {
        if (m >= model.rows.size())
            continue;
        const auto& row = model.rows[m];
        out += first ? "{\"path\":" : ",{\"path\":";
        first = false;
        quoted(row.path);
        out += ",\"rel\":";
        quoted(row.rel);
        out += ",\"name\":";
        quoted(row.name);
        out += ",\"drum\":";
        // Saves the drum that applies to the row after the model's choice is taken into account,
        // so the reader can store it as the row's own.
        quoted(logic::effectiveDrum(model, row));
        out += ",\"state\":\"";
        out += stateWord(row.state);
        out += "\",\"zem_id\":";
        quoted(row.zemId);
        out += ",\"reason\":";
        quoted(row.reason);
        out += '}';
    }
    out += "]}";
    return out;
}

// Checks the size before parsing, then the overall shape, then each member. The caller gets a
// complete model or none, never a partly filled one.
std::optional<logic::FolderShareModel> readFolderShareState(const std::string& text)
{
    if (text.size() > kMostStateFileBytes)
        return std::nullopt;
    store::JsonReader reader{text.data(), text.size(), 0};
    store::JsonValue root;
    if (!store::parseJson(reader, root, 0) || root.kind != 5)
        return std::nullopt;
    // The parser stops after the first value, so anything but whitespace behind it refuses the
    // file.
    for (std::size_t i = reader.pos; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return std::nullopt;
    const store::JsonValue* v = store::jsonMember(root, "v");
    if (v == nullptr || v->kind != 2 || !std::isfinite(v->number) || std::trunc(v->number) != 1.0)
        return std::nullopt;
    const std::string* folder = stringMember(root, "folder");
    const std::string* name = stringMember(root, "name");
    const std::string* description = stringMember(root, "description");
    const std::string* drum = stringMember(root, "drum");
    const std::string* handle = stringMember(root, "handle");
    const std::string* collection = stringMember(root, "collection_id");
    const store::JsonValue* members = store::jsonMember(root, "members");
    if (!folder || !name || !description || !drum || !handle || !collection || members == nullptr || members->kind != 4
        || members->items.size() > kFolderFileLimit)
        return std::nullopt;
    // An empty id is accepted, as a run may be saved without a collection; any other value must be
    // a plain id.
    if (!collection->empty() && !core::store::community::isPlainId(*collection))
        return std::nullopt;
    logic::FolderShareModel model;
    model.folder = *folder;
    model.name = *name;
    model.description = *description;
    model.drum = *drum;
    if (!handle->empty()) {
        model.handle = *handle;
        model.handleState = 2;
    }
    model.collectionId = *collection;
    const store::JsonValue* stopped = store::jsonMember(root, "stopped");
    model.stopRequested = stopped != nullptr && stopped->kind == 1 && stopped->boolValue;
    // Tags are read leniently, unlike members: wrong kinds and tags that do not normalise are
    // skipped, and reading ends at kMaxTags.
    if (const store::JsonValue* tags = store::jsonMember(root, "tags"); tags != nullptr && tags->kind == 4)
        for (const auto& item : tags->items) {
            if (model.tags.size() >= kMaxTags)
                break;
            if (item.kind != 3)
                continue;
            if (auto tag = normalizeTag(item.text))
                model.tags.push_back(std::move(*tag));
        }
    // One bad member refuses the whole file. Only "rel" may be missing.
    for (const auto& item : members->items) {
        if (item.kind != 5)
            return std::nullopt;
        const std::string* path = stringMember(item, "path");
        const std::string* memberName = stringMember(item, "name");
        const std::string* memberDrum = stringMember(item, "drum");
        const std::string* state = stringMember(item, "state");
        const std::string* zemId = stringMember(item, "zem_id");
        const std::string* reason = stringMember(item, "reason");
        if (!path || path->empty() || !memberName || !memberDrum || !state || !zemId || !reason)
            return std::nullopt;
        if (drumFromWord(*memberDrum) == 0 || !insideFolder(model.folder, *path) || !isFolderAudioName(*path))
            return std::nullopt;
        logic::FolderShareRow row;
        row.path = *path;
        if (const std::string* rel = stringMember(item, "rel"))
            row.rel = *rel;
        row.name = *memberName;
        row.drum = *memberDrum;
        row.state = stateOfWord(*state);
        // In a stopped run, a member that would come back as waiting is marked stopped instead.
        // This includes one that was saved while sending.
        if (row.state == 0 && model.stopRequested)
            row.state = 5;
        row.zemId = *zemId;
        row.reason = *reason;
        row.audio = true;
        row.read = true;
        row.sameAs = kNoRow;
        // The index is taken before the row is appended, so it is that row's position. Members
        // therefore run 0, 1, 2 and so on, matching the rows.
        model.members.push_back(model.rows.size());
        model.rows.push_back(std::move(row));
    }
    model.rightsConfirmed = true;
    model.phase = 1;
    // Comes last because the rows, the members and the stop flag have to be in place first.
    model.recomputePhase();
    return model;
}

bool writeFolderShareStateText(const std::string& path, const std::string& text)
{
    const std::size_t cut = path.find_last_of('/');
    struct stat info {};
    // A failure to create the folder is ignored here, because the write below then fails and
    // returns false.
    if (cut != std::string::npos && ::stat(path.substr(0, cut).c_str(), &info) != 0)
        (void) juce::File(juce::String::fromUTF8(path.substr(0, cut).c_str())).createDirectory();
    core::AtomicWriteOptions options;
    options.lockTimeoutMs = 1000;
    return core::writeFileAtomically(path, text.data(), text.size(), options);
}

// Row 3 at 255 ms gives "member-3-ff". The "member-" start has to stay in step with the pattern
// used by sweepFolderUploads.
std::string memberStem(std::size_t row, std::uint64_t wallMs)
{
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(wallMs));
    return "member-" + std::to_string(row) + "-" + hex;
}

void sweepFolderUploads(std::int64_t wallMs)
{
    const juce::File uploads = appDataFolder().getChildFile("Community Uploads");
    const std::int64_t cutoff = wallMs - kStaleUploadMs;
    const auto sweep = [cutoff](const juce::File& folder, const char* pattern) {
        // The search does not enter subfolders, so each folder needs its own call.
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, pattern)) {
            struct stat info {};
            const std::string path = file.getFullPathName().toStdString();
            // lstat reads the entry itself, so a symbolic link is judged by its own age and not by
            // its target's.
            const bool known = ::lstat(path.c_str(), &info) == 0;
            // Seconds and nanoseconds are joined into milliseconds: 2 s and 500000000 ns make
            // 2500. A file exactly at the cutoff is kept.
            const std::int64_t modified = known ? std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000 : 0;
            if (!known || modified < cutoff)
                (void) file.deleteFile();
        }
    };
    sweep(uploads, "without-*.zem");
    const juce::File state(juce::String::fromUTF8(folderShareStateFile().c_str()));
    // While a state file exists, a saved run may still need its staged kits, whatever their age.
    if (!state.existsAsFile())
        sweep(uploads.getChildFile("Folder"), "member-*.zem");
}

// A duplicate gets plain text without an error code, naming the first sharer if known. Codes not
// listed here fall back to reason 10.
std::string memberRefusalReason(const std::string& code, const std::string& firstHandle)
{
    if (code == "duplicate")
        return firstHandle.empty() ? std::string("same as a ZEM already shared") : "same as a ZEM by " + firstHandle;
    if (code == "too_large") return coded(4);
    if (code == "empty") return coded(5);
    if (code == "removed") return coded(9);
    if (code == "invalid") return coded(8);
    return coded(10);
}

std::string memberStageReason(unsigned stage, Kind kind)
{
    // Stage 0 means no stage is to blame, so the service status decides the text; other stages are
    // mapped to a failure number first.
    if (stage == 0)
        return memberStatusReason(kind);
    return coded(static_cast<int>(failureForReadStatus(stage)));
}

std::string memberStatusReason(Kind kind)
{
    switch (kind) {
    case Kind::Ok: return {};
    // Offline and unavailable are worded without an error code, unlike the other failures below.
    case Kind::Offline: return shareReasonText(12);
    case Kind::Unavailable: return shareReasonText(13);
    case Kind::TooLarge: return coded(4);
    case Kind::Removed: return coded(9);
    case Kind::Integrity: return coded(8);
    default: return coded(10);
    }
}

// Rounds down, so 199 of 200 gives 99 and 100 appears only once everything is sent. A count above
// the total is held at 100.
std::optional<int> memberPercent(std::uint64_t done, std::uint64_t total) noexcept
{
    if (total == 0)
        return std::nullopt;
    const std::uint64_t percent = done * 100 / total;
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

}  // namespace kv6::ui::community
