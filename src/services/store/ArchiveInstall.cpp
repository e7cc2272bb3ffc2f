// The second phase of a pack archive's install: every checked member staged privately,
// proven, and given its name only by a link that cannot replace anything.
#include "services/store/InstallFiles.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"
#include "services/store/ZipArchive.h"

#include "runtime/Pending.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kv6::core::store {

namespace {

bool stop(std::string& error, const char* text)
{
    error = text;
    return false;
}

// Free bytes for this user on the volume of `folder` (or of its nearest existing parent).
std::uint64_t freeBytesAt(juce::File folder)
{
    while (!folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    struct statvfs vfs {};
    if (::statvfs(folder.getFullPathName().toRawUTF8(), &vfs) != 0)
        return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// Copies exactly `size` bytes of the member into the staged file.
bool stageMember(juce::InputStream& in, std::FILE* out, std::uint64_t size, std::atomic<bool>* cancel, std::string& error)
{
    std::vector<char> piece(65536);
    for (std::uint64_t left = size; left > 0;) {
        if (cancel != nullptr && cancel->load(std::memory_order_acquire))
            return stop(error, "download stopped");
        const int want = static_cast<int>(std::min<std::uint64_t>(left, piece.size()));
        const int got = in.read(piece.data(), want);
        if (got < 1 || std::fwrite(piece.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got))
            return stop(error, "archive member was interrupted or could not be staged");
        left -= static_cast<std::uint64_t>(got);
    }
    char extra = 0;
    if (in.read(&extra, 1) > 0)
        return stop(error, "archive member exceeds its declared size");
    return true;
}

}  // namespace

bool extractZipArchive(const std::string& archive, const std::string& destination, const PackManifest& manifest,
                       std::atomic<bool>* cancel, std::vector<std::string>& installed, std::string& error)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<ArchiveMember> members;
    if (!readArchiveMembers(archive, destination, manifest, cancel, zip, members, error))
        return false;
    if (manifest.packId == kIncludedLibraryPackId) {
        // The durable update of official kits, with its recovery, comes with the included
        // library's installer; until then nothing of the included library is installed.
        KV6_PENDING("services/store");
        return stop(error, "included library updates are not available in this build");
    }
    const juce::File root(juce::String::fromUTF8(destination.c_str()));
    // A small archive may declare members of any size: all of them must fit first.
    std::uint64_t total = 0;
    for (const ArchiveMember& m : members)
        total += static_cast<std::uint64_t>(zip->getEntry(m.index)->uncompressedSize);
    if (total > freeBytesAt(root))
        return stop(error, "not enough free space to install this library");

    InstallStaging staging;
    if (!prepareInstallStaging(root, manifest, cancel, true, staging, error))
        return false;
    const std::string memberPath = staging.stagingFolder.getChildFile("member.bin").getFullPathName().toStdString();
    for (const ArchiveMember& m : members) {
        if (cancelled())
            return stop(error, "download stopped");
        const juce::File target = root.getChildFile(juce::String::fromUTF8(m.name.c_str()));
        const std::string targetPath = target.getFullPathName().toStdString();
        if (!isLinkFreeWithin(target, root))
            return stop(error, "install path contains a link");
        std::unique_ptr<juce::InputStream> in(zip->createStreamForEntry(m.index));
        if (in == nullptr)
            return stop(error, "could not read archive member");
        StagedFile staged;
        FileHandle out = createStagedFile(memberPath, staged);
        if (out == nullptr)
            return stop(error, "could not stage archive member");
        const auto size = static_cast<std::uint64_t>(zip->getEntry(m.index)->uncompressedSize);
        if (!stageMember(*in, out.get(), size, cancel, error))
            return false;
        if (std::fclose(out.release()) != 0)
            return stop(error, "could not finish staged member");
        if (!isVerifiedZem(staged.path, cancel))
            return stop(error, "archive member failed checksum or ZEM verification");
        if (cancelled())
            return stop(error, "download stopped");
        struct stat st {};
        if (::lstat(targetPath.c_str(), &st) != 0) {
            if (!isLinkFreeWithin(target, root) || !target.getParentDirectory().createDirectory()
                || !isLinkFreeWithin(target, root) || !moveWithoutReplacing(staged.path, targetPath))
                return stop(error, "could not install member without overwriting an existing file");
        } else {
            const std::string stagedDigest = sha256FileHex(staged.path, cancel);
            struct stat stagedStat {};
            const bool identical = isLinkFreeWithin(target, root) && S_ISREG(st.st_mode) && !stagedDigest.empty()
                                   && ::stat(staged.path.c_str(), &stagedStat) == 0 && stagedStat.st_size == st.st_size
                                   && sha256FileHex(targetPath, cancel) == stagedDigest;
            if (!identical)
                return stop(error, "an existing user file conflicts with this library");
            if (::unlink(staged.path.c_str()) != 0)
                return stop(error, "could not remove verified install staging");
        }
        installed.push_back(targetPath);
    }
    return !cancelled();
}

}  // namespace kv6::core::store
