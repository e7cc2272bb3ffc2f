
// Runs audio blocks on a second thread while the test thread changes parameters, syncs a lane and
// moves the host loop. Each block holds the callback lock. The flag must be set before the join,
// or the audio loop would not end.
TEST_F(ProcessorTest, BlocksRunWhileTheMessageThreadChangesSettings)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(48000.0, 64);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(14, 64);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
    });
    auto* split = p->parameters.getParameter("hat.split1");
    auto* level = p->parameters.getParameter("snare.level");
    for (int i = 0; i < 300; ++i) {
        split->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
        level->setValueNotifyingHost(static_cast<float>(i % 50) / 50.0f);
        p->syncLaneParameters(2);
        p->hostLoopChanged(true, i, i + 10);
    }
    stop.store(true);
    audio.join();
    // These are read only after the join, when no block is running any more.
    EXPECT_GT(p->settingsSignature.snapshots, 1u);
    EXPECT_EQ(p->paramSnapshot.triggerExchange[2].inUse.load(), -1);
    EXPECT_EQ(p->audioExceptions.load(), 0u);
}
