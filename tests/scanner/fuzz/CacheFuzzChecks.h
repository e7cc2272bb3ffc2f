#pragma once
// Properties of the scan cache folder's readers, shared by their fuzz targets and the
// corpus replay test. Each check returns false when a property breaks; refusing is fine.
#include "scanner/CacheText.h"

#include <string>

namespace kv6::scan::fuzz {

// "cache.json" as the tool and the application's scan client read it: a byte-order mark
// dropped, then the strict reader. An accepted file, written again (LF, and CR LF as the
// file stores it), reads back to the same entries. Limit: the entries' strings are the
// file's own bytes.
inline bool checkCacheJsonInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    const auto entries = parseCacheJson(text);
    if (!entries)
        return true;
    const std::string once = cacheJsonText(*entries);
    std::string stored;
    for (const char c : once) {
        if (c == '\n')
            stored += '\r';
        stored += c;
    }
    const auto again = parseCacheJson(once);
    const auto fromFile = parseCacheJson(stored);
    return again && *again == *entries && fromFile && *fromFile == *entries && cacheJsonText(*again) == once;
}

// "scan_progress.txt": a record or nothing; a record written again reads back the same,
// with the CR and LF the writer cannot keep in an item as blanks.
inline bool checkProgressInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto record = parseProgress(text);
    if (!record)
        return true;
    ProgressRecord expected = *record;
    for (char& c : expected.item)
        if (c == '\r' || c == '\n')
            c = ' ';
    const std::string once = progressText(*record);
    const auto again = parseProgress(once);
    return again && *again == expected && progressText(*again) == once;
}

}  // namespace kv6::scan::fuzz
