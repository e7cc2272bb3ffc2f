/*
 * Judges store addresses and object-key segments by plain text comparison, without a URL parser.
 * The address check cuts what follows the accepted prefix into key and query; it does not look
 * inside the key, whose segments are for the second function to judge.
 */
#include "services/store/ContentAddress.h"

#include <cstring>

namespace kv6::core::store {

namespace {

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool isAcceptedContentUrl(const std::string& address, const StoreAddresses& hosts, const char* keyPrefix,
                          std::string& key, std::string& query, bool allowSecondHost)
{
    std::string base = "https://" + hosts.contentHost + "/" + keyPrefix;
    const std::string second = "https://" + hosts.deliveryHost + "/";
    // Switching the base here leaves one prefix comparison below for both hosts.
    if (allowSecondHost && !hosts.deliveryHost.empty() && address.rfind(second, 0) == 0)
        base = second + keyPrefix;
    // An unset host never matches: "https:///" begins no accepted address.
    if (address.size() <= base.size() || address.compare(0, base.size(), base) != 0 || base.rfind("https:///", 0) == 0)
        return false;
    // For a rest of "a/b.zip?x=1" the key becomes "a/b.zip" and the query "x=1"; without a '?' the
    // query is empty.
    const std::string rest = address.substr(base.size());
    const std::size_t mark = rest.find('?');
    key = rest.substr(0, mark);
    query = mark == std::string::npos ? std::string() : rest.substr(mark + 1);
    for (const char c : query)
        if (!isAsciiAlnum(c) && std::strchr("%&+-./=_~", c) == nullptr)
            return false;
    return true;
}

bool isSafeKeySegment(const char* s, std::size_t n)
{
    if (n == 0 || n > 512 || (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.'))
        return false;
    for (std::size_t i = 0; i < n;) {
        if (s[i] == '%') {
            if (n - i < 3 || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            // OR with 0x20 lowers a letter and leaves a digit unchanged, so "%2F" and "%2f" both
            // compare as '2' and 'f'.
            const char hi = static_cast<char>(s[i + 1] | 0x20), lo = static_cast<char>(s[i + 2] | 0x20);
            if ((hi == '2' && lo == 'f') || (hi == '5' && lo == 'c') || (hi == '2' && lo == 'e')
                || (hi == '0' && lo == '0'))
                return false;
            i += 3;
            continue;
        }
        if (!isAsciiAlnum(s[i]) && s[i] != '-' && s[i] != '.' && s[i] != '_')
            return false;
        ++i;
    }
    return true;
}

}  // namespace kv6::core::store
