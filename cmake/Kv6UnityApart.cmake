# Source files of test programs that are compiled on their own rather than in their
# program's batches: each reuses a file-local name (or a source file of the product)
# that another file of the same program also defines.
set(KV6_UNITY_APART
  src/analysis/map/SpanSets.cpp
  src/analysis/map/StopCommit.cpp
  tests/analysis/map/ProfilesEventsTest.cpp
  tests/analysis/map/StopCommitTest.cpp
  tests/processor/block/BlockCallsTest.cpp
  tests/audio/block/EchoMonitorTest.cpp
  tests/processor/block/MapRoadEndToEndTest.cpp
  tests/audio/engine/EngineRebuildTest.cpp
  tests/audio/pass/LaneFrontEndTest.cpp
  tests/audio/pass/LaneMeasuresTest.cpp
  tests/audio/pass/LaneStackRealtimeTest.cpp
  tests/audio/voices/LayerChoiceTest.cpp
  tests/runtime/FileOpsTest.cpp
  tests/state/ChunkRuleTest.cpp
  tests/state/kitload/ModeStripsTest.cpp
  tests/ui/roommatch/PairKeyTest.cpp
  tests/ui/roommatch/PairStagesTest.cpp
  tests/ui/roommatch/SignaturesTest.cpp
)
