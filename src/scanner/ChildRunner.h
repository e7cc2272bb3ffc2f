#pragma once
// Runs one child process of kv6scan (or any program): its standard output comes back
// through a pipe, a time limit and the cancel file end it early. Plug-in code only ever
// runs in such children, so whatever it does, the caller survives.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::scan {

enum class ChildKind : std::int32_t {
    Exited = 0,       // the child ended by itself
    Signalled = 1,    // a signal it did not survive ended it
    TimedOut = 2,     // still running past the time limit: killed
    SpawnFailed = 3,  // no child was started
    Cancelled = 4,    // the cancel file appeared while it ran: killed
};

struct ChildResult {
    ChildKind kind = ChildKind::SpawnFailed;
    std::int32_t exitCode = 0;  // Exited: 0 to 255
    std::int32_t signal = 0;    // Signalled: the signal number
    std::string output;         // standard output, in order, up to kMaxChildOutput bytes
};

// Output kept of one child. The rest is still read (so the child never blocks on a full
// pipe) and dropped, which bounds the caller's memory whatever a plug-in prints.
inline constexpr std::size_t kMaxChildOutput = std::size_t { 16 } << 20;

// The cancel request file; empty: no cancel requests. Set once by the coordinator on the
// main thread from "--cancel-file"; read by cancelRequested.
extern juce::String cancelFilePath;

// True when cancelFilePath names an existing file that is not a folder.
// Main thread; a stat, no allocation beyond JUCE's path handling.
bool cancelRequested();

// The running kv6scan itself, however it was started (a PATH look-up included): what the
// coordinator and the self-test start their children from. Any thread; allocates.
juce::String ownExecutablePath();

// Starts commandLine[0] with the given arguments (standard output to a pipe, standard input
// and error inherited) and collects its output until it ends. Past timeLimitMs, or when a
// cancel check (at most every 200 ms) finds the cancel file, the child is killed with
// SIGKILL. Returns only when the child has been reaped or none was started. Time is the
// monotonic clock, so a change of the wall clock moves no deadline.
// Main thread (it blocks in 20 ms polls); allocates.
ChildResult runChild(const std::vector<std::string>& commandLine, int timeLimitMs);

}  // namespace kv6::scan
