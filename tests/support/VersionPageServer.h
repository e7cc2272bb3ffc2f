#pragma once
// A Python test server as a child process on 127.0.0.1: its answer mode, its request
// count and its request announcements, each read from its output with a time limit.
// By default the version page server of tests/support/version_server.py, whose path
// comes in as KV6_VERSION_SERVER; other scripts of the same line protocol (the
// telemetry ingest endpoint) are given with their arguments.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kv6::test {

class VersionPageServer {
public:
#ifdef KV6_VERSION_SERVER
    VersionPageServer() : VersionPageServer(KV6_VERSION_SERVER, {}) {}
#endif

    VersionPageServer(std::string script, std::vector<std::string> args)
    {
        // A server that died must fail the test, not end it on a write.
        signal(SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0)
            return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char python[] = "python3";
        std::vector<char*> argv{python, script.data()};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
        if (spawned != 0) {
            pid = -1;
            return;
        }
        if (auto line = readLine(20.0); line && line->rfind("port ", 0) == 0)
            listening = std::stoi(line->substr(5));
    }

    ~VersionPageServer()
    {
        if (input >= 0)
            close(input);  // end of input stops the server
        if (pid > 0) {
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                usleep(20000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (output >= 0)
            close(output);
    }

    VersionPageServer(const VersionPageServer&) = delete;
    VersionPageServer& operator=(const VersionPageServer&) = delete;

    bool ok() const { return listening > 0; }
    int port() const { return listening; }
    std::string host() const { return "127.0.0.1:" + std::to_string(listening); }

    // Sets the answer and waits for the server to take it.
    bool setMode(const std::string& mode)
    {
        return send("mode " + mode) && waitFor("ok mode " + mode, 10.0);
    }
    // Requests for the version page so far (every request the tests' checks made
    // was announced before it was answered); -1 when the server did not reply.
    int count()
    {
        if (!send("count"))
            return -1;
        const auto deadline = deadlineAfter(10.0);
        while (auto line = readLine(secondsUntil(deadline))) {
            if (line->rfind("count ", 0) == 0)
                return std::stoi(line->substr(6));
        }
        return -1;
    }
    // Sends one command line of a server's own and waits for its reply line.
    bool command(const std::string& line, const std::string& reply, double seconds = 10.0)
    {
        return send(line) && waitFor(reply, seconds);
    }
    // Waits until the server announced `n` requests in all (any path).
    bool waitForRequests(std::size_t n, double seconds)
    {
        const auto deadline = deadlineAfter(seconds);
        while (requests.size() < n) {
            if (!readLine(secondsUntil(deadline)))
                return false;
        }
        return true;
    }
    // Every "request <path> <mode>" line read so far.
    std::vector<std::string> requests;

private:
    static std::chrono::steady_clock::time_point deadlineAfter(double seconds)
    {
        return std::chrono::steady_clock::now()
               + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    static double secondsUntil(std::chrono::steady_clock::time_point deadline)
    {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    }

    bool send(const std::string& command)
    {
        const std::string line = command + "\n";
        return input >= 0 && write(input, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    bool waitFor(const std::string& wanted, double seconds)
    {
        const auto deadline = deadlineAfter(seconds);
        while (auto line = readLine(secondsUntil(deadline)))
            if (*line == wanted)
                return true;
        return false;
    }

    // The next line of output (request lines are also kept in `requests`), or none
    // within the time.
    std::optional<std::string> readLine(double seconds)
    {
        const auto deadline = deadlineAfter(seconds);
        for (;;) {
            if (const auto end = buffered.find('\n'); end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                if (line.rfind("request ", 0) == 0)
                    requests.push_back(line);
                return line;
            }
            const double left = secondsUntil(deadline);
            if (output < 0 || left <= 0.0)
                return std::nullopt;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left * 1000.0) + 1) <= 0)
                return std::nullopt;
            char chunk[512];
            const ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffered.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t pid = -1;
    int input = -1, output = -1;
    int listening = 0;
    std::string buffered;
};

}  // namespace kv6::test
