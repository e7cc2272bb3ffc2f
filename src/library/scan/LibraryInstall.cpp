/*
 * Puts a finished kit into a library folder by copying it to a hidden sibling, verifying that copy
 * and renaming it over the target. Only then is the kit scanned for the index, so indexing trouble
 * cannot undo an install.
 */
#include "library/scan/LibraryInstall.h"

#include "format/instruments/KitsFromSamples.h"
#include "library/core/CopyFile.h"
#include "library/scan/ScanCore.h"
#include "runtime/Paths.h"

#include <cstdio>
#include <exception>

namespace kv6::lib {

namespace {

InstallResult installFailure(std::string message)
{
    InstallResult r;
    r.message = std::move(message);
    return r;
}

}  // namespace

InstallResult installIntoLibrary(const std::string& staging, const std::string& destFolder,
                                 const std::string& fileName, IndexStore* index)
{
    std::string name = fileName;
    for (char& c : name)
        if (c == '/' || c == ':' || c == '\\')
            c = '-';
    // Tested after the replacement: "a/b" becomes "a-b" and passes, while ".." is refused.
    if (name.empty() || name.front() == '.')
        return installFailure("invalid kit file name '" + fileName + "'");
    const std::string target = core::pathJoin(destFolder, name);
    // Being in the target's folder lets the final step be a rename instead of a second copy.
    const std::string temporary = core::pathJoin(destFolder, "." + name + ".kv6install.tmp");

    const int copied = core::copyFile(staging, temporary);
    if (copied != 0) {
        // A source that could not be read never reached the temporary file.
        if (copied == 2)
            std::remove(temporary.c_str());
        return installFailure(copied == 1 ? "cannot read '" + staging + "'" : "cannot write '" + temporary + "'");
    }
    // Verifies the copy, not the staging file, so damage done while copying is caught too.
    if (auto verified = verifyZemFile(temporary); !verified) {
        std::remove(temporary.c_str());
        return installFailure(verified.message());
    }
    // Flushes and renames; removes the temporary file itself when that fails.
    if (auto moved = installZemFile(temporary, target); !moved)
        return installFailure(moved.message());

    InstallResult r;
    r.installedPath = target;
    // Success is settled before indexing; a failed scan or an exception below only fills the
    // message.
    r.success = true;
    if (index == nullptr)
        return r;
    try {
        auto scanned = ScanCore::scanFile(target, nullptr, {});
        if (scanned)
            index->upsert(std::move(scanned).value());
        else
            r.message = scanned.message();
    } catch (const std::exception& e) {
        r.message = e.what();
    }
    return r;
}

}  // namespace kv6::lib
