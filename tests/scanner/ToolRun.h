#pragma once
// Runs the built kv6scan as its own process, standard output and error into files, and
// waits for it to end (CTest's time limit guards against a run that never does).
#include "support/TestEnv.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

extern char** environ;

namespace kv6::test {

struct ToolRun {
    bool exited = false;
    int status = -1;  // the exit status when exited, else the signal
    std::string out;
    std::string errFile;  // standard error stays in this file (it may be large)
};

// cwd: the working folder of the run (empty: this process's).
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd = "")
{
    const std::string dir = makeTempDir("run");
    const std::string outFile = dir + "/stdout";
    ToolRun run;
    run.errFile = dir + "/stderr";

    std::vector<std::string> all { KV6SCAN_PATH };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.out = readFile(outFile);
    return run;
}

}  // namespace kv6::test
