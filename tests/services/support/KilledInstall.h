#pragma once
// An install run in a forked child whose file-system steps are counted, killed (SIGKILL)
// before its Nth step, with a user's save of one kit right before its exchange.
#include "services/store/InstallFiles.h"

#include "StoreFiles.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kv6::test::killedinstall {

// The child's counted table: SIGKILL before step `killAt`; the user's save of one kit
// right before its exchange.
inline int steps = 0, killAt = 0;
inline std::string savedTarget, savedBytes;

inline void step()
{
    if (++steps == killAt)
        ::raise(SIGKILL);
}
inline int countedLink(const char* a, const char* b) { step(); return ::link(a, b); }
inline int countedUnlink(const char* a) { step(); return ::unlink(a); }
inline int countedRename(const char* a, const char* b) { step(); return ::rename(a, b); }
inline int countedFsync(int fd) { step(); return ::fsync(fd); }
inline int countedCreate(const char*) { step(); return 0; }
inline int countedExchange(const char* a, const char* b)
{
    if (!savedTarget.empty() && (savedTarget == a || savedTarget == b)) {
        writeWhole(savedTarget, savedBytes);  // in place, as an editor saves
        savedTarget.clear();
    }
    step();
    return core::store::systemInstallFsOps().exchange(a, b);
}

// Runs `install` in a child whose steps are counted and which is killed before step n
// (with the user's save of `saveTarget` right before its exchange, when given). 1 when
// it was killed, 0 when it finished without reaching n, -1 when it failed.
inline int runKilledBefore(int n, const std::function<bool()>& install, const std::string& saveTarget = {},
                    const std::string& saveBytes = {})
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        steps = 0;
        killAt = n;
        savedTarget = saveTarget;
        savedBytes = saveBytes;
        core::store::setInstallFsOps({&countedLink, &countedUnlink, &countedRename, &countedExchange, &countedFsync, &countedCreate});
        _exit(install() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return 1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace kv6::test::killedinstall
