#pragma once
// Everything the processor keeps for its preparation and release: the
// records, the input mode, the look-ahead service, the model worker's share,
// the layer gains and the instrument holders.
#include "analysis/rsc/KitClassifier.h"
#include "analysis/rsc/Rsc6.h"
#include "audio/prepare/InputMode.h"
#include "audio/prepare/LaneSampleHolders.h"
#include "audio/prepare/LayerGains.h"
#include "audio/prepare/LookAhead.h"
#include "audio/prepare/PreparedRecords.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/preview/PreviewPlayer.h"
