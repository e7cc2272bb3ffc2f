#pragma once
// A child process for the telemetry tests: this test program (or another) run with
// extra environment, its output read line by line with a time limit, and its end
// (exit code or signal) collected.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kv6::test {

class ChildRun {
public:
    ChildRun(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& extraEnv)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = program;
        argv.push_back(self.data());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = out[0];
    }
    ~ChildRun()
    {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            (void) wait(10.0);
        }
        if (output >= 0)
            ::close(output);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool started() const { return pid > 0; }

    // Reads output until `line` (with its line feed) was seen, or the time is up.
    bool waitForLine(const std::string& line, double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (seen.find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[256];
            const ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            seen.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Waits for the end (polling waitpid, at most `seconds`); false when it did not end.
    bool wait(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ended) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                ended = true;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline)
                return false;
            // The output pipe closes when the child is gone; until then a short poll on it.
            pollfd p{output, POLLIN, 0};
            if (outputOpen && ::poll(&p, 1, 50) > 0) {
                char chunk[256];
                const ssize_t got = ::read(output, chunk, sizeof chunk);
                if (got > 0)
                    seen.append(chunk, static_cast<std::size_t>(got));
                else
                    outputOpen = false;
            } else if (!outputOpen) {
                (void) ::poll(nullptr, 0, 20);
            }
        }
        return true;
    }

    void kill(int sig) const { ::kill(pid, sig); }
    int termSignal() const { return ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
    int exitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    pid_t pid = -1;
    std::string seen;

private:
    int output = -1;
    int status = 0;
    bool ended = false;
    bool outputOpen = true;
};

}  // namespace kv6::test
