#pragma once
// Each test case runs in a folder of its own: HOME, the XDG folders (the runtime
// folder too) and TMPDIR all point inside it, so tests never see the user's files
// or each other's.
#include <string>

namespace kv6::test {

// The private folder of the running test case, inside the root made for this process (removed
// at exit unless KV6_KEEP_TEST_HOME is set).
const std::string& processRoot();

// Gives the process's index-th test case folders of its own: HOME, the XDG folders and TMPDIR
// move into a fresh folder of the root (0: the root itself). The shared test main calls it
// before every case, so cases run one after another in one process see each other's files
// no more than cases run as processes of their own. Main thread, between cases.
void enterCaseFolder(int index);

// Keeps the process's first folders for all its cases: for programs whose code under test
// stays loaded across cases and keeps what it found in HOME (a plug-in module finds its log
// folder once). Their fixtures start each case afresh themselves. Call before the first case.
void shareFoldersAcrossCases();

// Whether the process was started with an X display (a display test under xvfb-run). Without
// one, DISPLAY names a display no server has, so JUCE stays headless.
bool displayGiven();

// A fresh, empty folder inside the process root.
std::string makeTempDir(const std::string& hint = "t");

// Writes text (or bytes) to a file, creating nothing but the file.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Permission checks are bypassed for root; tests that depend on them skip honestly.
bool runningAsRoot();

}  // namespace kv6::test

#define KV6_SKIP_IF_ROOT()                                                            \
    do {                                                                              \
        if (::kv6::test::runningAsRoot())                                             \
            GTEST_SKIP() << "running as root: permission checks are bypassed";        \
    } while (0)
