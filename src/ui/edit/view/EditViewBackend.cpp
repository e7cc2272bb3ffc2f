#include "ui/edit/view/EditView.h"

namespace kv6::ui::edit {

void EditView::attachBackend(std::unique_ptr<EditBackend> backend)
{
    velocityMap.endGesture();
    envelopePanel.settleGesture();
    model.commitPanelGesture();
    model.backend->selectPreviewedStackSlot(0xFF, -1);
    velocityMap.repaint();
    {
        // The model's change callbacks fire as it switches; the view's own refresh is
        // the one below, over the new backend, not one per switch.
        const juce::ScopedValueSetter<bool> quiet(refreshing, true);
        // The model leaves the old backend before it goes.
        model.attachBackend(nullptr);
        ownedBackend = std::move(backend);
        if (ownedBackend != nullptr) {
            juce::Component::SafePointer<EditView> self(this);
            ownedBackend->onAsyncChange = [self] {
                if (self != nullptr)
                    self->refreshSafely();
            };
        }
        model.attachBackend(ownedBackend.get());
    }
    snapshotValid = false;
    refreshSafely();
}

}  // namespace kv6::ui::edit
