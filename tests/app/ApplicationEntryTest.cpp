// The application's entry: main's own step (the crash hook table in its slot)
// comes before JUCE creates the application, and so before the processor that
// the application's wrapper makes; the processor then starts crash reporting
// through that table (no "no table" event). Run in a child process of its own:
// JUCE's application main runs once per process and leaves its loop quit.
#include "ApplicationEntry.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/DiagLog.h"
#include "services/telemetry/CrashHooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kv6 {
namespace {

bool noTableEventLogged()
{
    auto& store = diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    for (const diag::LogEntry& e : store.recent)
        if (e.code == telem::kNoCrashHooksEvent)
            return true;
    return false;
}

// Stands in for the standalone wrapper's application: it makes the processor
// as the wrapper does, checks what it finds and quits with the number of failed checks.
class ProbeApplication : public juce::JUCEApplicationBase {
public:
    explicit ProbeApplication(bool slotFilledBeforeCreation) : slotFilled(slotFilledBeforeCreation) {}

    const juce::String getApplicationName() override { return "entry probe"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException(const std::exception*, const juce::String&, int) override {}

    void initialise(const juce::String&) override
    {
        int failures = 0;
        const auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "entry check failed: %s\n", what);
                ++failures;
            }
        };
        check(slotFilled, "the table is in its slot before the application exists");
        check(telem::crashSdkHooks.load() == &telem::applicationCrashHookTable, "the slot holds the application's table");
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        {
            auto processor = std::make_unique<Kolvaren6AudioProcessor>();
        }
        check(!noTableEventLogged(), "the processor found the table (no event 0x0A01)");
        setApplicationReturnValue(failures);
        juce::MessageManager::callAsync([] { juce::JUCEApplicationBase::quit(); });
    }
    void shutdown() override {}

private:
    bool slotFilled;
};

juce::JUCEApplicationBase* makeProbe()
{
    return new ProbeApplication(telem::crashSdkHooks.load() != nullptr);
}

[[noreturn]] void runEntryAndExit()
{
    char name[] = "Kolvaren 6";
    char* argv[] = {name, nullptr};
    std::exit(app::runApplication(1, argv, &makeProbe));
}

TEST(ApplicationEntry, TheHookTableIsPublishedBeforeTheApplicationAndItsProcessor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(telem::crashSdkHooks.load(), nullptr) << "nothing but main fills the slot";
    EXPECT_EXIT(runEntryAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv6
