/*
 * Checks that a media address belongs to the store, then reads its body into memory up to a cap.
 */
#include "ui/store/StoreMedia.h"

#include "services/store/ContentAddress.h"

#include <algorithm>

namespace kv6::ui::store {

bool isStoreMediaAddress(const std::string& address, const core::store::StoreAddresses& hosts)
{
    std::string key, query;
    if (!core::store::isAcceptedContentUrl(address, hosts, "", key, query, true))
        return false;
    // Walks the key from slash to slash, the last segment ending at the key's end. A doubled or
    // trailing slash yields an empty segment, which is put to the same test.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(key.find('/', start), key.size());
        if (!core::store::isSafeKeySegment(key.data() + start, end - start))
            return false;
        if (end == key.size())
            return true;
        start = end + 1;
    }
}

bool fetchStoreMedia(core::store::StoreTransport& transport, const std::string& address,
                     const core::store::StoreAddresses& hosts, std::atomic<bool>* cancel, std::size_t cap,
                     juce::MemoryBlock& bytes)
{
    // Emptied before the check, so a refused address leaves no old bytes behind.
    bytes.reset();
    if (!isStoreMediaAddress(address, hosts))
        return false;
    bytes.ensureSize(std::min<std::size_t>(cap, 262144));
    std::size_t used = 0;
    bool cut = false;
    // Only a 200's body is kept: a long error page never reaches the sink.
    const auto onlyOk = [](const core::store::HttpResponse& head) { return head.status == 200; };
    const auto answer = transport.get(address, 0, cancel, onlyOk, [&](const char* data, std::size_t size) {
        // used never exceeds cap, so the subtraction cannot wrap. With cap 10, used 8 and 5 bytes
        // arriving, 2 are kept and the read stops.
        const std::size_t take = std::min(size, cap - used);
        if (take > 0) {
            bytes.ensureSize(used + take);
            bytes.copyFrom(data, static_cast<int>(used), take);
            used += take;
        }
        // Past the cap the rest is not read: the first `cap` bytes are what counts.
        cut = take < size;
        return !cut;
    });
    // Drops the space reserved beyond what arrived.
    bytes.setSize(used);
    if (cancel != nullptr && cancel->load())
        return false;
    // A cut body counts as success whatever the transport reports, because the sink itself stopped
    // the read.
    return (cut || (answer && answer->status == 200)) && used > 0;
}

}  // namespace kv6::ui::store
