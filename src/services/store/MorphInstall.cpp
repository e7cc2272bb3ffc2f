/*
 * Installs a downloaded morph bank by copying it to a dot-named temporary in the pack folder,
 * checking that copy and renaming it to its final name. installMorphBank runs the steps and calls
 * copyFileForInstall, which may change the temporary's path. The check reads the copy and not the
 * staging file, so the bytes approved are the ones in the file that is renamed.
 */
#include "services/store/MorphInstall.h"

#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "services/store/InstallFiles.h"
#include "services/store/InstallNames.h"
#include "services/store/InstallPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kv6::core::store {

int copyFileForInstall(const std::string& from, std::string& to, int* code)
{
    FileHandle in(std::fopen(from.c_str(), "rb"));
    if (in == nullptr) {
        recordIoFailure(errno, from);
        return 1;
    }
    FileHandle out = openForWriting(to, code, 1);
    if (out == nullptr)
        return 2;
    return copyStream(std::move(in), std::move(out), from, to);
}

std::string installMorphBank(const std::string& staging, const std::string& folder, const ManifestFile& file,
                             const MorphContainerCheck& isMorphContainer)
{
    const std::string& name = file.name;
    if (name.empty() || name.front() == '.' || name.find_first_of("/:\\") != std::string::npos || !isMorphName(name))
        return {};
    const std::string target = pathJoin(folder, name);
    std::string temporary = pathJoin(folder, "." + name + ".kv6install.tmp");
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return {};
    // The 4 marks that openForWriting has not touched the code: a source that fails to open leaves
    // it so, and nothing is unlinked.
    int code = 4;
    if (copyFileForInstall(staging, temporary, &code) != 0) {
        if (code != 4)
            installFsOps().unlink(temporary.c_str());
        return {};
    }
    // Read whole in 64 KiB pieces, never more than the largest bank.
    std::vector<std::uint8_t> bytes;
    bool readable = false;
    if (std::FILE* in = std::fopen(temporary.c_str(), "rb")) {
        std::vector<std::uint8_t> piece(65536);
        for (;;) {
            const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
            // Testing before the insert keeps the buffer within the limit. Exactly 335544320 bytes
            // fill 5120 pieces, and the next read of 0 bytes ends the loop as readable; one byte
            // more leaves readable false.
            if (bytes.size() + got > kLargestMorphBank)
                break;
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
            if (got < piece.size()) {
                readable = std::ferror(in) == 0;
                break;
            }
        }
        std::fclose(in);
    }
    // The rename comes last, so it runs only for a bank that passed.
    if (!readable || !isMorphContainer || !isMorphContainer(bytes.data(), bytes.size())
        || !renamePath(temporary, target)) {
        installFsOps().unlink(temporary.c_str());
        return {};
    }
    return target;
}

}  // namespace kv6::core::store
