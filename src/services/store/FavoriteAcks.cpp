/*
 * Turns finished updates into fixed-length keys and keeps the keys already handled in one JSON
 * file per library folder. A merge takes a lock beside that file, reads the file again, adds the
 * new keys and writes the union back, so two processes merging at once do not drop each other's
 * keys. Plain reads take no lock.
 */
#include "services/store/FavoriteAcks.h"

#include "runtime/Paths.h"
#include "services/store/InstallJournal.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"
#include "services/store/PackManifest.h"
#include "services/store/StoreJson.h"

#include <sys/file.h>
#include <unistd.h>

namespace kv6::core::store {

std::string favoriteTransferKey(const CompletedUpdate& update)
{
    // Both digests have a fixed length, so the last 64 characters before hashing are the two
    // identities and a path of any length cannot run into them.
    return sha256Hex(update.targetPath + lowerHex(update.retainedDigest.data(), update.retainedDigest.size())
                     + lowerHex(update.targetDigest.data(), update.targetDigest.size()));
}

std::string favoriteAckPath(const std::string& stateFolder, const std::string& libraryFolder)
{
    return pathJoin(stateFolder, "included-library-favorites-" + sha256Hex(libraryFolder) + ".json");
}

std::set<std::string> readFavoriteAcks(const std::string& path)
{
    std::set<std::string> keys;
    const std::string text = readWholeFile(path);
    JsonReader reader{text.data(), text.size(), 0};
    JsonValue array;
    if (text.empty() || !parseJson(reader, array, 0) || array.kind != 4 || array.items.size() > kMostFavoriteAcks)
        return keys;
    // Only white space may follow the array; any other trailing byte discards the whole file, not
    // just the tail.
    for (; reader.pos < text.size(); ++reader.pos) {
        const char c = text[reader.pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return keys;
    }
    for (const JsonValue& item : array.items)
        if (item.kind == 3 && item.text.size() == 64)
            keys.insert(item.text);
    return keys;
}

std::string favoriteAckText(const std::set<std::string>& keys)
{
    std::string out = "[";
    for (const std::string& key : keys) {
        // A length above 1 means a key already follows the bracket, so no comma is written before
        // the first key.
        if (out.size() > 1)
            out += ',';
        out += jsonQuote(key);
    }
    return out + "]";
}

bool mergeFavoriteAcks(const std::string& path, const std::set<std::string>& keys, std::atomic<bool>* stopRequested,
                       bool stopping)
{
    if (keys.size() > kMostFavoriteAcks)
        return false;
    int fd = -1;
    std::atomic<bool> once{false};
    // While stopping, the first sign of another holder ends the attempt.
    const bool locked = lockFileExclusive(fd, path + ".merge.lock", stopping ? &once : stopRequested,
                                          [&once, stopping] {
                                              if (stopping)
                                                  once = true;
                                          });
    bool written = false;
    if (locked) {
        std::set<std::string> all = readFavoriteAcks(path);
        all.insert(keys.begin(), keys.end());
        // The limit applies to the union: 65,000 stored keys and 600 new ones make 65,600, and
        // nothing is written.
        if (all.size() <= kMostFavoriteAcks)
            written = includedreceipt::writeText(path, favoriteAckText(all), stopping ? nullptr : stopRequested, !stopping);
        (void) ::flock(fd, LOCK_UN);
    }
    // Tested apart from `locked`, so a descriptor that was opened without winning the lock is
    // closed too.
    if (fd >= 0)
        ::close(fd);
    return written;
}

}  // namespace kv6::core::store
