/*
 * Moves the test process's HOME, XDG folders and TMPDIR into a private folder made with mkdtemp,
 * and offers small file helpers. The first call to root() builds the one Root object, which
 * creates the folder tree, sets the variables and deletes the tree at exit. enterCaseFolder()
 * re-points the variables before a case unless sharing was switched on, and makeTempDir() follows
 * whichever folder is current.
 */
#include "support/TestEnv.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kv6::test {
namespace {

std::string makeRoot()
{
    const char* base = std::getenv("KV6_TEST_ROOT");
    std::string parent = (base != nullptr && *base != '\0') ? base : "/tmp";
    std::filesystem::create_directories(parent);
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string and holds the
    // real folder name afterwards.
    std::string pattern = parent + "/kv6-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make the test root under " + parent + ": " + std::strerror(errno));
    return pattern;
}

void setFolder(const char* var, const std::string& path)
{
    std::filesystem::create_directories(path);
    ::setenv(var, path.c_str(), 1);
}

// An X display no server has: without DISPLAY, JUCE falls back to ":0.0", so a headless test
// would otherwise size itself to whatever screen happens to run there.
constexpr const char* kNoDisplay = ":65000";

struct Root {
    std::string path;
    bool displayGiven = false;
    Root() : path(makeRoot())
    {
        const char* display = std::getenv("DISPLAY");
        displayGiven = display != nullptr && *display != '\0';
        if (!displayGiven)
            ::setenv("DISPLAY", kNoDisplay, 1);
        enter(path);
        ::unsetenv("XDG_DESKTOP_DIR");
    }
    // Points HOME, the XDG folders and TMPDIR inside `folder`.
    void enter(const std::string& folder)
    {
        // Only `current` moves between cases; `path` stays the root, so the destructor removes the
        // case folders along with it.
        current = folder;
        setFolder("HOME", folder + "/home");
        setFolder("XDG_CONFIG_HOME", folder + "/home/.config");
        setFolder("XDG_DATA_HOME", folder + "/home/.local/share");
        setFolder("XDG_STATE_HOME", folder + "/home/.local/state");
        setFolder("XDG_CACHE_HOME", folder + "/home/.cache");
        setFolder("TMPDIR", folder + "/tmp");
        setFolder("XDG_RUNTIME_DIR", folder + "/run");
        ::chmod((folder + "/run").c_str(), 0700);  // as the session's runtime folder is
    }
    std::string current;
    ~Root()
    {
        if (std::getenv("KV6_KEEP_TEST_HOME") == nullptr) {
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

Root& root()
{
    static Root r;
    return r;
}

}  // namespace

// The reference is to `current`, so its text changes at the next enterCaseFolder(); copy it to
// keep an old path.
const std::string& processRoot() { return root().current; }

namespace {
std::atomic<bool> oneHomePerProcess{false};
}

void shareFoldersAcrossCases() { oneHomePerProcess.store(true); }

void enterCaseFolder(int index)
{
    if (oneHomePerProcess.load())
        return;
    Root& r = root();
    // Index 0 reuses the root, while index 2 gets <root>/case-2/home and so on.
    r.enter(index == 0 ? r.path : r.path + "/case-" + std::to_string(index));
}

bool displayGiven() { return root().displayGiven; }

std::string makeTempDir(const std::string& hint)
{
    // The counter runs for the whole process, so two calls with the same hint still get different
    // folders.
    static std::atomic<int> counter{0};
    const std::string dir = processRoot() + "/tmp/" + hint + "-" + std::to_string(counter.fetch_add(1));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace kv6::test
