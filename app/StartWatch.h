#pragma once
// A bound on the standalone application's start. JUCE's device manager scans every
// audio device type before the window is made, JACK's with a client it opens and
// closes again; a JACK server that does not answer (seen right after a session with
// other JACK clients) keeps libjack's client close waiting on the main thread, and no
// window ever shows. The watch is armed before the window is made and disarmed once it
// is; when the main thread stands still (uses no CPU) for a whole bound first, the way
// out runs on the watch's own thread: the application starts again without JACK, whose
// scan then finds no server at once. A start without JACK that hangs as well ends with
// a message, never waits for ever.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv6::app {

// How long the main thread may stand still: far beyond any wait of a start that works
// (JACK's scan takes milliseconds), short enough that a user still waits for the window.
inline constexpr std::chrono::seconds kDeviceScanBound{5};

// Marks a start that runs without JACK because the one before it hung.
inline constexpr const char* kWithoutJackVariable = "KV6_STARTED_WITHOUT_JACK";

// The CPU time the calling thread has used, read from any thread: a start that is slow
// (a loaded machine, a large state to restore) keeps using it, a stuck one does not.
// The returned reader is valid while the thread lives. Allocates.
std::function<std::uint64_t()> cpuTimeOfThisThread();

class StartWatch {
public:
    // Starts the watch's thread, which reads `progress` once now and again after every
    // `period`; `stuck` runs on it when a whole period passed without progress while the
    // watch was armed. Message thread.
    StartWatch(std::chrono::milliseconds period, std::function<std::uint64_t()> progress,
               std::function<void()> stuck);
    // Disarms the watch and waits for its thread (and a `stuck` that already began).
    ~StartWatch();
    StartWatch(const StartWatch&) = delete;
    StartWatch& operator=(const StartWatch&) = delete;

    // The start got past the guarded step: `stuck` does not run from now on. Any
    // thread; locks.
    void disarm();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = true;
    std::thread thread_;
};

// `environment` ("NAME=value" entries) for a start without JACK: JACK_DEFAULT_SERVER
// names `unusedServer`, JACK_NO_START_SERVER is set and the marker is set, each
// replacing an entry of the same name. Any thread; allocates.
std::vector<std::string> withoutJackEnvironment(const std::vector<std::string>& environment,
                                                const std::string& unusedServer);

// This process is a start without JACK (the marker is set). Any thread.
bool startedWithoutJack();

// Replaces this process with the same program and arguments started without JACK;
// every descriptor beyond stderr is closed on the exec, so the stuck JACK client's
// socket goes with the old image. Returns only when the exec failed. Any thread;
// allocates (the thread it stands for is stuck anyway).
void restartWithoutJack();

}  // namespace kv6::app
