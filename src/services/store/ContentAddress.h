#pragma once
// The two checks on addresses of the store's content hosts: that an address lies below
// an object-key prefix on an accepted host, and that one segment of an object key is
// a plain name.
#include "services/store/StoreBackend.h"

#include <cstddef>
#include <string>

namespace kv6::core::store {

// True when the address is "https://<first content host>/<keyPrefix>" (or the second
// host's, when allowed) followed by at least one byte, and its query holds only safe
// bytes. `key` and `query` are written before the query test. Any thread.
bool isAcceptedContentUrl(const std::string& address, const StoreAddresses& hosts, const char* keyPrefix,
                          std::string& key, std::string& query, bool allowSecondHost);
// One segment of an object key: 1 to 512 bytes of letters, digits, '-', '.', '_' and
// %XX escapes that encode none of '/', '\', '.' or a zero byte; not "." or "..".
bool isSafeKeySegment(const char* segment, std::size_t length);

}  // namespace kv6::core::store
