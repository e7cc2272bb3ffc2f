/*
 * Builds short error texts, with std::to_string supplying any minus sign.
 */
#include "format/ErrorCode.h"

namespace kv6::fmt {

std::string formatErrorCode(int code)
{
    return "E" + std::to_string(code);
}

}  // namespace kv6::fmt
