/*
 * Runs a table of errno values through classifyErrno, then checks the text errnoName gives for
 * known, zero and unknown numbers.
 */
#include "platform/Errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using kv6::platform::ErrnoClass;

TEST(Errno, ClassifiedBySymbolicName)
{
    // ENOTSUP and EOPNOTSUPP are the same number on Linux, so a switch could not have a case for
    // both, while a table can list both.
    const struct {
        int error;
        ErrnoClass cls;
    } cases[] = {
        { 0, ErrnoClass::None },
        { ENOTSUP, ErrnoClass::NotSupported },
        { EOPNOTSUPP, ErrnoClass::NotSupported },
        { ENOSYS, ErrnoClass::NotSupported },
        { EINVAL, ErrnoClass::NotSupported },
        { EBUSY, ErrnoClass::Busy },
        { EINTR, ErrnoClass::Interrupted },
        { ENOENT, ErrnoClass::NotFound },
        { EEXIST, ErrnoClass::Exists },
        { ENOTEMPTY, ErrnoClass::Exists },
        { EACCES, ErrnoClass::Permission },
        { EROFS, ErrnoClass::ReadOnly },
        { EDQUOT, ErrnoClass::NoSpace },
        { ENAMETOOLONG, ErrnoClass::NameTooLong },
        { EXDEV, ErrnoClass::CrossDevice },
        { EIO, ErrnoClass::Io },
        // Darwin's number for EOPNOTSUPP is 102, which Linux uses for ENETRESET.
        { ENETRESET, ErrnoClass::Network },
        { ESTALE, ErrnoClass::Network },
        { EDOM, ErrnoClass::Other },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv6::platform::classifyErrno(c.error), c.cls) << kv6::platform::errnoName(c.error);
    // Comparing with the bare number 102 would answer true here on Linux.
    EXPECT_FALSE(kv6::platform::errnoMeansNotSupported(ENETRESET));
    EXPECT_TRUE(kv6::platform::errnoMeansNotSupported(EOPNOTSUPP));
}

TEST(Errno, SymbolicNames)
{
    EXPECT_EQ(kv6::platform::errnoName(ENOENT), "ENOENT");
    EXPECT_EQ(kv6::platform::errnoName(EBUSY), "EBUSY");
    EXPECT_EQ(kv6::platform::errnoName(0), "0");
    // A number without a symbol becomes E and its decimal digits, while zero above stays a bare 0.
    EXPECT_EQ(kv6::platform::errnoName(99999), "E99999");
}

}  // namespace
