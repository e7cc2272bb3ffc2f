#pragma once
// The lane engine lives with the engine rebuild that sizes it.
#include "audio/engine/LaneEngine.h"
