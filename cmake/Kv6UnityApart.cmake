# Source files that are compiled on their own rather than in their program's or
# library's batches: each reuses a file-local name (or a source file of the product)
# that another file of the same program also defines, or includes the X11 headers, whose
# macros (Bool, None, Status) break the files after it.
set(KV6_UNITY_APART
  src/analysis/detect/DetectorFrontEnd.cpp
  src/analysis/dsp/LaneFilterChain.cpp
  src/analysis/dsp/PortableMath.cpp
  src/analysis/kitsense/SecondaryEngine.cpp
  src/analysis/map/session/Reanalysis.cpp
  src/analysis/map/records/SpanSets.cpp
  src/analysis/map/session/StopCommit.cpp
  src/analysis/physical/Kvpf.cpp
  src/analysis/physical/LayerAnalysis.cpp
  src/audio/hits/HitHandover.cpp
  src/audio/hits/OnsetDetectorB.cpp
  src/hosting/NativeView.cpp
  src/library/scan/KitFingerprint.cpp
  src/processor/block/BlockDiagnostics.cpp
  src/processor/block/BlockRender.cpp
  src/processor/block/DirectOuts.cpp
  src/processor/block/FullKitPath.cpp
  src/ui/shell/XEventWake.cpp
  tests/ui/edit/lanes/DetailLaneDisplayTest.cpp
  tests/ui/edit/lanes/FrameDisplayTest.cpp
  tests/ui/editor/FileDropDisplayTest.cpp
)

# Sources that reuse a file-local name of a file in another folder of their library or
# test program: in wide batches (KV6_UNITY_WIDE) a library's keep their folder's batches,
# a test program's are compiled on their own. A folder (ending in /) keeps all its files'
# batches: the map's rooms', because kv6_map_session_asan compiles some of them again and
# its objects take their place in the test programs' links; the edit page's, whose files
# share many helper names.
set(KV6_UNITY_FOLDER_BOUND
  src/analysis/map/lane/
  src/analysis/map/passes/
  src/analysis/map/queue/
  src/analysis/map/records/
  src/analysis/map/session/
  src/analysis/map/signal/
  src/ui/edit/cards/
  src/ui/edit/lanes/
  src/ui/edit/model/
  src/ui/edit/panels/
  src/ui/edit/samples/
  src/ui/edit/view/
  src/audio/fullkit/FullKitExchange.cpp
  src/audio/hits/HitFlow.cpp
  src/audio/lane/LaneSettingsApply.cpp
  src/audio/midi/MidiOutput.cpp
  src/audio/pass/LaneMeasures.cpp
  src/audio/stage/HitEvents.cpp
  src/audio/stage/StageSegments.cpp
  src/audio/voices/VoiceLayer.cpp
  src/format/Writer.cpp
  src/state/kitload/ZemLoads.cpp
)
