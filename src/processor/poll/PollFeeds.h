#pragma once
// The rings and stamps the block render leaves for the poll's events; they
// live with the render engine, whose stage driver writes some of them.
#include "audio/engine/PollFeeds.h"
