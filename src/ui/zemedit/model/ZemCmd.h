#pragma once
// Kit-editor commands and the sinks that record them. Every edit of the kit editor is
// one ZemCmd handed to ZemEditViewModel::execute, which passes it to the working
// model's active sink: the overlay's JuceZemHistorySink when attached, else the
// model's own bounded ZemEditHistory. Commands work on the view model, which holds the
// working model and the audio added or edited in the editor. Message thread only.
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::ui::zemedit::logic {

class ZemEditViewModel;

class ZemCmd {
public:
    virtual ~ZemCmd() = default;
    // Applies (or re-applies) the edit; false when it changed nothing. Message thread.
    virtual bool apply(ZemEditViewModel& viewModel) = 0;
    // Undoes an applied edit; false when it changed nothing. Message thread.
    virtual bool revert(ZemEditViewModel& viewModel) = 0;
    // Bytes the command holds (sample buffers included). Message thread.
    virtual std::uint64_t footprint() const = 0;
    // The undo label. Message thread.
    virtual const char* name() const = 0;
};

class ZemHistorySink {
public:
    virtual ~ZemHistorySink() = default;
    // Applies the command to the model and keeps it: true when it applied and was kept.
    // On false the command is still the caller's (it destroys it). Message thread;
    // allocates.
    virtual bool record(std::unique_ptr<ZemCmd>& command, ZemEditViewModel& viewModel) = 0;
};

// The model's own command store: at most 60 applied commands, and at most 16 MiB of
// footprints while it holds two or more. It never undoes; it bounds what applied
// commands keep alive until the model is next cleared.
class ZemEditHistory : public ZemHistorySink {
public:
    static constexpr std::size_t kMaxEntries = 60;
    static constexpr std::uint64_t kMaxBytes = 16'777'216;

    struct Entry {
        std::unique_ptr<ZemCmd> command;
        std::uint64_t footprint = 0;
    };

    ZemEditHistory() = default;
    ~ZemEditHistory() override;
    ZemEditHistory(const ZemEditHistory&) = delete;
    ZemEditHistory& operator=(const ZemEditHistory&) = delete;

    // Message thread; allocates.
    bool record(std::unique_ptr<ZemCmd>& command, ZemEditViewModel& viewModel) override;
    // Destroys the commands of both stacks, newest first. Message thread.
    void clear();

    const std::vector<Entry>& undoEntries() const { return undoStack; }
    const std::vector<Entry>& redoEntries() const { return redoStack; }

private:
    static void destroyNewestFirst(std::vector<Entry>& stack);

    std::vector<Entry> undoStack;  // oldest first
    std::vector<Entry> redoStack;
};

}  // namespace kv6::ui::zemedit::logic
