/*
 * Writes a small minidump when a fatal signal hits the process, and keeps the tags, breadcrumbs
 * and start state that go with it. Init lays out the fixed part of the dump, fills a module list
 * and then installs the signal handlers; the handler adds the time, thread and signal and writes
 * both pieces to a path chosen beforehand. A refresh rebuilds the module list in the spare buffer
 * and publishes its index. Log lines arrive through a hook that is set at init and removed at
 * shutdown. The wrappers at the end go through a table of function pointers and do nothing, or
 * answer false, while it is null.
 */
#include "services/telemetry/CrashHooks.h"

#include "runtime/DiagLog.h"
#include "services/telemetry/ProcessDescription.h"
#include "services/telemetry/TelemetryService6.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace kv6::telem {
namespace {

// The minidump the handler writes, laid out once at init:
//   header (32) | directory: 3 entries (36) | exception stream (168) | misc info (24)
//   | module list: count, 108-byte entries, then the UTF-16LE name strings.
// The module list lives in two buffers; the handler writes the published one.
constexpr std::uint32_t kHeaderBytes = 32, kDirectoryBytes = 36, kExceptionBytes = 168, kMiscBytes = 24;
// The exception stream starts at 32 + 36 = 68, the misc info at 68 + 168 = 236 and the module list
// at 236 + 24 = 260. Offsets in the file equal offsets in Layer::prefix.
constexpr std::uint32_t kExceptionRva = kHeaderBytes + kDirectoryBytes;
constexpr std::uint32_t kMiscRva = kExceptionRva + kExceptionBytes;
constexpr std::uint32_t kModulesRva = kMiscRva + kMiscBytes;
constexpr std::size_t kModuleBufferBytes = 1 << 20;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxTags = 32, kMaxBreadcrumbs = 200;

void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* at, std::uint64_t v)
{
    put32(at, static_cast<std::uint32_t>(v));
    put32(at + 4, static_cast<std::uint32_t>(v >> 32));
}

struct ModuleBuffer {
    unsigned char* bytes = nullptr;
    std::uint32_t size = 0;
};

// Everything the handler touches, made at init and never freed (a crash may come at
// any moment, also during static destruction).
struct Layer {
    unsigned char prefix[kModulesRva] = {};
    char dumpPath[4096] = {};
    std::array<ModuleBuffer, 2> modules;
    std::atomic<int> published{0};
    std::atomic<bool> installed{false};
    std::atomic<bool> crashing{false};
    struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])] = {};
    void* altStack = nullptr;

    std::mutex mutex;  // tags, breadcrumbs and the option texts; after the log's line lock
    std::array<std::pair<std::array<char, 64>, std::array<char, 256>>, kMaxTags> tags{};
    std::size_t tagCount = 0;
    std::deque<std::string> breadcrumbs;
    std::string release, environment, userId, attachmentPath, transaction;
};

// The first call allocates, so init must have come through here before a handler can run; from
// then on the call just returns the pointer.
Layer& layer()
{
    static Layer* const l = new Layer();
    return *l;
}

std::atomic<bool> active{false};
std::atomic<bool> startClaimed{false};
std::atomic<bool> startAnswer{false};

// Capacity includes the closing zero and must be at least 1, since capacity - 1 would wrap at 0.
// With 64, a 70-byte text keeps its first 63 bytes.
void copyCut(char* into, std::size_t capacity, const char* from)
{
    std::size_t n = std::strlen(from);
    if (n > capacity - 1)
        n = capacity - 1;
    std::memcpy(into, from, n);
    into[n] = 0;
}

void storeTag(Layer& l, const char* key, const char* value)
{
    const std::lock_guard<std::mutex> lock(l.mutex);
    std::size_t i = 0;
    // Compares at most 63 bytes, the length a stored key is cut to, so a longer key finds its own
    // cut entry again instead of taking a new slot.
    while (i < l.tagCount && std::strncmp(l.tags[i].first.data(), key, l.tags[i].first.size() - 1) != 0)
        ++i;
    if (i == l.tagCount) {
        // A full table drops new keys, while a key already stored still gets its new value.
        if (l.tagCount == kMaxTags)
            return;
        ++l.tagCount;
    }
    copyCut(l.tags[i].first.data(), l.tags[i].first.size(), key);
    copyCut(l.tags[i].second.data(), l.tags[i].second.size(), value);
}

// Builds the module list of /proc/self/maps at `base`: one module per mapped file, from
// its lowest mapping to its highest end, in the order the maps list them.
std::uint32_t buildModuleList(unsigned char* out, std::size_t capacity, std::uint32_t base)
{
    struct Module {
        std::uint64_t start, end;
        std::string path;
    };
    std::vector<Module> list;
    juce::StringArray lines;
    lines.addLines(juce::File("/proc/self/maps").loadFileAsString());
    for (const juce::String& line : lines) {
        const int slash = line.indexOfChar('/');
        if (slash < 0)
            continue;
        const std::string path = line.substring(slash).trimEnd().toStdString();
        const juce::String range = line.upToFirstOccurrenceOf(" ", false, false);
        const std::uint64_t start = static_cast<std::uint64_t>(range.upToFirstOccurrenceOf("-", false, false).getHexValue64());
        const std::uint64_t end = static_cast<std::uint64_t>(range.fromFirstOccurrenceOf("-", false, false).getHexValue64());
        bool merged = false;
        for (Module& m : list)
            if (m.path == path) {
                // Mappings 1000-3000 and 5000-6000 (hex) of one file become start 1000 and end
                // 6000, thus a size of 5000 that includes the gap.
                m.start = std::min(m.start, start);
                m.end = std::max(m.end, end);
                merged = true;
                break;
            }
        if (!merged)
            list.push_back({start, end, path});
    }
    std::size_t count = list.size();
    // An upper estimate: each name counts at twice its UTF-16 size plus the length field, which
    // leaves room for the terminator. The loop below drops modules from the end until the estimate
    // fits.
    auto bytesFor = [&](std::size_t n) {
        std::size_t total = 4 + 108 * n;
        for (std::size_t i = 0; i < n; ++i)
            total += 4 + 2 * juce::String::fromUTF8(list[i].path.c_str()).toUTF16().sizeInBytes();
        return total;
    };
    while (count > 0 && bytesFor(count) > capacity)
        --count;
    // Fields not set below must read as zero, and the buffer still holds an older list when it is
    // reused.
    std::memset(out, 0, 4 + 108 * count);
    put32(out, static_cast<std::uint32_t>(count));
    std::size_t names = 4 + 108 * count;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* entry = out + 4 + 108 * i;
        put64(entry, list[i].start);
        put32(entry + 8, static_cast<std::uint32_t>(std::min<std::uint64_t>(list[i].end - list[i].start, 0xFFFFFFFFu)));
        // Names follow the whole entry table, and their offsets count from the start of the file:
        // with one module and base 260 the first name sits at 260 + 4 + 108 = 372.
        put32(entry + 20, base + static_cast<std::uint32_t>(names));
        const juce::String name = juce::String::fromUTF8(list[i].path.c_str());
        const auto utf16 = name.toUTF16();
        const std::size_t units = utf16.lengthUpTo(65536 / 2);
        put32(out + names, static_cast<std::uint32_t>(units * 2));
        names += 4;
        for (std::size_t u = 0; u < units; ++u) {
            const auto c = static_cast<std::uint16_t>(utf16.getAddress()[u]);
            out[names++] = static_cast<unsigned char>(c);
            out[names++] = static_cast<unsigned char>(c >> 8);
        }
        out[names++] = 0;
        out[names++] = 0;
    }
    return static_cast<std::uint32_t>(names);
}

void writeAll(int fd, const unsigned char* bytes, std::size_t n)
{
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken. An
        // interrupted call is repeated; another error or a zero result ends the loop, and the
        // caller is not told.
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}

void restorePrevious(Layer& l)
{
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &l.previous[i], nullptr);
}

// Async-signal-safe: no allocation, no lock; open, write and close from buffers built
// beforehand. The previous handlers come back first, so a fault in here falls to them.
void onCrashSignal(int sig, siginfo_t* info, void*)
{
    Layer& l = layer();
    const int savedErrno = errno;
    restorePrevious(l);
    // When two threads crash together, the first one through writes the dump and the second skips
    // this block, so they do not both write the prefix and the file.
    if (!l.crashing.exchange(true)) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const ModuleBuffer& m = l.modules[static_cast<std::size_t>(l.published.load(std::memory_order_acquire))];
        put32(l.prefix + 20, static_cast<std::uint32_t>(now.tv_sec));
        put32(l.prefix + kHeaderBytes + 24 + 4, m.size);  // the module list's DataSize
        put32(l.prefix + kExceptionRva, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        // The exception record begins 8 bytes into the stream: the signal number takes the place
        // of the exception code, si_code that of the flags, and the fault address goes to 24. A
        // segmentation fault thus stores 11 at file offset 76.
        put32(l.prefix + kExceptionRva + 8, static_cast<std::uint32_t>(sig));
        put32(l.prefix + kExceptionRva + 12, info != nullptr ? static_cast<std::uint32_t>(info->si_code) : 0u);
        put64(l.prefix + kExceptionRva + 24, info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0u);
        const int fd = ::open(l.dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The prefix ends exactly at kModulesRva, so appending the module buffer puts the list
            // at the offset the directory names.
            writeAll(fd, l.prefix, sizeof l.prefix);
            writeAll(fd, m.bytes, m.size);
            ::close(fd);
        }
    }
    errno = savedErrno;
    // Delivered with the previous action once this handler returns; a fault raised by
    // the faulting instruction itself comes again when it re-runs.
    ::raise(sig);
}

// Fills the parts known before a crash; the time, the thread, the signal fields and the module
// list's size stay open for the handler. It must run before installHandlers, because a signal can
// arrive as soon as the handlers are in place.
void prepareDump(Layer& l, const juce::File& completed)
{
    unsigned char* h = l.prefix;
    std::memcpy(h, "MDMP", 4);
    put32(h + 4, 0xA793u);
    put32(h + 8, 3);
    put32(h + 12, kHeaderBytes);
    unsigned char* dir = h + kHeaderBytes;
    // A directory entry is type, size and offset: 6 is the exception stream, 15 the misc info, 4
    // the module list. The last one's size, at dir + 28, is left to the handler since a refresh
    // can change it.
    put32(dir, 6);
    put32(dir + 4, kExceptionBytes);
    put32(dir + 8, kExceptionRva);
    put32(dir + 12, 15);
    put32(dir + 16, kMiscBytes);
    put32(dir + 20, kMiscRva);
    put32(dir + 24, 4);
    put32(dir + 32, kModulesRva);
    unsigned char* misc = h + kMiscRva;
    put32(misc, kMiscBytes);
    put32(misc + 4, 3);  // process id and process times
    put32(misc + 8, static_cast<std::uint32_t>(::getpid()));
    put32(misc + 12, static_cast<std::uint32_t>(processStartMs() / 1000));
    // A fresh random name for each init keeps a dump of an earlier session in the same folder from
    // being overwritten.
    const std::string path = completed.getChildFile(juce::Uuid().toString() + ".dmp").getFullPathName().toStdString();
    copyCut(l.dumpPath, sizeof l.dumpPath, path.c_str());
    for (ModuleBuffer& m : l.modules)
        if (m.bytes == nullptr)
            m.bytes = new unsigned char[kModuleBufferBytes];
    l.modules[0].size = buildModuleList(l.modules[0].bytes, kModuleBufferBytes, kModulesRva);
    l.published.store(0, std::memory_order_release);
}

bool installHandlers(Layer& l)
{
    if (l.altStack == nullptr) {
        const std::size_t size = std::max<std::size_t>(65536, static_cast<std::size_t>(SIGSTKSZ));
        l.altStack = new char[size];
        stack_t stack {};
        stack.ss_sp = l.altStack;
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0)
            return false;
    }
    struct sigaction action {};
    action.sa_sigaction = &onCrashSignal;
    // SA_NODEFER is not set, so the signal stays blocked while its handler runs, and the raise at
    // its end takes effect after the return, under the restored action.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        if (::sigaction(kSignals[i], &action, &l.previous[i]) != 0) {
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &l.previous[j], nullptr);
            return false;
        }
    l.crashing.store(false);
    l.installed.store(true);
    return true;
}

void forwardHook(const std::string& line) { crashSdkForwardLogLine(line); }

void armTestCrash(const char* kind)
{
    crashSdkSetTag("synthetic_test", "kolvaren6");
    crashSdkSetTag("test_kind", kind);
    crashSdkSetTag("test_platform", "linux");
    diag::dlog(0x0A05, diag::EventValues{});
    try {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::nanoseconds(3000000000LL));
            volatile std::uintptr_t address = 0;  // read at run time: a real invalid write
            *reinterpret_cast<volatile std::uint32_t*>(address) = 0x5645;
        }).detach();
    } catch (const std::system_error& e) {
        diag::dlog(0x0A06, diag::EventValues().add(e.code().value()));
    }
}

}  // namespace

bool crashSdkInit(const CrashSdkOptions* options)
{
    try {
        if (options == nullptr || !deliveryIsOn(readDeliverySettings()))
            return false;
        const juce::File handler(options->handlerPath);
        if (options->handlerPath.isEmpty() || !juce::File::isAbsolutePath(options->handlerPath) || !handler.existsAsFile()) {
            diag::dlog(0x0A02, diag::EventValues{}, options->handlerPath.toRawUTF8());
            return false;
        }
        Layer& l = layer();
        const juce::File database(options->databasePath);
        (void) database.createDirectory();
        const juce::File completed = database.getChildFile("completed");
        // A second init while the layer runs ends here, before prepareDump could change the dump
        // path and buffers that a live handler uses.
        if (active.load() || options->databasePath.isEmpty() || !completed.createDirectory() || !completed.isDirectory()) {
            diag::dlog(0x0A03, diag::EventValues{}, options->handlerPath.toRawUTF8());
            return false;
        }
        prepareDump(l, completed);
        if (!installHandlers(l)) {
            diag::dlog(0x0A03, diag::EventValues{}, options->handlerPath.toRawUTF8());
            return false;
        }
        {
            const std::lock_guard<std::mutex> lock(l.mutex);
            l.release = ("kolvaren6@" + options->version).toStdString();
            l.environment = options->development ? "development" : "production";
            l.attachmentPath = options->attachmentPath.toStdString();
            l.userId = options->userId.toStdString();
            l.tagCount = 0;
            l.breadcrumbs.clear();
        }
        // Must precede the hook and the tags below: both entry points ignore calls while this is
        // false.
        active.store(true);
        diag::lineHook.store(&forwardHook);
        {
            const std::lock_guard<std::mutex> lock(l.mutex);
            l.transaction = "init";
        }
        const std::string commit = options->sourceCommit.toStdString();
        crashSdkSetTag("source_commit", shortCommit(commit.data(), commit.size()).c_str());
        diag::dlog(0x0A04, diag::EventValues().add(options->development ? 1 : 0),
                   ("kolvaren6@" + options->version + " ; " + options->handlerPath).toRawUTF8());
        if (const char* test = std::getenv("KV6_SENTRY_TEST_CRASH"))
            armTestCrash(test);
        return true;
    } catch (...) {
        return false;
    }
}

void crashSdkShutdown()
{
    if (!active.load())
        return;
    {
        // The forwarder runs inside the line lock, so holding it here means no other thread is in
        // the forwarder while it is removed.
        const std::lock_guard<std::recursive_mutex> lock(diag::lineLock());
        diag::clearLineHook();
        active.store(false);
    }
    Layer& l = layer();
    if (l.installed.exchange(false))
        restorePrevious(l);
}

bool crashSdkIsActive() { return active.load(); }

void crashSdkSetTag(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr || !active.load())
        return;
    storeTag(layer(), key, value);
}

void crashSdkForwardLogLine(const std::string& line)
{
    if (!active.load())
        return;
    const std::uint16_t code = diag::parseEventCode(line.data(), line.size());
    if (code != 0 && diag::isKeptCode(code))
        return;
    std::size_t n = line.size();
    // Cuts line ends, blanks and control bytes from the tail. The cast keeps bytes above 0x7F,
    // such as UTF-8 text, from counting as negative and being cut too.
    while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= 0x20)
        --n;
    std::string crumb = isoTime(juce::Time::currentTimeMillis()).toStdString() + " " + scrubUserPaths(line.data(), n);
    Layer& l = layer();
    // Nothing may log while this mutex is held: the log's line lock is taken before it, and the
    // reverse order could deadlock.
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.breadcrumbs.push_back(std::move(crumb));
    while (l.breadcrumbs.size() > kMaxBreadcrumbs)
        l.breadcrumbs.pop_front();
}

void refreshCrashModuleList()
{
    Layer& l = layer();
    if (!active.load() || l.modules[0].bytes == nullptr)
        return;
    // The index flips between 0 and 1. Bytes and size are finished before the store, so a crash
    // during the rebuild still writes the older list. Two callers at once would pick the same
    // buffer, so calls must not overlap.
    const int next = 1 - l.published.load(std::memory_order_acquire);
    ModuleBuffer& m = l.modules[static_cast<std::size_t>(next)];
    m.size = buildModuleList(m.bytes, kModuleBufferBytes, kModulesRva);
    l.published.store(next, std::memory_order_release);
}

CrashLayerState crashLayerState()
{
    CrashLayerState s;
    Layer& l = layer();
    s.active = active.load();
    const std::lock_guard<std::mutex> lock(l.mutex);
    for (std::size_t i = 0; i < l.tagCount; ++i)
        s.tags.emplace_back(l.tags[i].first.data(), l.tags[i].second.data());
    s.breadcrumbs.assign(l.breadcrumbs.begin(), l.breadcrumbs.end());
    s.dumpPath = l.dumpPath;
    s.release = l.release;
    s.environment = l.environment;
    s.userId = l.userId;
    s.attachmentPath = l.attachmentPath;
    s.transaction = l.transaction;
    return s;
}

const CrashSdkHookTable applicationCrashHookTable{&crashSdkInit, &crashSdkShutdown, &crashSdkIsActive, &crashSdkSetTag};

std::atomic<const CrashSdkHookTable*> crashSdkHooks{nullptr};

bool startCrashReportingOnce(const std::function<CrashSdkOptions()>& makeOptions)
{
    // The claim is spent even when there is no table or init fails, so a table published later
    // does not bring another start.
    if (startClaimed.exchange(true))
        return startAnswer.load();
    const CrashSdkHookTable* hooks = crashSdkHooks.load();
    if (hooks == nullptr || hooks->init == nullptr) {
        diag::dlog(kNoCrashHooksEvent, diag::EventValues{});
        startAnswer.store(false);
        return false;
    }
    const CrashSdkOptions options = makeOptions ? makeOptions() : CrashSdkOptions{};
    const bool started = hooks->init(&options);
    startAnswer.store(started);
    return started;
}

void shutDownCrashReporting()
{
    // One load serves both the test and the call, so a change of the pointer between them cannot
    // lead to a null table.
    if (const CrashSdkHookTable* hooks = crashSdkHooks.load(); hooks != nullptr && hooks->shutdown != nullptr)
        hooks->shutdown();
}

bool crashReportingActive() noexcept
{
    const CrashSdkHookTable* hooks = crashSdkHooks.load();
    return hooks != nullptr && hooks->isActive != nullptr && hooks->isActive();
}

void setCrashTag(const char* name, const char* value)
{
    if (const CrashSdkHookTable* hooks = crashSdkHooks.load(); hooks != nullptr && hooks->setTag != nullptr)
        hooks->setTag(name, value);
}

namespace testhooks {
// Leaves the layer itself as it is: with the application's table and no shutdown first, the next
// start reaches crashSdkInit with `active` still set and gets false.
void resetCrashReportingStart() noexcept
{
    startAnswer.store(false);
    startClaimed.store(false);
}
}  // namespace testhooks

}  // namespace kv6::telem
