#pragma once
// One model batch around a piece of work: the view is notified once, at its end.
#include "ui/edit/model/EditViewModel.h"

namespace kv6::ui::edit {

// Runs body inside one batch of the model, closed also when body throws. Message
// thread; allocates as body does.
template <typename Body>
void withinBatch(EditViewModel& model, Body&& body)
{
    model.beginBatch();
    try {
        body();
    } catch (...) {
        model.endBatch();
        throw;
    }
    model.endBatch();
}

}  // namespace kv6::ui::edit
