#pragma once
// The lanes' onset network is the small streaming network of the kit model's second stage
// (model 2): the same band front end, layers, dense layer, GRU and outputs the classifier's
// secondary engine runs on the mix, described for an OnsetStream.
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/onset/StreamModel.h"

namespace kv6::kitsense {

// Fills out from a parsed set: window and hop, bands and their weights, every layer, the
// dense layer, the GRU and the outputs; the latency is the set's lag beyond its layers'
// delays. Lanes kick, snare, hi-hat and toms watch the set's first four chosen outputs, ride
// and crash the fifth (the cymbals). The set stays untouched and need not outlive out. The
// loader thread; allocates.
void streamModelOf(const kitmodels::KitModelSet& set, StreamModel& out);

}  // namespace kv6::kitsense
