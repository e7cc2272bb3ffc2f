/*
 * Builds the file that a share uploads and reports the outcome as a number. writeUploadCopy first
 * drops the earlier staged copy, prepares the folder and refuses a target that is the kit itself;
 * writeCopy then edits the kit's model in memory and rewrites the kit into the target. Only after
 * that is the result measured and hashed into the StagedUpload. Each failure path leaves that
 * record empty, so a path in it means a finished copy.
 */
#include "services/community/UploadCopy.h"

#include "format/Metadata.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "runtime/Paths.h"
#include "services/store/InstallPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kv6::core::store::community {

namespace upload_copy_impl {

// lstat examines the path itself, so a link is seen even when it points nowhere. A missing path
// gives false, which lets a folder or target that does not exist yet pass.
bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Both paths name one file: the same device and inode, whatever the spelling.
bool sameFile(const std::string& a, const std::string& b)
{
    // stat follows links, unlike isLink, so a route through a linked folder ends at the same
    // inode. If either file is missing the answer is false, the normal case for a first copy.
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

void removeStaged(StagedUpload& staged)
{
    // An empty path skips the unlink but the other fields are still reset, so a second call
    // changes nothing.
    if (!staged.path.empty())
        (void) ::unlink(staged.path.c_str());
    staged = StagedUpload{};
}

fmt::Result<fmt::Unit> writeCopy(const std::string& kitPath, const std::string& target,
                                 const fmt::community::CommunityRecord& record, StagedUpload& staged,
                                 bool& privateData, std::atomic<bool>* cancel)
{
    using fmt::ErrorCode;
    // Encoded here only to reject a bad record before the kit is opened; the bytes are dropped and
    // made again below.
    if (auto checked = fmt::community::encodeRecord(record); !checked)
        return std::move(checked).error();
    fmt::Zem6Model model;
    {
        auto file = fmt::Zem6File::open(kitPath, fmt::Zem6ReaderPolicy{});
        if (!file)
            return std::move(file).error();
        // Only the model outlives this block: the opened file is closed before rewriteZem6 is
        // given the same path.
        model = std::move(file.value().model);
    }
    removePublisherCertificate(model);
    const auto edit = [&](fmt::Zem6Model& m) -> fmt::Result<fmt::Unit> {
        std::string area;
        if (!cleanForSharing(m, staged.notes, area)) {
            // The error code alone would not tell the caller this case from other failures, so the
            // flag carries it out and turns kCopyFailed into kCopyPrivateData.
            privateData = true;
            return fmt::makeError(ErrorCode::ModelInvalid, "community copy: private data");
        }
        return fmt::Unit{};
    };
    if (auto edited = edit(model); !edited)
        return edited;
    auto encoded = fmt::community::encodeRecord(record);
    if (!encoded)
        return std::move(encoded).error();
    // Added after the cleaning, which therefore does not see the record, and before the
    // measurement, so that its bytes count towards the cap.
    fmt::putKeptKey(model.mtad.kept_keys, {fmt::community::kMtadCommunityKey, std::move(encoded).value()});
    // The cap is measured with head_bytes at its widest likely encoding; the writer then
    // sets the real value, the offset of the first audio chunk, which the reader demands.
    model.mtad.head_bytes = std::max<std::uint64_t>(model.mtad.head_bytes, kUploadHeadBytes);
    auto mtad = fmt::encodeMtad(model.mtad);
    if (!mtad)
        return std::move(mtad).error();
    // The cap is inclusive: 65444 bytes pass and 65445 fail. Of the 65536 bytes, 92 remain for the
    // superblock, chunk header and CRC.
    if (mtad.value().size() > kUploadMtadCap)
        return fmt::makeError(ErrorCode::MtadTooLarge, "community copy: MTAD would be " + std::to_string(mtad.value().size())
                                                           + " bytes; the cap is 65444 (superblock and MTAD end within the first 64 KiB)");
    return fmt::rewriteZem6(kitPath, target, model, fmt::Zem6ReaderPolicy{}, cancel);
}

}  // namespace upload_copy_impl
using namespace upload_copy_impl;

void removePublisherCertificate(fmt::Zem6Model& model)
{
    auto& kept = model.mtad.kept_keys;
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](const auto& e) { return e.key == kMtadPublisherKey; }),
               kept.end());
}

std::uint8_t writeUploadCopy(const std::string& kitPath, const std::string& stagingFolder,
                             const fmt::community::CommunityRecord& record, StagedUpload& staged,
                             std::atomic<bool>* cancel, std::uint64_t sizeLimit)
{
    // Comes before the checks, so staged is already empty on each early return below.
    removeStaged(staged);
    if (stagingFolder.empty() || isLink(stagingFolder))
        return kCopyFailed;
    // Only one level above the folder is created: "/a/b" gives the parent "/a", while "b" and "/b"
    // give none. The mkdir results are ignored because an existing folder is normal; a folder that
    // could not be made shows up when the copy is written.
    const std::size_t cut = stagingFolder.find_last_of("/\\");
    const std::string parent = cut == std::string::npos ? std::string() : stagingFolder.substr(0, cut);
    if (!parent.empty())
        (void) ::mkdir(parent.c_str(), 0755);
    (void) ::mkdir(stagingFolder.c_str(), 0755);

    const std::string target = pathJoin(stagingFolder, record.id + "-v" + std::to_string(record.version) + ".zem");
    if (isLink(target))
        return kCopyFailed;
    // Another spelling of the kit (a "..", a doubled "/", a linked folder) must not get
    // it deleted: the file's identity decides, not the bytes of the path.
    if (kitPath == target || sameFile(kitPath, target))
        return kCopyFailed;
    (void) ::unlink(target.c_str());

    bool privateData = false;
    if (auto written = writeCopy(kitPath, target, record, staged, privateData, cancel); !written) {
        (void) ::unlink(target.c_str());
        // staged.path is not set yet, so removeStaged would not find the partial file; it is
        // unlinked by name, and the reset drops the cleaning notes already gathered.
        staged = StagedUpload{};
        return privateData ? kCopyPrivateData : kCopyFailed;
    }
    // Opened without following a link, so what is measured and hashed is the file written.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool examined = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0)
        ::close(fd);
    // Set before the checks below, because removeStaged deletes the file through this path.
    staged.path = target;
    staged.size = examined ? static_cast<std::uint64_t>(st.st_size) : 0;
    staged.sha256 = examined ? sha256FileHex(target, cancel) : std::string();
    if (!examined || staged.sha256.empty()) {
        removeStaged(staged);
        return kCopyFailed;
    }
    // A copy of exactly sizeLimit bytes is still accepted.
    if (staged.size > sizeLimit) {
        removeStaged(staged);
        return kCopyTooLarge;
    }
    return kCopyReady;
}

}  // namespace kv6::core::store::community
