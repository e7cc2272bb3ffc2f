#pragma once
// The small hooks the editor gives the shell and the edit page last: the model
// worker's status as one code, Kit-mode readiness, the standalone capture state, a
// kit dragged onto a lane, the preview-hits setting and the hit audition's request.
#include "standalone/Workflow.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/edit/samples/ZemDrag.h"
#include "ui/editor/hooks/HitAudition.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ZemEntry.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv6::editor {

// The worker status code of the processor's two status words (w the first, s the
// second), the first rule that holds: w bit 0 clear 0; w bit 24 5; w bit 32 3; w bit
// 8 or 16 clear 0; w bit 40 and s bit 8 7; w bit 40 clear: 6 with w bit 48, else 0;
// else (bit 40, s bit 8 clear) 2 with w bit 56 and s bit 0, else 6. Any thread, pure.
int workerStatusCode(std::uint64_t w, std::uint64_t s) noexcept;

// Kit mode is ready for the worker: Kit mode is on ("input.mode" missing or 1.5 or
// more) and w has bits 0 and 32. Any thread, pure.
bool kitModeWorkerReady(bool kitMode, std::uint64_t w) noexcept;

// The capture state of the workflow's status: its first, third and second flag.
// Any thread, pure.
ui::edit::StandaloneCaptureState captureStateOf(const standalone::StandaloneWorkflowStatus& status) noexcept;

// The library row a kit dragged onto a lane loads: the drag's path and name (the
// file's name without its extension when the drag has none), its articulation only
// when above 0, every other field at rest. Any thread; allocates.
ui::library::ZemEntry kitDragEntry(const ui::library::logic::ZemDrag& drag);

// "ui.previewHits", true when absent or without a settings set. Message thread.
bool previewHitsEnabled(const juce::PropertySet* settings);

// The audition's request of what the engine played for a hit: the span from the
// play offset to the next trigger and the next hit, the kit gain, the mix, the
// track flag, the hit's start frame and shift at the sample's rate. Any thread, pure.
AuditionRequest auditionRequestOf(const ui::edit::EditBackend::HitAuditionFacts& facts) noexcept;

}  // namespace kv6::editor
