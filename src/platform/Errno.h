#pragma once
// errno classified by symbolic names. Numbers differ between systems (Linux's
// 102 is ENETRESET, not "operation not supported"), so nothing here compares
// against a literal number.
#include <string>

namespace kv6::platform {

enum class ErrnoClass {
    None,          // 0
    NotSupported,  // the file system or kernel cannot do it: ENOTSUP/EOPNOTSUPP, ENOSYS, EINVAL
    Busy,          // EBUSY, ETXTBSY: may succeed when tried again
    Interrupted,   // EINTR, EAGAIN/EWOULDBLOCK
    NotFound,      // ENOENT, ENOTDIR
    Exists,        // EEXIST, ENOTEMPTY
    IsDirectory,   // EISDIR
    Permission,    // EACCES, EPERM
    ReadOnly,      // EROFS
    NoSpace,       // ENOSPC, EDQUOT, EFBIG
    NameTooLong,   // ENAMETOOLONG
    TooManyFiles,  // EMFILE, ENFILE
    CrossDevice,   // EXDEV
    Io,            // EIO
    Network,       // ENETDOWN, ENETRESET, ECONNRESET, ENOTCONN, ETIMEDOUT, ESTALE, EHOSTUNREACH
    Other,
};

ErrnoClass classifyErrno(int error) noexcept;

// The fsync family's "this file system cannot sync" answers.
inline bool errnoMeansNotSupported(int error) noexcept { return classifyErrno(error) == ErrnoClass::NotSupported; }

// The symbolic name ("ENOENT"), or "E<number>" when unknown; "0" for 0.
std::string errnoName(int error);

}  // namespace kv6::platform
