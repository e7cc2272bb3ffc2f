#pragma once
// The update check: one request per checker for the version page, on its own
// thread "kv6-t11", and a process-wide record of the last definite answer that
// editors opened within six hours reuse without a request. The page's host is the
// app-wide setting "update.host"; while it is empty nothing is ever requested.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace kv6::core {

namespace updatecheck {

// One per checker: how the destructor aborts the request in flight.
struct CancelToken {
    bool cancelled = false;  // set once, never cleared; under mutex
    std::mutex mutex;        // guards cancelled and onCancel
    std::function<void()> onCancel;  // aborts the request in flight; empty while none runs
};

// Cancels the token's request: marks it cancelled and takes its abort under the mutex,
// then runs the abort outside it. Any thread; locks the token's mutex.
void cancelRequestSlot(CancelToken& slot);

// The app-wide setting that names the version page's host ("name" or "name:port").
inline constexpr const char* kHostSetting = "update.host";
inline constexpr const char* kPagePath = "/kolvaren6version";
inline constexpr const char* kAnnouncement = "A newer version is available: ";
// A definite answer is reused for this long (seconds).
inline constexpr double kAnswerLifetime = 21600.0;
inline constexpr int kConnectTimeoutMs = 8000;
inline constexpr int kMaxBodyBytes = 1048576;

// The version page's address for a host: "https://" + host + path, or "http://" for
// the loopback host 127.0.0.1 (with or without a port). Empty for an empty host or
// one that is not a plain host name with an optional port (the address also goes to
// the browser launcher). Any thread; allocates.
juce::String versionPageAddress(const juce::String& host);

// Opens an address in the default browser. Empty: JUCE's launch when xdg-open is
// installed, else one log line. Tests replace it.
using BrowserLauncher = std::function<void(const juce::String& address)>;
// Message thread; allocates.
void setBrowserLauncher(BrowserLauncher launcher);
// Runs the launcher (an empty address does nothing). Message thread; allocates.
void openInBrowser(const juce::String& address);

// Component-wise comparison of a page's version with the own one: 3 when the page's
// is newer, else 2. Any thread, wait-free.
int compareVersions(const std::string& page, const std::string& own) noexcept;

// What a check makes of a page's text: the status and the version read (digits and
// points, possibly empty). Any thread; allocates.
std::pair<int, std::string> parseVersionPage(const std::string& text, const std::string& own);

}  // namespace updatecheck

enum class UpdateStatus : int { None = 0, Unreadable = 1, UpToDate = 2, NewerAvailable = 3 };

// The process-wide last definite answer (status 2 or 3). Take `mutex` only while no
// other lock of the update check is held.
struct UpdateAnswerRecord {
    std::mutex mutex;
    bool valid = false;
    int status = 0;
    std::string version;
    double time = 0.0;  // seconds since the system started
};
// Made on first use, lives until the process exits. Any thread.
UpdateAnswerRecord& lastUpdateAnswer();

class UpdateChecker6 {
public:
    // The check's fetch reads the version page of `host`; an empty or unusable host
    // leaves `fetch` empty, and then start never runs a check. `clock` gives seconds
    // since the system started (empty: the high-resolution counter). Message thread;
    // allocates, starts nothing.
    UpdateChecker6(std::string ownVersion, const juce::String& host, std::function<double()> clock = {});
    // Cancels the request in flight and joins the thread. Message thread; blocks for
    // the thread, which the cancel ends at once.
    ~UpdateChecker6();
    UpdateChecker6(const UpdateChecker6&) = delete;
    UpdateChecker6& operator=(const UpdateChecker6&) = delete;

    // Starts a check when one is due: none while a fresh process-wide answer exists,
    // one check per checker, one thread at once. Reports and throws nothing.
    // Message thread; takes the record's mutex and resultMutex one after the other;
    // may start a thread.
    void start();
    // The update notice when a newer version was found, else empty; offers this
    // checker's own definite answer to the process-wide record once. Message thread;
    // takes resultMutex, then the record's mutex; allocates.
    juce::String statusText();
    // The check itself: fetch, parse, store. The "kv6-t11" thread; takes the token's
    // mutex and resultMutex; allocates.
    void run();

    // Reads the page at `address` (GET, no redirects followed, 8000 ms to connect, at
    // most 1 MiB): the body whatever the status, or empty on failure or cancel. The
    // check thread; blocks on the network; allocates.
    static std::string fetchVersionPage(updatecheck::CancelToken& token, const juce::String& address);

    struct Result {
        int status = 0;
        std::string latestVersion;
        bool hasResult = false;
    };
    // A copy of the stored result. Any thread; takes resultMutex.
    Result result();

    std::string currentVersion;
    // The page reader; empty: no check runs.
    std::function<std::string(updatecheck::CancelToken&)> fetch;
    // Seconds since the system started.
    std::function<double()> clock;
    std::thread worker;  // the last check's thread; joined by the next start or the destructor
    // True while a check thread runs, or while start is deciding.
    std::atomic<bool> running{false};
    updatecheck::CancelToken token;
    std::mutex resultMutex;  // guards status, latestVersion and hasResult
    int status = 0;
    std::string latestVersion;
    bool hasResult = false;
    // An answer taken over from the process-wide record. Message thread.
    std::optional<std::pair<int, std::string>> cachedAnswer;
    // This checker's own answer was offered to the record. Message thread.
    bool recorded = false;
};

}  // namespace kv6::core
