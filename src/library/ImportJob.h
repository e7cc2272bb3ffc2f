#pragma once
// The library import's job record: the import worker writes its progress and its
// finished result here, and the editor's poll reads them under the record's mutex
// (the import runner hands the record to the editor). Also the import's count
// wording and its OS-error classifier.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::lib {

// A file-system step of the import that failed to write.
struct ImportWriteFault {
    int first = 0;        // the fault's own number
    int step = 0;         // the file-system step, 0 when unknown
    int osError = 0;      // the OS error code, 0 when unknown
    bool windows = false; // the code is a Windows error code
};

// A finished import, taken once out of the record.
struct ImportResult {
    std::vector<std::string> importedPaths;
    std::vector<std::string> skippedPaths;
    std::string title, text;  // the notice; an empty title shows none
    // Summary values k1..k7: five ints, a byte flag (k6) and an int.
    int k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0;
    std::uint8_t k6 = 0;
    int k7 = 0;
    std::vector<ImportWriteFault> writeFaults;
};

struct ImportJobRecord {
    std::mutex mutex;
    bool active = false;
    bool counting = false;
    bool stopRequested = false;
    std::uint64_t found = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t imported = 0;
    std::uint64_t failed = 0;
    bool resultReady = false;
    ImportResult result;
};

// The editor's names of formatCountWithSeparators and formatZemCount
// (ImportSummary.h); its OS-error class still stands in for classifyIoError.
// n with "," between groups of three digits from the right (1234: "1,234").
// Any thread; allocates.
std::string importDigits(std::uint64_t n);
// importDigits(n) + " zem" for 1, else + " zems". Any thread; allocates.
std::string importCountText(std::uint64_t n);
// The class of an OS error code the import met; 0 for code 0. Any thread.
int importOsErrorClass(int code, bool windows) noexcept;

}  // namespace kv6::lib
