// The crash and unclean-exit events built from a dead session's marker and record,
// and the attachments that go with them: what each names, and what never leaves.
#include "services/support/CrashFixtures.h"
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kv6::telem;
using kv6::test::utf16le;

namespace {

// The marker a dead session leaves. Its two times lie 3,600,000 ms apart, which comes back as 3600
// session seconds. Its releasePrefix is not the prefix the crash events carry, so a builder that
// copied it would fail the release check.
JsonValue marker(const std::string& format, const std::string& host = "Ardour")
{
    JsonValue m = JsonValue::object();
    m.set("hostPath", JsonValue::string("/usr/bin/ardour8"));
    m.set("host", JsonValue::string(host));
    m.set("format", JsonValue::string(format));
    m.set("version", JsonValue::string("6.0.13"));
    m.set("releasePrefix", JsonValue::string("other@"));
    m.set("startMs", JsonValue::number(1766188800000LL));
    m.set("beatMs", JsonValue::number(1766192400000LL));
    m.set("crashSdk", JsonValue::boolean(format == "Standalone"));
    return m;
}

// Fixes the id, time, system and install, so two events differ by marker and record alone. The
// system string comes back in the standalone crash's fingerprint.
JsonValue crashEvent(const JsonValue& m, const FoundRecord& r)
{
    return TelemetryService6::buildCrashEvent(m, r, "00112233445566778899aabbccddeeff", "2026-12-20T03:00:00.000Z",
                                              "Linux 6.1", "install-1");
}

// An absent member yields an empty vector, which is how a row says that no fingerprint is
// expected.
std::vector<std::string> strings(const JsonValue& array)
{
    std::vector<std::string> out;
    for (const JsonValue& v : array.items)
        out.push_back(v.text);
    return out;
}

// One frame, 16 bytes into the given image. The index is not checked, so a test can also name an
// image that the report does not have.
std::string frameList(int imageIndex) { return R"({"imageIndex":)" + std::to_string(imageIndex) + R"(,"imageOffset":16})"; }

// An .ips report: thread 0 crashed with the given frames; images 0 "/usr/lib/libsystem.dylib",
// 1 the host "/Applications/Host.app/Contents/MacOS/Host", 2 the product, 3 a third party.
std::string ips(const std::string& frames, const std::string& thread = R"("name":"worker")",
                const std::string& more = "")
{
    // `thread` is spliced between two commas and must be bare key and value text; `more` must
    // bring its own trailing comma, since usedImages follows it directly. Thread id 77 is the one
    // the markers' thread lists refer to.
    return kv6::test::ipsReport(
        R"({"procName":"Host","procPath":"/Applications/Host.app/Contents/MacOS/Host","faultingThread":0,)"
        R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS"},)"
        R"("threads":[{"id":77,)" + thread + R"(,"frames":[)" + frames + R"(]}],)" + more +
        R"("usedImages":[{"path":"/usr/lib/libsystem.dylib","uuid":"u0","base":4096},)"
        R"({"path":"/Applications/Host.app/Contents/MacOS/Host","uuid":"u1","base":8192},)"
        R"({"path":"/Library/Audio/Plug-Ins/VST3/Kolvaren 6.vst3/Contents/MacOS/Kolvaren 6","uuid":"u2","base":12288,"arch":"arm64"},)"
        R"({"path":"/Users/jane/Plug-Ins/Other.vst3/Contents/MacOS/Other","uuid":"u3","base":16384}]})");
}

}  // namespace

// Runs text reports (kind 2) and a minidump (kind 4) through the builder. Neither yields an
// exception member, so message, tags and fingerprint carry all that the event says about the
// crash.
TEST(CrashEvents, KindsAndWhatTheyName)
{
    struct Row {
        const char* name;
        JsonValue marker;
        FoundRecord record;
        const char* message;
        const char* platform;
        std::vector<std::string> fingerprint;  // empty: none
        const char* inReport;                  // nullptr: no tag
    };
    FoundRecord standaloneText;
    standaloneText.kind = 2;
    standaloneText.text = "Process: Kolvaren 6 [1]";
    FoundRecord hostDump;
    hostDump.kind = 4;
    hostDump.bytes = "MDMP....";
    hostDump.pluginName = "Kolvaren 6";
    FoundRecord hostText;
    hostText.kind = 2;
    hostText.text = "crash of KOLVAREN6 written in capitals";
    // The minidump's bytes do not hold the product's name, yet with pluginName set its row expects
    // "yes". KOLVAREN6 in capitals does not count as the name, so the last row expects "no" and a
    // fingerprint that groups by host.
    const Row rows[] = {
        {"standalone, a text report", marker("Standalone"), standaloneText, "the Kolvaren 6 standalone app crashed", "c",
         {"standalone-crash", "Linux 6.1"}, nullptr},
        {"host, a minidump", marker("VST3"), hostDump,
         "host crashed while Kolvaren 6 was loaded: Ardour (Kolvaren 6 present in OS crash report)", "native", {}, "yes"},
        {"host, a report without the product", marker("VST3"), hostText,
         "host crashed while Kolvaren 6 was loaded: Ardour (Kolvaren 6 NOT named in OS crash report)", "c",
         {"host-crash", "Ardour", "without-kolvaren"}, "no"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const JsonValue e = crashEvent(r.marker, r.record);
        EXPECT_EQ(e.member("message").text, r.message);
        EXPECT_EQ(e.member("platform").text, r.platform);
        EXPECT_EQ(e.member("level").text, "fatal");
        EXPECT_EQ(e.member("release").text, "kolvaren6@6.0.13");
        EXPECT_EQ(strings(e.member("fingerprint")), r.fingerprint);
        const JsonValue& tags = e.member("tags");
        // The standalone app has no tag at all, rather than a "no": the question of whether the
        // report names the product is asked for hosts.
        if (r.inReport != nullptr)
            EXPECT_EQ(tags.member("kolvaren_in_report").text, r.inReport);
        else
            EXPECT_EQ(tags.member("kolvaren_in_report").kind, JsonValue::Kind::Null);
        // These markers hold no mainThreadStallMs, so the answer is neither yes nor no.
        EXPECT_EQ(tags.member("telemetry_outlived_main_thread").text, "unknown");
        // Just the last part of hostPath, /usr/bin/ardour8, reaches the tag.
        EXPECT_EQ(tags.member("host_exe").text, "ardour8");
        EXPECT_EQ(e.member("exception").kind, JsonValue::Kind::Null);
        EXPECT_EQ(e.member("extra").member("crash_record").text, recordKindText(r.record.kind));
    }
    EXPECT_EQ(crashEvent(marker("VST3"), hostDump).member("tags").member("host_blamed_plugin").text, "Kolvaren 6");
}

// Checks two decisions: which class of thread crashed, and whether another module gets the blame.
// In each row crashing_module and the third-party fingerprint are either both there or both
// absent.
TEST(CrashEvents, IpsThreadsAndModules)
{
    struct Row {
        const char* name;
        std::string report;
        JsonValue marker;
        const char* threadClass;
        const char* frames;
        const char* module;  // nullptr: no tag, and no fingerprint at all
    };
    JsonValue listed = marker("VST3");
    // Holds 77, the id of the thread in ips(). The same array is the audio thread list of one
    // marker and the own thread list of the other, and that alone moves the class from
    // kolvaren-audio to kolvaren-thread.
    JsonValue audio = JsonValue::array();
    audio.push(JsonValue::number(77));
    listed.set("audioThreads", audio);
    JsonValue own = marker("VST3");
    own.set("ownThreads", audio);
    // A frame in Other.vst3 puts the blame there, even on an audio thread, unless the thread is
    // the product's own or the last exception backtrace runs through its code. For the host the
    // top frame decides: system code it called names no module, a crash directly in it names
    // Host.app.
    const Row rows[] = {
        {"an own thread by name", ips(frameList(3), R"("name":"kv6-t01")"), marker("VST3"), "kolvaren-thread", "0", nullptr},
        {"the name without its hyphen", ips(frameList(3), R"("name":"kv6t01")"), marker("VST3"), "other", "0", "Other.vst3"},
        {"an own thread by id", ips(frameList(3)), own, "kolvaren-thread", "0", nullptr},
        {"an audio thread, third-party code", ips(frameList(3)), listed, "kolvaren-audio", "0", "Other.vst3"},
        {"the main queue", ips(frameList(2), R"("queue":"com.apple.main-thread")"), marker("VST3"), "main-thread", "1", nullptr},
        {"system code called by the host", ips(frameList(0) + "," + frameList(1)), marker("VST3"), "other", "0", nullptr},
        {"directly in the host", ips(frameList(1)), marker("VST3"), "other", "0", "Host.app"},
        {"a dispatch queue", ips(frameList(3), R"("queue":"q")"), marker("VST3"), "dispatch-queue", "0", "Other.vst3"},
        {"own code in the last exception backtrace", ips(frameList(3), R"("name":"w")", R"("lastExceptionBacktrace":[{"imageIndex":2}],)"),
         marker("VST3"), "other", "0", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FoundRecord rec;
        rec.kind = 1;
        rec.text = juce::String::fromUTF8(r.report.c_str());
        const JsonValue e = crashEvent(r.marker, rec);
        EXPECT_EQ(e.member("platform").text, "native");
        const JsonValue& tags = e.member("tags");
        EXPECT_EQ(tags.member("crashed_thread").text, r.threadClass);
        // Counts the crashed thread's frames alone: the last row has a product frame in its
        // exception backtrace and still expects 0.
        EXPECT_EQ(tags.member("kolvaren_frames").text, r.frames);
        if (r.module == nullptr) {
            EXPECT_EQ(tags.member("crashing_module").kind, JsonValue::Kind::Null);
            EXPECT_EQ(e.member("fingerprint").kind, JsonValue::Kind::Null);
        } else {
            EXPECT_EQ(tags.member("crashing_module").text, r.module);
            EXPECT_EQ(strings(e.member("fingerprint")), (std::vector<std::string>{"third-party-crash", r.module}));
            // An event's members keep the order they were set in, so back() checks the position as
            // well as the presence.
            EXPECT_EQ(e.members.back().key, "fingerprint") << "set again at the end";
        }
        // at(0) throws on an empty list, so an event that lost its exception fails here instead of
        // reading past the end.
        const JsonValue& value = e.member("exception").member("values").items.at(0);
        // Signal and subtype are joined; the exception's type, EXC_BAD_ACCESS, is not part of this
        // text.
        EXPECT_EQ(value.member("value").text, "SIGSEGV / KERN_INVALID_ADDRESS");
        EXPECT_EQ(value.member("mechanism").member("type").text, "ips");
    }
    // Frames outermost first; an index outside the images gives the offset alone.
    FoundRecord rec;
    rec.kind = 1;
    // The report lists the crashing frame first and the event turns the order round, so 2, -1, 9
    // becomes 9, -1, 2.
    rec.text = juce::String::fromUTF8(ips(frameList(2) + "," + frameList(-1) + "," + frameList(9)).c_str());
    const JsonValue e = crashEvent(marker("VST3"), rec);
    const JsonValue& frames = e.member("exception").member("values").items.at(0).member("stacktrace").member("frames");
    // Frames with a bad index are kept, not dropped. The assertion also guards the indexing below.
    ASSERT_EQ(frames.items.size(), 3u);
    // Image 9 does not exist, so there is no base to add and the offset 16 stands alone as 0x10.
    EXPECT_EQ(frames.items[0].member("instruction_addr").text, "0x10");
    EXPECT_EQ(frames.items[0].member("package").kind, JsonValue::Kind::Null);
    // Image 2 starts at 12288 (0x3000); plus the offset 16 that gives 0x3010.
    EXPECT_EQ(frames.items[2].member("instruction_addr").text, "0x3010");
    EXPECT_TRUE(frames.items[2].member("in_app").flag);
    const JsonValue& images = e.member("debug_meta").member("images");
    ASSERT_EQ(images.items.size(), 1u) << "the product's image only: the frames name no other valid one";
    EXPECT_EQ(images.items[0].member("debug_id").text, "u2");
    EXPECT_EQ(images.items[0].member("arch").text, "arm64");
    EXPECT_EQ(e.member("extra").member("crashed_thread_name").text, "worker");
}

TEST(CrashEvents, DebugMetaListsAtMost128)
{
    std::string images, frames;
    // Image 5 gets an empty uuid and takes no slot. In report order the 128 places therefore go to
    // u0 to u4 and u6 to u128, and position 5 holds u6.
    for (int i = 0; i < 200; ++i) {
        images += std::string(i == 0 ? "" : ",") + R"({"path":"/p/kolvaren6-)" + std::to_string(i) + R"(","uuid":")"
                  + (i == 5 ? "" : "u" + std::to_string(i)) + R"(","base":0})";
    }
    // The one thread has no frames, so no image can be listed because a frame uses it; the
    // kolvaren6 in each path is what gets them in.
    const std::string text = kv6::test::ipsReport(R"({"threads":[{"frames":[]}],"usedImages":[)" + images + "]}");
    FoundRecord rec;
    rec.kind = 1;
    rec.text = juce::String(text);
    const JsonValue e = crashEvent(marker("VST3"), rec);
    const JsonValue& list = e.member("debug_meta").member("images");
    ASSERT_EQ(list.items.size(), 128u);
    EXPECT_EQ(list.items[5].member("debug_id").text, "u6") << "an empty uuid is never listed";
}

// Covers a session whose marker was left behind without a crash record, so the event has to be
// told from the marker alone.
TEST(UncleanExitEvents, MembersAndStallTags)
{
    struct Row {
        const char* name;
        std::optional<std::int64_t> stall;
        const char* seconds;  // nullptr: no tag
        const char* outlived;
    };
    // Seconds are cut toward zero: 9,999 ms gives 9, and -1,500 ms gives -1 where rounding down
    // would give -2. The outlived tag turns to "yes" at exactly 10,000 ms, and without a stall
    // value it is "unknown".
    const Row rows[] = {
        {"9,999 ms", 9999, "9", "no"},
        {"10,000 ms", 10000, "10", "yes"},
        {"-1,500 ms", -1500, "-1", "no"},
        {"none", std::nullopt, nullptr, "unknown"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An empty host name must not break the event: the message then has two spaces after its
        // colon, and the fingerprint keeps an empty second part.
        JsonValue m = marker("VST3", "");
        if (r.stall)
            m.set("mainThreadStallMs", JsonValue::number(*r.stall));
        // One second before the last beat. Its presence turns during_teardown to "yes" and adds
        // teardown_started.
        m.set("teardownMs", JsonValue::number(1766192399000LL));
        const JsonValue e = TelemetryService6::buildUncleanShutdownEvent(m, "id", "now", "Linux 6.1", "install-1");
        std::vector<std::string> keys;
        for (const JsonMember& member : e.members)
            keys.push_back(member.key);
        // The whole list is compared, so a member that is added, lost or moved fails, and so does
        // an exception, which this event must not have.
        EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "timestamp", "platform", "level", "release", "environment",
                                                  "message", "tags", "user", "extra", "fingerprint"}));
        EXPECT_EQ(e.member("message").text, "host ended without a clean shutdown while Kolvaren 6 was loaded:  (no crash record found)");
        EXPECT_EQ(strings(e.member("fingerprint")), (std::vector<std::string>{"unclean-exit", ""}));
        const JsonValue& tags = e.member("tags");
        EXPECT_EQ(tags.member("during_teardown").text, "yes");
        EXPECT_EQ(tags.member("crash_record").text, "none");
        if (r.seconds != nullptr)
            EXPECT_EQ(tags.member("main_thread_stalled_s").text, r.seconds);
        else
            EXPECT_EQ(tags.member("main_thread_stalled_s").kind, JsonValue::Kind::Null);
        EXPECT_EQ(tags.member("telemetry_outlived_main_thread").text, r.outlived);
        const JsonValue& extra = e.member("extra");
        // (1766192400000 - 1766188800000) / 1000 = 3600, from the marker's start to its last beat,
        // not to the time of the report.
        EXPECT_EQ(extra.member("session_seconds").text, "3600");
        // With no stall in the marker the member is left without a value, not set to 0, which
        // would read as a measured stall of no length.
        EXPECT_EQ(extra.member("main_thread_stalled_seconds").kind, r.stall ? JsonValue::Kind::Number : JsonValue::Kind::Null);
        EXPECT_EQ(extra.member("crash_record_match").kind, JsonValue::Kind::Null);
        EXPECT_EQ(extra.member("teardown_started").kind, JsonValue::Kind::String);
    }
    const JsonValue standalone =
        TelemetryService6::buildUncleanShutdownEvent(marker("Standalone"), "id", "now", "Linux 6.1", "i");
    EXPECT_EQ(standalone.member("message").text,
              "the Kolvaren 6 standalone app ended without a clean shutdown (no crash record found)");
    // This marker has no teardownMs, and here that means "no", unlike the stall tag, which falls
    // back to "unknown".
    EXPECT_EQ(standalone.member("tags").member("during_teardown").text, "no");
    // The format is compared with its case: "standalone" in lower case is not the standalone app
    // and gets the host wording.
    EXPECT_NE(TelemetryService6::buildUncleanShutdownEvent(marker("standalone"), "id", "now", "", "")
                  .member("message").text.find("host ended"), std::string::npos);
}

// Checks how the log file is judged against the marker's last beat. Expected statuses: 0 for a
// usable log, 1 for none, 2 for one without text, 3 for one too old.
TEST(UncleanExitEvents, LogTailFacts)
{
    const juce::File log = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("log-1-ab.txt");
    const JsonValue m = marker("VST3");
    const std::int64_t beat = signedField(m.member("beatMs"));
    struct Row {
        const char* name;
        std::string text;
        std::int64_t ageMs;
        int status;
    };
    // The limit is inclusive: 60,000 ms still gives 0, one more gives 3. The white space row is 10
    // ms old, so its status 2 comes from the content and not from the age.
    const Row rows[] = {
        {"60,000 ms before the beat", "line\r\n", 60000, 0},
        {"60,001 ms before the beat", "line\r\n", 60001, 3},
        {"white space only", " \r\n ", 10, 2},
        {"after the beat", "line", -5000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kv6::test::plant(log, r.text, beat - r.ageMs);
        const LogTailFacts f = readLogTailFacts(m, log);
        EXPECT_EQ(f.status, r.status);
        // A log written after the beat has a negative age, which is reported as 0: -5000 becomes
        // 0.
        EXPECT_EQ(f.ageMs, std::max<std::int64_t>(0, r.ageMs));
    }
    EXPECT_EQ(readLogTailFacts(m, log.getSiblingFile("missing.txt")).status, 1);
    EXPECT_EQ(readLogTailFacts(m, log.getParentDirectory()).status, 1) << "a folder is no log";
    // A long log: the first 163,840 bytes go, the count covers all.
    std::string big(200000, 'a');
    // The path is 16 characters long, like the stretch it replaces, so the log stays at 200,000
    // bytes and the count below holds.
    big.replace(10, 16, "/home/jane/x.wav");
    kv6::test::plant(log, big, beat);
    const EnvelopeAttachment a = makeLogAttachment(log);
    EXPECT_EQ(a.data.getSize(), 163840u);
    EXPECT_EQ(a.data.toString().indexOf("jane"), -1);
    EXPECT_EQ(readLogTailFacts(m, log).bytes, 200000 - 0);
}

// Checks that names and private values are masked character by character, in plain bytes and in
// UTF-16, while the rest of the dump stays in place.
TEST(CrashAttachments, DumpScrubKeepsTheLength)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes; a plain literal would end at the first. The text
    // is 61 bytes long, so the UTF-16 strings appended next start at an odd offset, and a scan in
    // steps of two from the start would miss them.
    std::string dump = "MDMP/home/jane/a\0/Users/Shared/x\0/users/bob/y\0/Users/USER/z\0\0"s;
    dump += utf16le("C:\\Users\\jane\\p") + utf16le("/home/Shared/q");
    // A name of 70 characters passes the limit of 64, so its last 6 letters must survive the mask.
    dump += "/home/" + std::string(70, 'n') + "/";
    dump += "seven77 eight888 ";
    dump += utf16le("eight888") + utf16le("seven77");
    const std::string before = dump;
    scrubDumpBytes(dump, {"seven77", "eight888"});
    // A minidump points to its parts by file offset, so a mask longer or shorter than the name
    // would shift all that follows.
    EXPECT_EQ(dump.size(), before.size());
    EXPECT_EQ(dump.find("jane"), std::string::npos);
    EXPECT_NE(dump.find("/home/____/a"), std::string::npos);
    EXPECT_NE(dump.find("/Users/Shared/x"), std::string::npos);
    EXPECT_NE(dump.find("/users/___/y"), std::string::npos) << "the prefix ignores case, like the event scrub";
    EXPECT_NE(dump.find("/Users/USER/z"), std::string::npos);
    EXPECT_NE(dump.find(utf16le("\\Users\\____\\p")), std::string::npos);
    EXPECT_NE(dump.find(utf16le("/home/Shared/q")), std::string::npos);
    EXPECT_NE(dump.find("/home/" + std::string(64, '_') + "nnnnnn/"), std::string::npos) << "64 characters at most";
    EXPECT_NE(dump.find("seven77 ________ "), std::string::npos) << "a value of 7 bytes stays, one of 8 goes";
    // In UTF-16 this value takes 14 bytes and still stays: the minimum of 8 applies to the value
    // as given, not to its encoded size.
    EXPECT_NE(dump.find(utf16le("seven77")), std::string::npos);
    EXPECT_EQ(dump.find(utf16le("eight888")), std::string::npos);
    EXPECT_NE(dump.find(utf16le("________") + utf16le("seven77")), std::string::npos) << "zero bytes kept";
    const EnvelopeAttachment a = makeDumpAttachment(before, {}, "");
    EXPECT_EQ(a.filename, "minidump.dmp");
    EXPECT_EQ(a.attachmentType, "event.minidump");
    EXPECT_EQ(a.contentType, "application/octet-stream");
}

TEST(CrashAttachments, ReportsAndTheReducedIps)
{
    const juce::File log = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("log-2-ab.txt");
    kv6::test::plant(log, "tail", 0);
    FoundRecord text;
    text.kind = 2;
    text.name = "Host.crash";
    text.text = juce::String(std::string(600000, 'x'));
    const auto items = buildCrashAttachments(text, log);
    ASSERT_EQ(items.size(), 3);
    // 600,000 bytes are cut to 524,288, which is 512 KiB.
    EXPECT_EQ(items[0].data.getSize(), 524288u);
    EXPECT_EQ(items[0].attachmentType, "event.attachment");
    EXPECT_EQ(items[1].attachmentType, "event.applecrashreport");
    // The same bytes under both types, so the cut applies to each copy.
    EXPECT_EQ(items[0].data, items[1].data);
    EXPECT_EQ(items[2].filename, "kolvaren6_log.txt");
    EXPECT_EQ(buildCrashAttachments(text, log.getParentDirectory()).size(), 2) << "a folder is no log";

    // Thread 3 crashed, thread 7 ran the product: both stay, with their index.
    std::string threads;
    // Nine threads with one frame each. Thread 7 alone points to image 1, the product's, which is
    // recognised here by name because these images have no path.
    for (int i = 0; i < 9; ++i)
        threads += std::string(i == 0 ? "" : ",") + R"({"id":)" + std::to_string(i) + R"(,"frames":[{"imageIndex":)"
                   + (i == 7 ? "1" : "0") + "}]}";
    const std::string report = kv6::test::ipsReport(
        R"({"procPath":"/Users/jane/Host","faultingThread":3,"secret":"x","threads":[)" + threads
        + R"(],"usedImages":[{"name":"libc"},{"name":"kolvaren6"}],"asi":{"a":1}})");
    // The reduction works on a parsed report, so parsing must succeed before the result means
    // anything.
    const IpsReport parsed = readIpsReport(report.data(), report.size());
    ASSERT_TRUE(parsed.ok);
    const std::string reduced = reduceIpsReport(parsed);
    const std::size_t lf = reduced.find('\n');
    // The reduced report is a header line, the body and a closing line feed. With the first line
    // feed at 20 and a size of 100, the body is the 78 bytes from 21 to 98.
    const std::string body = reduced.substr(lf + 1, reduced.size() - lf - 2);
    JsonCursor c{body.data(), body.size(), 0, 0, false};
    const JsonValue b = parseJsonValue(c);
    ASSERT_FALSE(c.failed) << body;
    std::vector<std::string> keys;
    for (const JsonMember& m : b.members)
        keys.push_back(m.key);
    // "secret" is gone, as only known members are carried over, and threads has moved to the end
    // because the list is built anew.
    EXPECT_EQ(keys, (std::vector<std::string>{"procPath", "faultingThread", "usedImages", "asi", "threads"}));
    EXPECT_EQ(b.member("procPath").text, "/Users/USER/Host");
    ASSERT_EQ(b.member("threads").items.size(), 2u);
    // The two kept threads now sit at positions 0 and 1, so each carries its former position;
    // without it faultingThread 3 would point to nothing.
    EXPECT_EQ(b.member("threads").items[0].member("index").text, "3");
    EXPECT_EQ(b.member("threads").items[1].member("index").text, "7");
    FoundRecord ipsRecord;
    ipsRecord.kind = 1;
    ipsRecord.name = "Host.ips";
    ipsRecord.text = juce::String(report);
    // The default File names no log, so the .ips is the one attachment left.
    const auto ipsItems = buildCrashAttachments(ipsRecord, juce::File());
    ASSERT_EQ(ipsItems.size(), 1);
    // The attachment must be the reduced text, not the report as found, or the dropped members and
    // the user's name would leave with it.
    EXPECT_EQ(ipsItems[0].data.toString().toStdString(), reduced);
}
