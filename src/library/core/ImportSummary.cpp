/*
 * Turns the raw counters and unit results of an import job into the title, message and error code
 * shown to the user. importSummary drives the rest: it picks one failure reason, counts the units
 * that share it, and asks failureText or writeFailureText for the sentence. For failed writes the
 * sentence depends on the OS error, which classifyIoError maps to a class and writeClassOf narrows
 * to four wordings. The functions share no state; importSummary consumes its argument by moving
 * lists out of it.
 */
#include "library/core/ImportSummary.h"

#include "format/Result.h"

#include <cerrno>

namespace kv6::core {

std::string formatCountWithSeparators(std::uint64_t n)
{
    // Commas go in from the right, so an insertion never shifts the positions still to come:
    // 1234567 gets one at 4, then at 1, giving "1,234,567". The loop needs at > 0, so "123" gets
    // no leading comma.
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string formatZemCount(std::uint64_t n) { return formatCountWithSeparators(n) + (n == 1 ? " zem" : " zems"); }

// A count of 0 is worded like 1, in the singular. Class 0 has its own sentence without a cause;
// the others share an opening that ends in "because".
std::string writeFailureText(int writeClass, std::uint64_t count)
{
    const bool one = count < 2;
    const std::string n = formatCountWithSeparators(count);
    if (writeClass == 0)
        return one ? "The new zem could not be written to your Zem Files folder."
                   : n + " new zems could not be written to your Zem Files folder.";
    std::string out = one ? "The new zem could not be saved because " : n + " new zems could not be saved because ";
    switch (writeClass) {
    case 1:
        return out + "the disk that holds your Zem Files folder is full. Free some space, then import "
             + (one ? "it again." : "the missing ones again.");
    case 2:
        return out + "Kolvaren isn't allowed to write to your Zem Files folder. Reinstall Kolvaren 6 to repair it.";
    // Takes class 3 and also any value outside 0 to 3.
    default:
        return out + (one ? "its folder name is too long. Shorten the folder name, or import the folder that holds the samples directly."
                          : "their folder names are too long. Shorten the folder names, or import the folder that holds the samples directly.");
    }
}

std::string failureText(int kind, std::uint64_t count)
{
    const bool one = count <= 1;
    const std::string n = formatCountWithSeparators(count);
    switch (kind) {
    case 1:
        return "Nothing in that selection can be imported. Choose audio files (WAV, AIFF, FLAC and other common formats), "
               "folders of them, or .zem files.";
    case 2:
        return one ? "None of those audio files could be read." : "The audio files in " + n + " folders could not be read.";
    case 3:
        return one ? "That .zem file could not be read. It may be damaged, or it may not be a Kolvaren zem."
                   : n + " .zem files could not be read. They may be damaged, or they may not be Kolvaren zems.";
    case 4:
        return writeFailureText(0, count);
    case 5:
        return one ? "Those samples could not be made into a zem. Kolvaren imports mono or stereo audio recorded at 8 kHz to 384 kHz."
                   : n + " sets of samples could not be made into zems. Kolvaren imports mono or stereo audio recorded at 8 kHz to 384 kHz.";
    // Kinds outside 1 to 5 give an empty string, not a generic sentence.
    default:
        return {};
    }
}

// The flag matters because the two numberings overlap: 17 is class 13 as a Windows code, but as an
// errno on Linux it is EEXIST, class 7. Zero means no error in both and is handled first.
int classifyIoError(int error, bool windows) noexcept
{
    if (error == 0)
        return 0;
    if (windows) {
        switch (error) {
        case 2: case 3: return 6;
        case 4: return 8;
        case 5: case 1314: return 3;
        case 17: return 13;
        case 19: return 4;
        case 21: case 23: case 31: case 1117: return 9;
        case 32: case 33: case 1224: return 11;
        case 39: case 112: return 1;
        case 53: case 54: case 59: case 64: case 121: return 14;
        case 80: case 183: case 267: return 7;
        case 123: case 161: return 12;
        case 206: return 5;
        case 223: return 10;
        case 1295: return 2;
        default: return 15;
        }
    }
    switch (error) {
    case EPERM: case EACCES: return 3;
    case ENOENT: return 6;
    case EIO: return 9;
    case EBUSY: case ETXTBSY: return 11;
    case EEXIST: case ENOTDIR: case EISDIR: case ENOTEMPTY: return 7;
    case EXDEV: return 13;
    case EINVAL: case EILSEQ: return 12;
    case ENFILE: case EMFILE: return 8;
    case EFBIG: return 10;
    case ENOSPC: return 1;
    case EROFS: return 4;
    case ENETDOWN: case ENETRESET: case ECONNRESET: case ENOTCONN: case ETIMEDOUT: case EHOSTDOWN: return 14;
    case ENAMETOOLONG: return 5;
    case EDQUOT: return 2;
    default: return 15;
    }
}

namespace {

// Only classes 1, 3 and 5 have a wording of their own. Quota, read-only and the other classes fall
// to 0, the sentence that names no cause.
int writeClassOf(int ioClass) { return ioClass == 1 ? 1 : ioClass == 3 ? 2 : ioClass == 5 ? 3 : 0; }

int writeClassOf(const lib::libimport::UnitResult& unit)
{
    return writeClassOf(classifyIoError(unit.ioError.errorNumber, unit.windowsError));
}

}  // namespace

ImportOutcome importSummary(lib::libimport::RunOutcome&& r)
{
    ImportOutcome out;
    const std::uint64_t n = r.created.size();
    std::string skip;
    if (r.notAudio > 0)
        skip += " Skipped " + std::to_string(r.notAudio)
              + (r.notAudio == 1 ? " file that isn't audio." : " files that aren't audio.");
    if (r.emptyZems > 0)
        skip += " Skipped " + formatCountWithSeparators(static_cast<std::uint64_t>(r.emptyZems))
              + (r.emptyZems == 1 ? " .zem file that has no samples." : " .zem files that have no samples.");
    // c is how many failed units the reason sentence speaks for. Without a reasonCount, a run with
    // failures still counts one.
    int c = r.reasonCount > 0 ? r.reasonCount : r.failed > 0 ? 1 : 0;
    int wc = 0;
    // A write failure is worded by its cause, so c is counted again for units of kind 4 with the
    // same write class. If three writes failed, the first two on a full disk and the third on a
    // long name, wc is 1 and c is 2, and the third is reported as "1 more".
    if (r.reason == 4) {
        for (const auto& unit : r.items)
            if (unit.failure != 0) {
                wc = writeClassOf(unit);
                break;
            }
        c = 0;
        for (const auto& unit : r.items)
            if (unit.failure == 4 && writeClassOf(unit) == wc)
                ++c;
    }
    // Built only when failed exceeds c, so the difference is positive before the cast to unsigned.
    const std::string more = r.failed > c
        ? " " + formatCountWithSeparators(static_cast<std::uint64_t>(r.failed - c)) + " more could not be imported."
        : std::string();
    const auto reasonText = [&](int k) {
        return k == 4 ? writeFailureText(wc, static_cast<std::uint64_t>(c)) : failureText(k, static_cast<std::uint64_t>(c));
    };
    if (n == 0) {
        if (r.failed == 0 && r.stopped) {
            out.title = "Import stopped";
            out.message = "You stopped the import before any zems were imported.";
        } else if (r.failed > 0 || r.emptyZems == 0) {
            const int k = r.reason != 0 ? r.reason : 1;
            out.code = 409 + k;
            out.title = "Cannot import samples";
            // The skip text is left out here; the next branch, where empty .zem files are the only
            // cause, is the one that shows it, and its code stays 0.
            out.message = withErrorCode(reasonText(k) + more, out.code);
        } else {
            out.title = "Cannot import samples";
            out.message = "Nothing was imported." + skip;
        }
    } else {
        // A stopped run is measured against r.total, as some units may never have been tried. A
        // finished run below uses created plus failed instead.
        const std::string headline = r.stopped ? "Imported " + formatZemCount(n) + " of "
                                                     + formatCountWithSeparators(r.total) + " before you stopped the import."
                                               : std::string();
        if (r.failed > 0) {
            out.title = "Some samples were not imported";
            // Kinds 1 to 5 map to 410 to 414, so a failed write is 413.
            out.code = 409 + r.reason;
            out.message = (r.stopped ? headline
                                     : "Imported " + formatZemCount(n) + " of "
                                           + formatCountWithSeparators(n + static_cast<std::uint64_t>(r.failed)) + ".")
                        + " " + reasonText(r.reason) + more + skip;
            // The code is added last, once the skip text is part of the message.
            out.message = withErrorCode(out.message, out.code);
        } else if (r.unreadable > 0) {
            out.title = "Some samples were not imported";
            out.code = 418;
            out.message = (r.stopped ? headline : "Imported " + formatZemCount(n) + ".") + " "
                        + std::to_string(r.unreadable)
                        + (r.unreadable == 1 ? " audio file could not be read and was left out."
                                             : " audio files could not be read and were left out.")
                        + skip;
            out.message = withErrorCode(out.message, out.code);
        } else if (r.stopped) {
            out.title = "Import stopped";
            out.message = headline + skip;
        } else if (r.notAudio > 0 || r.emptyZems > 0) {
            out.title = "Samples imported";
            out.message = "Imported " + formatZemCount(n) + "." + skip;
        }
    }
    out.failed = r.failed;
    out.unreadable = r.unreadable;
    out.notAudio = r.notAudio;
    out.emptyZems = r.emptyZems;
    out.audioImported = r.audioImported;
    out.stopped = r.stopped;
    out.total = r.total;
    // The lists are moved only now because n was taken from r.created at the top. r.items is not
    // moved, as the loop below still reads it.
    out.created = std::move(r.created);
    out.sources = std::move(r.sources);
    for (const auto& unit : r.items)
        if (!unit.message.empty())
            out.failures.push_back({unit.code, unit.message, static_cast<int>(unit.ioError.appErrorNumber),
                                    unit.ioError.errorNumber, unit.windowsError});
    return out;
}

}  // namespace kv6::core
