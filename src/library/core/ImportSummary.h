#pragma once
// What a finished import tells the user: the raw outcome of the import job, the
// record the editor shows, the sentences that word it and the classes of the OS
// errors the sentences tell apart.
#include "runtime/FileOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::lib::libimport {

// One processed work unit.
struct UnitResult {
    int failure = 0;  // 0 success, else the failure kind 1-5
    std::string path;  // the kit written
    bool emptyKit = false;
    int unreadable = 0;
    std::string message;
    int code = 0;
    core::IoFailureRecord ioError;
    bool windowsError = false;
};

// The job's raw outcome.
struct RunOutcome {
    std::vector<UnitResult> items;
    std::vector<std::string> created;
    std::vector<std::string> sources;  // at most 200
    int failed = 0;
    int unreadable = 0;
    int notAudio = 0;
    int emptyZems = 0;
    int reason = 0;
    int reasonCount = 0;
    std::uint64_t total = 0;
    bool stopped = false;
    int audioImported = 0;
};

}  // namespace kv6::lib::libimport

namespace kv6::core {

struct ImportFailure {
    int code = 0;
    std::string message;
    int jobError = 0;
    int sysError = 0;
    bool isWindowsError = false;
};

// The finished import as the editor shows it.
struct ImportOutcome {
    std::vector<std::string> created;
    std::string title, message;  // an empty title: no summary
    int code = 0;  // 410-414 a failure kind, 418 unreadable audio files, else 0
    int failed = 0, unreadable = 0, notAudio = 0, emptyZems = 0;
    std::vector<ImportFailure> failures;
    std::vector<std::string> sources;
    int audioImported = 0;
    bool stopped = false;
    std::uint64_t total = 0;
};

// All of these run on any thread and allocate.
// n with "," between groups of three digits from the right.
std::string formatCountWithSeparators(std::uint64_t n);
// n with separators + " zem" for 1, else " zems".
std::string formatZemCount(std::uint64_t n);
// The sentence of failure kind 1-5 for count units (empty for other kinds).
std::string failureText(int kind, std::uint64_t count);
// The sentence of a failed write of count kits: class 0 plain, 1 disk full,
// 2 not allowed, 3 name too long.
std::string writeFailureText(int writeClass, std::uint64_t count);
// The class 0-15 of an OS error: 0 none, 1 disk full, 2 quota, 3 access denied,
// 4 read-only, 5 name too long, 6 not found, 7 wrong kind of entry, 8 too many
// open files, 9 device or I/O, 10 too large, 11 busy, 12 invalid name, 13 across
// devices, 14 network, 15 other. Windows codes keep their own numbering.
// No allocation.
int classifyIoError(int error, bool windows) noexcept;
// The outcome the editor shows for the raw one (moves its lists out).
ImportOutcome importSummary(lib::libimport::RunOutcome&& raw);

}  // namespace kv6::core
