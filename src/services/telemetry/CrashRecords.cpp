// The search that ties a crash record on disk to a dead session: the host's own dump
// folders, then the OS crash reports. Reads only; writes and logs nothing.
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Utf8.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kv6::telem {
namespace {

// Decides which file on disk, if any, records the death of a given session. findDeadSessionRecord
// takes the host name and process facts from the marker, tries the host's dump folders through
// findHostMinidump, and turns to the OS reports only when that yields nothing. Both paths reduce a
// file to a process id, a launch time and a record time, which matchKind compares with the
// session. Both drop a record whose key is already a line of the sent records, and keep the latest
// of the rest. Nothing is held between calls: the caller passes the sent records in and adds the
// new key itself.
constexpr std::int64_t kToleranceMs = 2000;
constexpr std::int64_t kMaxReportBytes = 67108864;
constexpr std::int64_t kMaxDumpBytes = 20971520;

bool recordNamesProduct(const std::string& s)
{
    return s.find("Kolvaren 6") != std::string::npos || s.find("kolvaren6") != std::string::npos;
}

bool recordIsIps(const juce::String& name) { return name.endsWithIgnoreCase(".ips"); }

// Files directly in the folder matching the pattern, hidden ones included, in listing order.
juce::Array<juce::File> recordFilesIn(const juce::File& folder, const char* pattern)
{
    juce::Array<juce::File> out;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, pattern, juce::File::findFiles))
        out.add(entry.getFile());
    return out;
}

std::int64_t recordFileSize(const juce::File& f)
{
    struct stat st {};
    // A size of -1 fails the "size < 33" tests of the dump searches, so a file that vanished after
    // listing is skipped there.
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool loadRecordBytes(const juce::File& f, std::string& out)
{
    juce::MemoryBlock block;
    if (!f.loadFileAsData(block))
        return false;
    out.assign(static_cast<const char*>(block.getData()), block.getSize());
    return true;
}

}  // namespace

std::int64_t fileTimeMs(const juce::File& f)
{
    struct stat st {};
    if (f.getFullPathName().isEmpty() || ::stat(f.getFullPathName().toRawUTF8(), &st) != 0)
        return 0;
    // Whole seconds become ms and the nanoseconds are cut, not rounded: 12 s and 345678900 ns give
    // 12345. The result goes into the record key, so another rounding would stop keys already
    // written from matching.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Zero or less in a field means "unknown", and a test runs only when both of its sides are known.
// The tests go from rejection to the strongest evidence, so their order decides the result.
int matchKind(const SessionIdentity& s, const RecordFacts& r) noexcept
{
    // A record cannot predate the session it describes. With a start of 100000, a record at 98000
    // still passes and one at 97999 is rejected.
    if (s.startMs > 0 && r.timeMs > 0 && r.timeMs < s.startMs - kToleranceMs)
        return 0;
    // When the session's own launch time is unknown, its start stands in as an upper bound: a
    // process launched more than 2 s after the session began cannot have hosted it. With the
    // launch time known, the closer comparison below decides.
    if (s.startMs > 0 && r.launchMs > 0 && r.launchMs > s.startMs + kToleranceMs && s.launchMs <= 0)
        return 0;
    const bool pids = s.pid > 0 && r.pid > 0;
    if (pids && s.pid != r.pid)
        return 0;
    // Two known launch times settle the match alone. Equal pids with launch times 2001 ms apart
    // are rejected, because the system reuses pids and the record then belongs to another process.
    if (s.launchMs > 0 && r.launchMs > 0) {
        const std::int64_t d = s.launchMs > r.launchMs ? s.launchMs - r.launchMs : r.launchMs - s.launchMs;
        const bool agree = d <= kToleranceMs;
        if (pids)
            return agree ? 1 : 0;
        return agree ? 2 : 0;
    }
    if (pids)
        return 1;
    // Neither pid nor launch time could be compared, so only time speaks for the record. That
    // counts as the weakest match, and only if the session's start is known.
    return s.startMs > 0 ? 3 : 0;
}

// The time is part of the key, so a later file with the same name but another time is a new
// record. The format must stay as it is, since keys are compared as whole lines with those stored
// earlier.
std::string recordKey(const std::string& name, std::int64_t timeMs) { return name + "|0|" + std::to_string(timeMs); }

std::string sessionRecordKey(const juce::String& markerName, std::int64_t startMs)
{
    return "session " + markerName.toStdString() + " " + std::to_string(startMs);
}

// Each line of the text without its "\n" and one trailing "\r", until `f` returns true.
template <class F>
bool anyLine(const std::string& text, F&& f)
{
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // `next` is fixed before `end` is clamped. Without a final "\n" both become the text's
        // size, which ends the loop after the last line.
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t n = end - from;
        if (n > 0 && text[from + n - 1] == '\r')
            --n;
        if (f(std::string_view(text).substr(from, n)))
            return true;
        from = next;
    }
    return false;
}

bool containsLine(const std::string& text, const std::string& line)
{
    return anyLine(text, [&line](std::string_view l) { return l == line; });
}

std::string composeSentRecords(const std::string& oldText, const std::string& key)
{
    std::vector<std::string> lines;
    anyLine(oldText, [&lines](std::string_view l) {
        if (!l.empty())
            lines.emplace_back(l);
        // Returning false keeps anyLine going to the end, so it serves here as a plain loop over
        // the lines.
        return false;
    });
    std::string out;
    // Keeping 255 old lines leaves room for the new key, so the file holds at most 256. With 300
    // old lines, `first` is 45 and the oldest 45 are dropped. A key already present is not looked
    // for and would appear twice.
    const std::size_t first = lines.size() > 255 ? lines.size() - 255 : 0;
    for (std::size_t i = first; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out + key + "\n";
}

const char* recordKindText(int kind) noexcept
{
    static const char* const kTexts[] = {"none", "os-ips", "os-crash-report", "windows-error-report", "host-minidump",
                                         "standalone-sdk-minidump"};
    return kind >= 1 && kind <= 5 ? kTexts[kind] : "none";
}

const char* matchKindText(int match) noexcept
{
    static const char* const kTexts[] = {"none", "pid", "launch", "time"};
    return match >= 1 && match <= 3 ? kTexts[match] : "none";
}

// An .ips report gives pid and launch time through its parser; any other report gives at most a
// pid from its "Process:" line. Whatever cannot be read stays 0, which matchKind takes as unknown,
// so a malformed report can still match by time.
RecordFacts readReportFacts(const juce::String& name, const juce::String& text, std::int64_t timeMs)
{
    RecordFacts f;
    f.timeMs = timeMs;
    const std::string bytes = text.toStdString();
    if (recordIsIps(name)) {
        const IpsReport r = readIpsReport(bytes.data(), bytes.size());
        if (r.ok) {
            f.pid = r.pid;
            f.launchMs = r.procLaunchMs;
        }
        return f;
    }
    if (bytes.size() < 8)
        return f;
    const std::size_t at = bytes.find("Process:");
    if (at == std::string::npos)
        return f;
    const std::size_t end = bytes.find('\n', at);
    const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Searching from the right passes over brackets in the process name: "Process: Synth [x]
    // [512]" gives 512.
    const std::size_t open = line.rfind('['), close = line.rfind(']');
    // Rejects missing, empty or reversed brackets, and more than 11 characters between them.
    // Together with the digits-only test below, this keeps strtoll from overflowing.
    if (open == std::string::npos || close == std::string::npos || close <= open + 1 || close - open > 12)
        return f;
    const std::string digits = line.substr(open + 1, close - open - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return f;
    f.pid = std::strtoll(digits.c_str(), nullptr, 10);
    return f;
}

// A row applies when the host name begins with its prefix, case included. A row with a null folder
// adds nothing, so such a host gives an empty list, as an unlisted one does, and the search moves
// on to the OS reports.
juce::Array<juce::File> hostDumpFolders(const juce::String& hostName)
{
    struct Row {
        const char* prefix;
        const char* folder;
    };
    static const Row kRows[] = {{"Pro Tools", "Library/Logs/Avid/Crashlog/ProTools"},
                                {"ProTools", "Library/Logs/Avid/Crashlog/ProTools"},
                                {"Cubase", nullptr},
                                {"Nuendo", nullptr},
                                {"Studio One", nullptr},
                                {"Studio Pro", nullptr},
                                {"Sequoia", nullptr},
                                {"Sam", nullptr}};
    juce::Array<juce::File> out;
    const std::string name = hostName.toStdString();
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    for (const Row& r : kRows)
        if (name.rfind(r.prefix, 0) == 0 && r.folder != nullptr)
            out.add(home.getChildFile(r.folder));
    return out;
}

bool dumpTiesToSession(const MinidumpFacts& facts, const juce::String& fileName, law::Window window,
                       const SessionIdentity& identity, const std::string& sentRecords, std::int64_t after,
                       int& match, std::string& key)
{
    // The dump header holds whole seconds, so `t` can lie up to 999 ms before the real crash.
    const std::int64_t t = static_cast<std::int64_t>(facts.timeDateStamp) * 1000;
    // `after` is the time of the best dump so far. The strict comparison makes the later dump win
    // and, at equal times, keeps the one found first.
    if (t < window.from || t > window.to || (after > 0 && t <= after))
        return false;
    // `match` and `key` may be written even when the result is false, so callers must use them
    // only after true.
    match = matchKind(identity, {facts.processId, static_cast<std::int64_t>(facts.processCreateTime) * 1000, t});
    if (match == 0)
        return false;
    // The key takes the dump's own time, not the file's modification time, so copying or touching
    // the file under the same name does not make it a new record.
    key = recordKey(fileName.toStdString(), t);
    return !containsLine(sentRecords, key);
}

// Goes through all files of all folders and keeps the best so far in a local record, replaced only
// by a later dump that passes every test. The cheap tests on size and file time come before the
// file is loaded.
bool findHostMinidump(const juce::Array<juce::File>& folders, law::Window window, const std::string& sentRecords,
                      FoundRecord& out, const SessionIdentity& identity)
{
    bool accepted = false;
    FoundRecord best;
    for (const juce::File& folder : folders) {
        if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
            continue;
        juce::Array<juce::File> files;
        for (const char* pattern : {"*.crash", "*.dmp", "*.mdmp"})
            files.addArray(recordFilesIn(folder, pattern));
        for (const juce::File& f : files) {
            const std::int64_t size = recordFileSize(f);
            // A minidump header alone takes 32 bytes, so a smaller file cannot hold one. The upper
            // bound is the larger report limit because the file may be an upload body around the
            // dump; the dump itself is measured again below.
            if (size < 33 || size > kMaxReportBytes)
                continue;
            // A file last written before the window opened cannot hold a dump from inside it. A
            // time of 0, for a file that cannot be examined, is dropped here too when the window
            // starts above 0.
            if (fileTimeMs(f) < window.from)
                continue;
            std::string bytes;
            if (!loadRecordBytes(f, bytes))
                continue;
            std::vector<std::pair<std::string, std::string>> fields;
            std::string dump;
            // The content decides, not the extension: a bare dump starts with "MDMP", and anything
            // else is tried as a multipart body, whose form fields are then kept as well.
            if (bytes.size() >= 4 && bytes.compare(0, 4, "MDMP") == 0) {
                dump = std::move(bytes);
            } else {
                MultipartDump m = readMultipartDump(bytes.data(), bytes.size());
                if (!m.found)
                    continue;
                dump = std::move(m.dump);
                fields = std::move(m.fields);
            }
            const MinidumpFacts facts = readMinidump(dump.data(), dump.size());
            if (!facts.ok)
                continue;
            // These folders hold the host's crashes whatever caused them, so one of the dump's
            // modules must carry the product's name. That shows the product was loaded, not that
            // it was at fault.
            bool named = false;
            for (const std::string& module : facts.moduleNames)
                named = named || recordNamesProduct(module);
            if (!named || static_cast<std::int64_t>(dump.size()) > kMaxDumpBytes)
                continue;
            const std::int64_t timeMs = static_cast<std::int64_t>(facts.timeDateStamp) * 1000;
            int match = 0;
            std::string key;
            if (!dumpTiesToSession(facts, f.getFileName(), window, identity, sentRecords, accepted ? best.timeMs : 0, match, key))
                continue;
            best = FoundRecord{};
            best.kind = 4;
            best.match = match;
            // The attachment is named for the extracted dump, so "a.crash" becomes "a.dmp". The
            // key was built from the name on disk and must stay so, or the next scan would not
            // recognise the file.
            best.name = f.getFileNameWithoutExtension() + ".dmp";
            best.bytes = std::move(dump);
            // Names of form fields whose values are left alone. The value of any other field goes
            // into extraValues, the list scrubDumpBytes takes for blanking text inside the dump.
            static const char* const kKnown[] = {"ver", "prod", "plat", "Config", "format", "vendor", "version",
                                                 "BuildID", "platform", "plugin.id", "ProductName", "plugin.name",
                                                 "plugin.module", "plugin.version", "report.creator_agent"};
            bool seenModule = false, seenId = false, seenName = false, seenVersion = false;
            for (const auto& [name, value] : fields) {
                bool known = false;
                for (const char* k : kKnown)
                    known = known || name == k;
                if (!known)
                    best.extraValues.push_back(value);
                // The first field of a given name wins, even if its cleaned value is empty; later
                // duplicates are ignored. The init-captures are needed because C++17 lambdas
                // cannot capture structured bindings directly.
                auto take = [&, &name = name, &value = value](const char* field, bool& seen, std::string& into) {
                    if (!seen && name == field) {
                        seen = true;
                        into = sanitiseTagValue(value.data(), value.size());
                    }
                };
                take("plugin.module", seenModule, best.pluginModule);
                take("plugin.id", seenId, best.pluginId);
                take("plugin.name", seenName, best.pluginName);
                take("plugin.version", seenVersion, best.pluginVersion);
            }
            best.timeMs = timeMs;
            best.key = key;
            accepted = true;
        }
    }
    if (accepted)
        out = std::move(best);
    return accepted;
}

// Answers only whether the kit knows of this session's crash. So, unlike findKitDump, it also
// looks at dumps not yet completed and ignores both the upload mark and the sent records.
bool crashKitHasSessionDump(const juce::File& database, law::Window window, const SessionIdentity& identity)
{
    if (!database.isDirectory())
        return false;
    for (const char* sub : {"new", "pending", "completed"})
        for (const juce::File& f : recordFilesIn(database.getChildFile(sub), "*.dmp")) {
            const std::int64_t size = recordFileSize(f);
            std::string bytes;
            if (size < 33 || size > kMaxDumpBytes || !loadRecordBytes(f, bytes))
                continue;
            const MinidumpFacts facts = readMinidump(bytes.data(), bytes.size());
            const std::int64_t timeMs = static_cast<std::int64_t>(facts.timeDateStamp) * 1000;
            if (facts.ok && timeMs >= window.from && timeMs <= window.to
                && matchKind(identity, {facts.processId, static_cast<std::int64_t>(facts.processCreateTime) * 1000, timeMs}) != 0)
                return true;
        }
    return false;
}

bool TelemetryService6::findDeadSessionRecord(const JsonValue& marker, law::Window window,
                                              const std::string& sentRecords, FoundRecord& out) const
{
    const juce::String hostName = juce::File(juce::String::fromUTF8(core::wellFormedUtf8(stringField(marker.member("hostPath"))).c_str()))
                                      .getFileNameWithoutExtension();
    // An empty name must stop here, since every file name starts with an empty string and the
    // prefix test below would accept every report.
    if (hostName.isEmpty())
        return false;
    const SessionIdentity identity = readSessionIdentity(marker);
    if (findHostMinidump(hostDumpFolders(hostName), window, sentRecords, out, identity))
        return true;

    auto matcher = [&sentRecords, &identity](const juce::File& file, const juce::String& text) {
        const std::int64_t t = fileTimeMs(file);
        const std::string key = recordKey(file.getFileName().toStdString(), t);
        // The sent records are checked first because that is cheap; the tests that follow parse
        // the report.
        if (!sentRecords.empty() && containsLine(sentRecords, key))
            return false;
        if (matchKind(identity, readReportFacts(file.getFileName(), text, t)) == 0)
            return false;
        const std::string bytes = text.toStdString();
        if (recordIsIps(file.getFileName())) {
            const IpsReport r = readIpsReport(bytes.data(), bytes.size());
            if (r.ok) {
                for (const IpsImage& i : r.images)
                    if (isOwnImage(i))
                        return true;
                // A parsed .ips report is judged by its list of loaded images alone. Falling
                // through to the text search would accept a report that merely mentions the
                // product somewhere.
                return false;
            }
        }
        // Reached by .crash files and by .ips files that did not parse, where searching the raw
        // text is all that is left.
        return recordNamesProduct(bytes);
    };

    const juce::File reports = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                   .getChildFile("Library/Logs/DiagnosticReports");
    juce::Array<juce::File> candidates;
    // macOS moves older reports into "Retired", so both folders are searched and treated alike.
    for (const juce::File& folder : {reports, reports.getChildFile("Retired")}) {
        if (!folder.isDirectory())
            continue;
        for (const char* pattern : {"*.ips", "*.crash"})
            for (const juce::File& f : recordFilesIn(folder, pattern))
                if (f.getFileName().startsWith(hostName))
                    candidates.add(f);
    }
    std::int64_t bestTime = 0;
    juce::File bestFile;
    juce::String bestText;
    for (const juce::File& f : candidates) {
        const std::int64_t t = fileTimeMs(f);
        // With bestTime at 0 this also drops files whose time could not be read. Later on it
        // spares loading a report that could not win, and at equal times the first one stays.
        if (t < window.from || t > window.to || t <= bestTime)
            continue;
        if (recordFileSize(f) > kMaxReportBytes)
            continue;
        const juce::String text = f.loadFileAsString();
        if (!matcher(f, text))
            continue;
        bestFile = f;
        bestText = text;
        bestTime = t;
    }
    if (bestFile == juce::File() || bestText.isEmpty())
        return false;
    out = FoundRecord{};
    out.name = bestFile.getFileName();
    out.text = bestText;
    out.timeMs = bestTime;
    out.key = recordKey(out.name.toStdString(), bestTime);
    // The matcher only says yes or no, so the kind of match is worked out again for the winner.
    out.match = matchKind(identity, readReportFacts(out.name, bestText, bestTime));
    const std::string bytes = bestText.toStdString();
    // An .ips file that does not parse is reported as kind 2, the same as a .crash file, because
    // its fields cannot be used.
    out.kind = recordIsIps(out.name) && readIpsReport(bytes.data(), bytes.size()).ok ? 1 : 2;
    return true;
}

}  // namespace kv6::telem
