#pragma once
// A view model over the scriptable backend, recording into a juce::UndoManager of the
// shell's size, with its two change hooks counted.
#include "SuppressingBackend.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/EditViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kv6::test {

namespace edit = ui::edit;

inline constexpr std::uint32_t kNoOffset = 0xffffffffu;

class EditModelTest : public ::testing::Test {
protected:
    SuppressingBackend fake;
    edit::EditViewModel model;
    juce::UndoManager history{30000, 30};
    int recorded = 0;
    edit::JuceHistorySink sink{history, [this] { ++recorded; }};
    int viewChanges = 0, midiChanges = 0;

    void SetUp() override
    {
        model.attachBackend(&fake);
        model.historySink = &sink;
        model.onViewChanged = [this] { ++viewChanges; };
        model.onMidiChanged = [this] { ++midiChanges; };
    }

    // A detected hit of a bank, kept in frame order.
    void detected(int lane, std::int64_t frame, float velocity = 0.5f, std::uint32_t offset = kNoOffset,
                  std::uint8_t flags = 0, float level = 0.25f, int bank = 0)
    {
        fake.insertHit(lane, frame, velocity, offset, flags, level, bank);
    }
    // An edit of a bank's log, made behind the model's back.
    edit::HitEvent& event(std::uint8_t kind, int lane, std::int64_t frame, std::int64_t value = 0, int bank = 0)
    {
        return fake.logEvent(kind, lane, frame, value, bank);
    }
    void run(std::unique_ptr<edit::EditCmdBase> command, bool newTransaction = true, const char* name = nullptr)
    {
        model.run(command, newTransaction, name);
    }
    std::unique_ptr<edit::EditCmdBase> addHit(int lane, std::int64_t frame, float velocity = 0.5f)
    {
        return std::make_unique<edit::cmds::SimpleEditCmd>(1, static_cast<std::uint8_t>(lane), frame, velocity);
    }
    std::unique_ptr<edit::EditCmdBase> engine(edit::EngineField f, int lane, float before, float after)
    {
        return std::make_unique<edit::cmds::EngineCmd>(f, lane, before, after);
    }
    std::vector<edit::HitKey> keysOf(int lane)
    {
        std::vector<edit::HitKey> keys;
        for (const auto& h : model.hitsOf(lane))
            keys.push_back(h.key);
        return keys;
    }
    int undoSteps() const { return history.getUndoDescriptions().size(); }
};

// Keeps what the runner hands it, for looking at the wrapped command.
struct KeepingSink : ui::edit::HistorySink {
    std::vector<std::unique_ptr<ui::edit::EditCmdBase>> kept;
    bool take = true;
    void record(std::unique_ptr<ui::edit::EditCmdBase>& command, ui::edit::EditViewModel&, bool, const char*) override
    {
        if (take)
            kept.push_back(std::move(command));
    }
};

}  // namespace kv6::test
