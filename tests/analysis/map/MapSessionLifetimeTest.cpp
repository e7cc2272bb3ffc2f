// A map session destroyed while its jobs are still queued on the executor and
// the message thread. This program is built with AddressSanitizer (the session
// code included), so any touch of the destroyed session fails it.
#include "MapRunFixture.h"

#include <gtest/gtest.h>

#include <memory>

// JUCE and the test main keep process-wide objects until exit; only use after
// free and overflows matter here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kv6::map {
namespace {

class Lifetime : public ::testing::Test {
protected:
    Lifetime() : track(test::makeDrumTrack(44100.0, 2.0, test::spacedKicks(3))), rec(track) {}

    std::unique_ptr<MapSession> makeSession(const std::shared_ptr<const finish::Fsa6>& source)
    {
        auto session = std::make_unique<MapSession>();
        test::prepareSession(*session, source, rec.length());
        session->finishHook = [this](std::function<void()> job) { executor.push(std::move(job)); };
        session->messageHook = [this](std::function<void()> call) { messages.push(std::move(call)); };
        session->analysisLogSink = [this](const std::string&) { ++lines; };
        return session;
    }

    test::DrumTrack track;
    test::Recording rec;
    test::FakeHost host;
    test::CallQueue executor;
    test::CallQueue messages;
    int lines = 0;
};

TEST_F(Lifetime, QueuedWorkFindsTheSessionGone)
{
    // Destroyed before the worker ran: the worker sees its job cancelled and its
    // final hop finds nothing to touch.
    auto session = makeSession(rec.source());
    session->runLaneMap(host, 0, 0, rec.length(), true, 0.187928f, 23.0f, 0.5f);
    const std::shared_ptr<MapJob> job = session->currentJob[0];
    ASSERT_NE(job, nullptr);
    session.reset();
    EXPECT_TRUE(job->cancelled());
    EXPECT_EQ(executor.pump(), 1);
    EXPECT_EQ(messages.pump(), 1);

    // Destroyed after the worker posted its results: the commit and the final hop
    // arrive after the session is gone.
    session = makeSession(rec.source());
    session->runLaneMap(host, 0, 0, rec.length(), true, 0.187928f, 23.0f, 0.5f);
    EXPECT_EQ(executor.pump(), 1);
    EXPECT_EQ(messages.size(), 2u);
    session.reset();
    EXPECT_EQ(messages.pump(), 2);
    EXPECT_EQ(lines, 0);
}

TEST_F(Lifetime, AStageRunnerAnswersAfterTheSessionWentAway)
{
    std::vector<finish::SpanJob> requests;
    auto runner = std::make_shared<finish::Fsa6>(*rec.source());
    runner->sourceKind = 1;
    runner->listSpans = [this](std::vector<finish::KeyedSpan>& out, const MapJob&, std::uint8_t) {
        out = rec.segments;
        return true;
    };
    runner->analyseSpan = [&requests](finish::SpanJob&& job) {
        requests.push_back(std::move(job));
        return true;
    };
    auto session = makeSession(runner);
    session->runLaneMap(host, 0, 0, rec.length(), true, 0.187928f, 23.0f, 0.5f);
    ASSERT_EQ(requests.size(), 1u);
    session.reset();
    EXPECT_TRUE(requests[0].cancel->load());
    auto result = std::make_shared<finish::Fst6>();
    result->complete = 1;
    requests[0].sink(result);  // nothing left to commit into
    EXPECT_EQ(lines, 0);
}

}  // namespace
}  // namespace kv6::map
