# Precompiled headers for the processor's and the editor's test programs
# (kv6_add_program_pch_tier). Their files parse two to four hundred of the project's headers
# each (the processor's header alone about 3.4 s); precompiled with JUCE and GoogleTest,
# they cost a file the load of a larger header instead. A program gets the first tier whose
# library it links, so a test never sees the headers of a layer above its own; the others
# keep the JUCE host. The audio layer's tests were measured with a tier of their own too:
# they parse a few dozen headers, and the tier saved less than its host costs.
# The lists hold what most of a tier's files include (the audio, analysis and format
# headers the processor's tests share); a header left out is only parsed again. Headers
# that must come through another one (LaneChainState.h after LaneEngine.h's DelayRing)
# are not listed. Included after the libraries are declared, before the test folders.

set(kv6_engine_pch_headers
  [["analysis/detect/Decimator.h"]] [["analysis/detect/DetectorFrontEnd.h"]]
  [["analysis/detect/HitGate.h"]] [["analysis/detect/SpectralOnset.h"]]
  [["analysis/dsp/Equalizer.h"]] [["analysis/dsp/Gate.h"]] [["analysis/dsp/LaneFilterChain.h"]]
  [["analysis/dsp/RealFft.h"]] [["analysis/dsp/TransientShaper.h"]]
  [["analysis/map/session/AnalysisRings.h"]] [["analysis/map/lane/LaneDetectionSettings.h"]]
  [["analysis/map/session/LiveMap.h"]] [["analysis/map/records/MapRecords.h"]]
  [["analysis/map/session/ProfileStore.h"]] [["analysis/map/records/SpanSets.h"]]
  [["audio/chain/ConvolutionReverb.h"]] [["audio/chain/GainRamp.h"]]
  [["audio/chain/MorphTone.h"]]
  [["audio/chain/PartitionedConvolver.h"]] [["audio/chain/PeakStrip.h"]] [["audio/detect/Al6.h"]]
  [["audio/detect/ColumnChoice.h"]] [["audio/detect/SampleChoice.h"]]
  [["audio/engine/EngineConfig.h"]] [["audio/engine/EngineDerived.h"]]
  [["audio/engine/LaneEngine.h"]] [["audio/hits/CandidateScoring.h"]]
  [["audio/hits/HandoverState.h"]] [["audio/hits/HitLists.h"]] [["audio/hits/HitQueue.h"]]
  [["audio/hits/HitRecord.h"]] [["audio/hits/OnsetDetectorB.h"]] [["audio/ir/ReverbState.h"]]
  [["audio/lane/LaneDetector.h"]]
  [["audio/params/ParamTable.h"]] [["audio/snapshot/LaneSettings.h"]]
  [["audio/sources/AudioFileCache.h"]] [["audio/sources/FloatBlock.h"]]
  [["audio/sources/SincResampler.h"]] [["audio/sources/SlotContracts.h"]]
  [["audio/stream/RenderWorkerContext.h"]] [["audio/stream/TailStream.h"]]
  [["audio/synth/RandomStream.h"]] [["audio/synth/SvfSection.h"]] [["audio/synth/SynthVoice.h"]]
  [["audio/voices/FftCorrelator.h"]] [["audio/voices/InterpolatedRead.h"]]
  [["audio/voices/LayerEngine.h"]] [["audio/voices/LayerRenderStates.h"]]
  [["audio/voices/SampleVoice.h"]] [["audio/voices/VoiceLogs.h"]]
  [["audio/voices/stretch/HalfBinRealFft.h"]] [["audio/voices/stretch/StretchEngine.h"]]
  [["audio/voices/stretch/StretchStft.h"]] [["format/Bytes.h"]] [["format/Cbor.h"]]
  [["format/Model.h"]] [["format/Result.h"]] [["format/TailReader.h"]] [["format/TailSource.h"]]
  [["format/instruments/Instrument.h"]] [["platform/Semaphore.h"]] [["runtime/AlignedFloats.h"]]
  [["runtime/AudioEventQueue.h"]] [["runtime/Bytes.h"]] [["runtime/DiagLog.h"]]
  [["runtime/FloatRegion.h"]] [["runtime/ThreeSlotExchange.h"]])
set(kv6_processor_pch_headers ${kv6_engine_pch_headers}
  [["processor/Kolvaren6AudioProcessor.h"]] [["processor/poll/PollRoom.h"]] [["processor/poll/PollCalls.h"]]
  [["processor/poll/PollRoutines.h"]] [["processor/poll/PolarityMemory.h"]] [["format/Writer.h"]])

kv6_add_program_pch_tier(kv6_test_pch editor LIBS kv6_ui_editor HEADERS ${kv6_processor_pch_headers}
  [["ui/editor/Kolvaren6AudioProcessorEditor.h"]] [["ui/editor/hooks/EditPageAdapter.h"]] [["ui/shell/Shell.h"]])
kv6_add_program_pch_tier(kv6_test_pch processor LIBS kv6_processor HEADERS ${kv6_processor_pch_headers})
