#include "platform/Errno.h"

#include <cerrno>
#include <cstring>

namespace kv6::platform {

ErrnoClass classifyErrno(int error) noexcept
{
    // ENOTSUP and EOPNOTSUPP, EAGAIN and EWOULDBLOCK may share one value, so
    // they are compared in ifs rather than as switch labels.
    if (error == 0)
        return ErrnoClass::None;
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
        return ErrnoClass::NotSupported;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return ErrnoClass::Interrupted;
    switch (error) {
    case EBUSY:
    case ETXTBSY: return ErrnoClass::Busy;
    case ENOENT:
    case ENOTDIR: return ErrnoClass::NotFound;
    case EEXIST:
    case ENOTEMPTY: return ErrnoClass::Exists;
    case EISDIR: return ErrnoClass::IsDirectory;
    case EACCES:
    case EPERM: return ErrnoClass::Permission;
    case EROFS: return ErrnoClass::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrnoClass::NoSpace;
    case ENAMETOOLONG: return ErrnoClass::NameTooLong;
    case EMFILE:
    case ENFILE: return ErrnoClass::TooManyFiles;
    case EXDEV: return ErrnoClass::CrossDevice;
    case EIO: return ErrnoClass::Io;
    case ENETDOWN:
    case ENETRESET:
    case ECONNRESET:
    case ENOTCONN:
    case ETIMEDOUT:
    case ESTALE:
    case EHOSTUNREACH: return ErrnoClass::Network;
    default: return ErrnoClass::Other;
    }
}

std::string errnoName(int error)
{
    if (error == 0)
        return "0";
    // glibc's strerrorname_np gives the symbolic name (ENOTSUP prints as EOPNOTSUPP).
    if (const char* name = strerrorname_np(error))
        return name;
    return "E" + std::to_string(error);
}

}  // namespace kv6::platform
