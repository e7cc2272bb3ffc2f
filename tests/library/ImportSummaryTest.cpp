// The summary of a finished import and the classes of the OS errors it words.
#include "library/core/ImportSummary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace kv6::core {
namespace {

using lib::libimport::RunOutcome;
using lib::libimport::UnitResult;

// Checks how the raw result of an import becomes the title, message and error code shown to the
// user. This helper builds a unit that failed on writing, and the summary tests put such units
// into a RunOutcome, which importSummary consumes. The later tests call the sentence and count
// helpers directly, then the function that sorts system error numbers into classes. Expected texts
// are compared whole, so a change of wording or number format has to be made here too.
UnitResult writeFailure(int error)
{
    UnitResult unit;
    unit.failure = 4;
    unit.code = 37;
    unit.message = "E8406";
    // This number comes back as jobError in the failure list, and errorNumber below as sysError;
    // the unit's own code 37 does not.
    unit.ioError.appErrorNumber = 8406;
    unit.ioError.errorNumber = error;
    return unit;
}

TEST(ImportSummary, WordsEveryKindOfEnding)
{
    struct Row {
        const char* what;
        std::function<void(RunOutcome&)> make;
        const char* title;
        const char* message;
        int code;
    };
    // The rows' lambdas hold this by reference, so it has to live until the loop below has run
    // them.
    const auto created = [](RunOutcome& r, int n) {
        for (int i = 0; i < n; ++i)
            r.created.push_back("/z/" + std::to_string(i) + ".zem");
    };
    // A clean run gives empty texts and code 0. The total in a message has two sources: a stopped
    // run takes it from total (2 of 10), a run with failures adds created and failed (5 + 1,500 =
    // 1,505). Failure counts are grouped by thousands, but skipped files are not, hence 1234.
    const std::vector<Row> rows{
        {"clean", [&](RunOutcome& r) { created(r, 3); }, "", "", 0},
        {"not audio", [&](RunOutcome& r) { created(r, 3); r.notAudio = 2; }, "Samples imported",
         "Imported 3 zems. Skipped 2 files that aren't audio.", 0},
        {"unreadable", [&](RunOutcome& r) { created(r, 1); r.unreadable = 1; }, "Some samples were not imported",
         "Imported 1 zem. 1 audio file could not be read and was left out. (Error 418)", 418},
        {"stopped", [&](RunOutcome& r) { created(r, 2); r.total = 10; r.stopped = true; }, "Import stopped",
         "Imported 2 zems of 10 before you stopped the import.", 0},
        {"stopped first", [](RunOutcome& r) { r.total = 10; r.stopped = true; }, "Import stopped",
         "You stopped the import before any zems were imported.", 0},
        {"unsupported", [](RunOutcome& r) { r.reason = 1; r.reasonCount = 1; r.notAudio = 4; }, "Cannot import samples",
         "Nothing in that selection can be imported. Choose audio files (WAV, AIFF, FLAC and other common formats), "
         "folders of them, or .zem files. (Error 410)",
         410},
        {"disk full",
         [](RunOutcome& r) {
             // Two of the three failures share a cause, so the sentence counts 2 and the remaining
             // one becomes "1 more".
             r.items = {writeFailure(ENOSPC), writeFailure(ENOSPC), writeFailure(EACCES)};
             r.failed = 3;
             r.reason = 4;
             r.reasonCount = 3;
         },
         "Cannot import samples",
         "2 new zems could not be saved because the disk that holds your Zem Files folder is full. Free some space, "
         "then import the missing ones again. 1 more could not be imported. (Error 413)",
         413},
        {"many unreadable kits",
         [&](RunOutcome& r) { created(r, 5); r.failed = 1500; r.reason = 3; r.reasonCount = 1500; },
         "Some samples were not imported",
         "Imported 5 zems of 1,505. 1,500 .zem files could not be read. They may be damaged, or they may not be "
         "Kolvaren zems. (Error 412)",
         412},
        {"plain skip count", [&](RunOutcome& r) { created(r, 1); r.notAudio = 1234; r.emptyZems = 1; }, "Samples imported",
         "Imported 1 zem. Skipped 1234 files that aren't audio. Skipped 1 .zem file that has no samples.", 0},
        {"only empty kits", [](RunOutcome& r) { r.emptyZems = 2; }, "Cannot import samples",
         "Nothing was imported. Skipped 2 .zem files that have no samples.", 0},
    };
    for (const auto& row : rows) {
        // A new outcome for each row keeps counts from leaking into the next; it is moved away
        // below and not read again.
        RunOutcome raw;
        row.make(raw);
        const ImportOutcome out = importSummary(std::move(raw));
        EXPECT_EQ(out.title, row.title) << row.what;
        EXPECT_EQ(out.message, row.message) << row.what;
        EXPECT_EQ(out.code, row.code) << row.what;
    }
}

TEST(ImportSummary, KeepsTheFailuresAndTheLists)
{
    RunOutcome raw;
    // The first unit has no failure set, so just the second reaches the failure list.
    raw.items = {UnitResult{}, writeFailure(EROFS)};
    raw.items[0].path = "/z/a.zem";
    raw.created = {"/z/a.zem"};
    raw.sources = {"/in/kick.wav"};
    raw.failed = 1;
    raw.reason = 4;
    const ImportOutcome out = importSummary(std::move(raw));
    // An assertion that ends the test, because the next lines index the first element.
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].jobError, 8406);
    EXPECT_EQ(out.failures[0].sysError, EROFS);
    EXPECT_EQ(out.created, (std::vector<std::string>{"/z/a.zem"}));
    EXPECT_EQ(out.sources, (std::vector<std::string>{"/in/kick.wav"}));
    EXPECT_EQ(out.message, "Imported 1 zem of 2. The new zem could not be written to your Zem Files folder. (Error 413)");
}

TEST(ImportSummary, SentencesSwitchToThePluralAboveOne)
{
    // The first argument selects the reason, the second the count. For reason 2, a count of 1
    // speaks of the files and 2 speaks of folders.
    EXPECT_EQ(failureText(2, 1), "None of those audio files could be read.");
    EXPECT_EQ(failureText(2, 2), "The audio files in 2 folders could not be read.");
    EXPECT_EQ(failureText(5, 1000),
              "1,000 sets of samples could not be made into zems. Kolvaren imports mono or stereo audio recorded at "
              "8 kHz to 384 kHz.");
    // A reason without a sentence gives an empty string.
    EXPECT_EQ(failureText(6, 1), "");
    // The first argument does not follow the classes of classifyIoError: refused access is 2 here
    // but class 3 there, and too long a name is 3 here but class 5 there.
    EXPECT_EQ(writeFailureText(2, 1), "The new zem could not be saved because Kolvaren isn't allowed to write to your "
                                      "Zem Files folder. Reinstall Kolvaren 6 to repair it.");
    EXPECT_EQ(writeFailureText(3, 2), "2 new zems could not be saved because their folder names are too long. Shorten "
                                      "the folder names, or import the folder that holds the samples directly.");
    EXPECT_EQ(formatZemCount(1), "1 zem");
    // Zero takes the plural; only exactly 1 is singular.
    EXPECT_EQ(formatZemCount(0), "0 zems");
    EXPECT_EQ(formatZemCount(1234567), "1,234,567 zems");
}

TEST(ClassifyIoError, SymbolicErrnoNamesFallIntoTheirClasses)
{
    struct Row {
        int error;
        int cls;
    };
    // Symbolic names are used because errno values differ between platforms. Several errors may
    // share a class, as EACCES and EPERM do in 3.
    for (const Row row : {Row{0, 0}, Row{ENOSPC, 1}, Row{EDQUOT, 2}, Row{EACCES, 3}, Row{EPERM, 3}, Row{EROFS, 4},
                          Row{ENAMETOOLONG, 5}, Row{ENOENT, 6}, Row{EEXIST, 7}, Row{ENOTDIR, 7}, Row{EISDIR, 7},
                          Row{ENOTEMPTY, 7}, Row{EMFILE, 8}, Row{ENFILE, 8}, Row{EIO, 9}, Row{EFBIG, 10},
                          Row{EBUSY, 11}, Row{ETXTBSY, 11}, Row{EINVAL, 12}, Row{EXDEV, 13}, Row{ENETRESET, 14},
                          Row{ETIMEDOUT, 14}, Row{ECONNRESET, 14}, Row{EAGAIN, 15}})
        EXPECT_EQ(classifyIoError(row.error, false), row.cls) << row.error;
    // With true the numbers are read from a different set: 5 lands in class 3 with EACCES,
    // although EIO, which is 5 on Linux, is class 9 above. An unlisted number such as 9999 falls
    // into 15.
    for (const Row row : {Row{2, 6}, Row{5, 3}, Row{39, 1}, Row{112, 1}, Row{206, 5}, Row{1295, 2}, Row{9999, 15}})
        EXPECT_EQ(classifyIoError(row.error, true), row.cls) << row.error;
}

}  // namespace
}  // namespace kv6::core
