/*
 * Exercises the host-facing side of the processor. Plug-in paths are first classified as plain
 * strings, then a temporary folder tree with a home and a system folder lets a scan find a second
 * copy. The REAPER extension runs against FakeHost, which answers the interface query and hands
 * out the function pointers that should land in a ReaperHostFunctions table. The last test
 * replaces the shared host identity and has to restore detection before it ends.
 */
#include "processor/host/HostIdentity.h"
#include "processor/host/InstalledCopies.h"
#include "processor/host/ReaperHostInterface.h"
#include "processor/host/ReaperVst3Extensions.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace kv6;
using namespace kv6::core;

// ---- Installed copies ----------------------------------------------------------------------------

TEST(InstalledCopies, PathRules)
{
    EXPECT_EQ(userPluginFolder("/home/ann"), "/home/ann/.vst3/");
    EXPECT_EQ(userPluginFolder("/home/ann///"), "/home/ann/.vst3/");
    // A home that is empty or only a slash yields no user folder, rather than "/.vst3/".
    EXPECT_EQ(userPluginFolder("/"), "");
    EXPECT_EQ(userPluginFolder(""), "");
    // 1 is a path under the home's .vst3 folder, 2 one in a system vst3 folder, 0 neither.
    EXPECT_EQ(classifyPluginPath("/home/ann/.vst3/K.vst3/x", "/home/ann"), 1);
    EXPECT_EQ(classifyPluginPath("/usr/lib/vst3/K.vst3/x", "/home/ann"), 2);
    // The user folder is empty here. As a prefix it would match every path and turn this into 1.
    EXPECT_EQ(classifyPluginPath("/usr/lib/vst3/K.vst3/x", "/"), 2);
    EXPECT_EQ(classifyPluginPath("/opt/k/app", "/home/ann"), 0);
    EXPECT_EQ(pluginBundleRoot("/usr/lib/vst3/K.vst3/Contents/x86_64-linux/K.so"), "/usr/lib/vst3/K.vst3");
    EXPECT_EQ(pluginBundleRoot("/a/b.component"), "/a/b.component");
    // An application bundle does not count as a plug-in bundle.
    EXPECT_EQ(pluginBundleRoot("/Applications/K.app/Contents/MacOS/K"), "");
    // The folder name ".vst3" ends in the bundle extension itself, so the search must go past it
    // to K.vst3.
    EXPECT_EQ(pluginBundleRoot("/home/ann/.vst3/K.vst3/x"), "/home/ann/.vst3/K.vst3");
}

TEST(InstalledCopies, FindsTheOtherCopy)
{
    const std::string root = kv6::test::makeTempDir("plugins");
    const std::string home = root + "/home";
    const std::string sys = root + "/sys/";
    const std::string inner = "K.vst3/Contents/x86_64-linux/K.so";
    // Joins the strings directly, so base has to end in a slash.
    const auto place = [&](const std::string& base) {
        std::filesystem::create_directories(std::filesystem::path(base + inner).parent_path());
        kv6::test::writeFile(base + inner, "binary");
    };
    place(sys);
    InstalledCopies c;
    scanInstalledCopies(c, sys + inner, home, sys);
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.ownBundle, sys + "K.vst3");
    // The six bytes of "binary".
    EXPECT_EQ(c.ownSize, 6);
    EXPECT_GT(c.ownModifiedSeconds, 0);
    EXPECT_TRUE(c.otherBundle.empty());

    place(home + "/.vst3/");
    // The scan starts from the system copy again, now with a copy in the home folder too: kind
    // goes from 1 to 3. Started from the home copy below, with the system one as the other, it is
    // 2.
    scanInstalledCopies(c, sys + inner, home, sys);
    EXPECT_EQ(c.kind, 3);
    EXPECT_EQ(c.otherBundle, home + "/.vst3/K.vst3");
    EXPECT_EQ(c.otherSize, 6);
    scanInstalledCopies(c, home + "/.vst3/" + inner, home, sys);
    EXPECT_EQ(c.kind, 2);
    EXPECT_EQ(c.otherBundle, sys + "K.vst3");

    // A program outside both folders. The same struct is reused, so the scan must also clear what
    // the previous one filled in.
    scanInstalledCopies(c, root + "/bin/Kolvaren 6", home, sys);
    EXPECT_EQ(c.kind, 0);
    EXPECT_TRUE(c.ownBundle.empty());
    EXPECT_EQ(c.ownSize, 0);
}

// ---- REAPER's VST3 host extension ----------------------------------------------------------------

namespace {

const char* appVersion() { return "7.12/linux-x86_64"; }
double playPosition(void*) { return 1.5; }
int playState(void*) { return 1; }

// A host that answers REAPER's interface and offers the functions it is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct FakeHost : IReaperHostApplication {
    bool answers = true;
    bool offerPosition = true;
    bool offerState = true;
    int released = 0;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        // A TUID is a 16-byte array, so its bytes are compared; == would compare addresses.
        if (answers && std::memcmp(iid, kReaperHostApplicationIid.data(), 16) == 0) {
            *obj = static_cast<IReaperHostApplication*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    // Counts the calls instead of returning the references left. The host lives on the test's
    // stack and never deletes itself.
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(++released); }
    void* PLUGIN_API getReaperApi(Steinberg::CStringA name) override
    {
        const std::string n = name;
        if (n == "GetAppVersion")
            return reinterpret_cast<void*>(&appVersion);
        if (n == "GetPlayPositionEx" && offerPosition)
            return reinterpret_cast<void*>(&playPosition);
        if (n == "GetPlayStateEx" && offerState)
            return reinterpret_cast<void*>(&playState);
        return nullptr;
    }
    void* PLUGIN_API getReaperParent(Steinberg::uint32) override { return nullptr; }
    void* PLUGIN_API reaperExtended(Steinberg::uint32, void*, void*, void*) override { return nullptr; }
};
#pragma GCC diagnostic pop

}  // namespace

TEST(ReaperExtensions, FillsTheTableFromAReaperHost)
{
    ReaperHostFunctions table;
    Kv6ReaperVst3Extensions ext(table);
    FakeHost host;
    ext.setIHostApplication(&host);
    ASSERT_NE(table.getAppVersion.load(), nullptr);
    EXPECT_STREQ(table.getAppVersion.load()(), "7.12/linux-x86_64");
    EXPECT_EQ(table.getPlayPositionEx.load()(nullptr), 1.5);
    EXPECT_EQ(table.getPlayStateEx.load()(nullptr), 1);
    // The reference obtained through queryInterface is given back exactly once.
    EXPECT_EQ(host.released, 1);
}

TEST(ReaperExtensions, BothPlayFunctionsOrNeither)
{
    ReaperHostFunctions table;
    Kv6ReaperVst3Extensions ext(table);
    FakeHost host;
    // GetPlayStateEx is still offered but must be dropped as well, so that finding one play
    // function in the table means having both. The version function does not depend on them.
    host.offerPosition = false;
    ext.setIHostApplication(&host);
    EXPECT_NE(table.getAppVersion.load(), nullptr);
    EXPECT_EQ(table.getPlayPositionEx.load(), nullptr);
    EXPECT_EQ(table.getPlayStateEx.load(), nullptr);
}

TEST(ReaperExtensions, OtherHostsLeaveTheTableEmpty)
{
    ReaperHostFunctions table;
    Kv6ReaperVst3Extensions ext(table);
    FakeHost host;
    host.answers = false;
    ext.setIHostApplication(&host);
    // A null host is accepted and leaves the table as it was.
    ext.setIHostApplication(nullptr);
    EXPECT_EQ(table.getAppVersion.load(), nullptr);
    EXPECT_EQ(table.getPlayStateEx.load(), nullptr);
    Steinberg::TUID iid{};
    // Starts out non-null, so the check for nullptr proves that the call cleared it.
    void* obj = &table;
    EXPECT_EQ(ext.queryIEditController(iid, &obj), -1);
    EXPECT_EQ(obj, nullptr);
    obj = &table;
    EXPECT_EQ(ext.queryIAudioProcessor(iid, &obj), -1);
    EXPECT_EQ(obj, nullptr);
    EXPECT_TRUE(ext.getPluginHasMainInput());
}

TEST(HostIdentity, AnOverrideReplacesDetection)
{
    host::HostIdentity reaper{"REAPER", "/opt/REAPER/reaper", true};
    host::setHostIdentityOverride(reaper);
    EXPECT_TRUE(host::currentHostIdentity().isReaper);
    EXPECT_EQ(host::currentHostIdentity().path, "/opt/REAPER/reaper");
    // An empty override brings detection back. Left set, it would reach later tests in the same
    // process.
    host::setHostIdentityOverride(std::nullopt);
    EXPECT_FALSE(host::currentHostIdentity().isReaper);  // the test program is no REAPER
}
