#include "analysis/physical/ClassModels.h"

namespace kv6::physical {

// The table is generated: tools/physical-models/fit.sh writes it, and
// `fit.sh --verify` checks that it reproduces.
#include "analysis/physical/ClassModelsData.inc"

}  // namespace kv6::physical
