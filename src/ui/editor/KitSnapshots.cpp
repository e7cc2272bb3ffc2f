// The kit editor's unsaved work written as snapshot kits on the drop-import pool and
// kept as the lane's unsaved work when the lane is still where it was.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/state/RestoreState.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "state/kitload/DropKit.h"
#include "state/kitload/LaneKits.h"
#include "state/kitload/ZemLoads.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/zemedit/model/KitPaths.h"

namespace kv6 {

namespace {

// A snapshot job on the pool: it stops between chunks when the pool asks it to.
class SnapshotPoolJob final : public juce::ThreadPoolJob {
public:
    // The snapshot data is shared with the finish callback, which still reads it on the message
    // thread after the pool has deleted this job.
    SnapshotPoolJob(std::shared_ptr<ui::zemedit::logic::SnapshotJob> j,
                    std::function<void(fmt::Result<std::string>)> finish)
        : juce::ThreadPoolJob("Kit snapshot"), job(std::move(j)), onFinished(std::move(finish))
    {
    }
    // Runs on the pool's thread, and so does the finish callback it calls. A failed or stopped
    // write also ends as finished, so the pool does not run it again; the failure travels in the
    // result.
    JobStatus runJob() override
    {
        auto result = ui::zemedit::logic::writeSnapshot(*job, [this] { return shouldExit(); });
        onFinished(std::move(result));
        return jobHasFinished;
    }

private:
    std::shared_ptr<ui::zemedit::logic::SnapshotJob> job;
    std::function<void(fmt::Result<std::string>)> onFinished;
};

}  // namespace

// A stamp of the lane's state, compared before and after a snapshot is written. The first number
// moves with the unsaved record, the second with loads on this lane. Without kit loads both are 0,
// and a lane outside 0 to 5 has a load count of 0.
std::pair<std::uint32_t, std::uint32_t> Kolvaren6AudioProcessorEditor::unsavedGeneration(int lane) const
{
    state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr;
    if (road == nullptr)
        return {0, 0};
    const std::uint32_t load = lane >= 0 && lane <= 5 ? road->loadState(lane).loadGeneration.load() : 0;
    return {road->unsavedCopyRevision, load};
}

// Names the target, stamps the lane, writes on the pool and finishes on the message thread. A
// failed write gives done an empty string. If the editor has closed by then, done is not called at
// all.
void Kolvaren6AudioProcessorEditor::runKitSnapshot(int lane, const std::string& audioPath,
                                                   const std::string& workingCopy, const std::string& resumedPath,
                                                   ui::zemedit::logic::SnapshotJob job,
                                                   std::function<void(const std::string&)> done)
{
    namespace logic = ui::zemedit::logic;
    // Here done is called before this method returns, not later from the message queue.
    if (kvProcessor == nullptr || dropImportPool == nullptr) {
        if (done)
            done({});
        return;
    }
    const juce::File folder = core::unsavedKitFolder(kvProcessor->instanceId());
    const std::string resumedName = core::pathFileName(resumedPath);
    // Must be worked out before the job is moved into the shared pointer below, since it reads the
    // job's name prefix and edit count.
    job.targetPath = folder.getChildFile(logic::snapshotFileName(job.namePrefix, resumedName, job.editCount))
                         .getFullPathName()
                         .toStdString();
    auto shared = std::make_shared<logic::SnapshotJob>(std::move(job));
    // Taken before the job is queued, so that any load or change to the unsaved record during the
    // write shows up. With {4, 9} here and {4, 10} at the end, the lane was loaded meanwhile and
    // the snapshot is not kept.
    const auto generation = unsavedGeneration(lane);
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    auto finish = [weak, shared, folder, lane, generation, audioPath, workingCopy, resumedPath,
                   done = std::move(done)](fmt::Result<std::string> result) mutable {
        // The pool thread only posts this; the weak reference is followed on the message thread,
        // where the editor lives and dies.
        juce::MessageManager::callAsync([weak, shared, folder, lane, generation, audioPath, workingCopy, resumedPath,
                                         done = std::move(done), result = std::move(result)]() mutable {
            auto* editor = weak.get();
            if (editor == nullptr)
                return;
            const logic::SnapshotJob& j = *shared;
            if (!result) {
                diag::dlog(0x0C04, diag::EventValues{}.add(lane).add(static_cast<std::int64_t>(j.editCount))
                                       .add(static_cast<std::int64_t>(result.error().code)));
                if (done)
                    done({});
                return;
            }
            const std::string path = result.value();
            const std::string name = core::pathFileName(path);
            const auto now = editor->unsavedGeneration(lane);
            // The snapshot describes a state the lane has left. Recording it would put old edits
            // over newer work, so its file is removed and the model is not touched.
            if (now != generation) {
                juce::File(path).deleteFile();
                diag::dlog(0x0C03, diag::EventValues{}.add(lane).add(static_cast<std::int64_t>(j.editCount))
                                       .add(generation.second).add(now.second), name.c_str());
                if (done)
                    done(path);
                return;
            }
            // Recorded before done is called, so done finds the model already naming the new
            // snapshot.
            editor->keepKitSnapshot(lane, j, path, audioPath, workingCopy, resumedPath, folder);
            if (done)
                done(path);
        });
    };
    // The pool owns the job and deletes it when it ends. The callback captured its own share of
    // the data earlier, so giving this one away is harmless.
    dropImportPool->addJob(new SnapshotPoolJob(std::move(shared), std::move(finish)), true);
}

// Records the snapshot first, then lets the lane play it, and deletes older files last, when the
// model no longer names them. It uses the processor unchecked, because runKitSnapshot has already
// turned away a missing one.
void Kolvaren6AudioProcessorEditor::keepKitSnapshot(int lane, const ui::zemedit::logic::SnapshotJob& job,
                                                    const std::string& path, const std::string& audioPath,
                                                    const std::string& workingCopy, const std::string& resumedPath,
                                                    const juce::File& folder)
{
    namespace logic = ui::zemedit::logic;
    const std::string name = core::pathFileName(path);
    std::string previous;
    {
        auto& room = kvProcessor->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current != nullptr) {
            state::UnsavedEdit& u = room.current->unsaved;
            // Read before editorSnapshot is overwritten below; it is the only trace of the file to
            // clean up.
            previous = u.editorSnapshot;
            u.present = 1;
            u.instanceTag = kvProcessor->instanceId();
            // Clamped before narrowing to a byte: a lane of -1 is stored as 0 instead of wrapping
            // to 255.
            u.editorLane = static_cast<std::uint8_t>(std::clamp(lane, 0, 5));
            u.dirty = 1;
            u.provenance = static_cast<std::uint8_t>(std::clamp(job.tag, 0, 255));
            u.stamp = job.editCount;
            u.editorSource = job.editedKitPath;
            u.editorSnapshot = path;
        }
    }
    diag::dlog(0x0C02, diag::EventValues{}.add(lane).add(static_cast<std::int64_t>(job.editCount)), name.c_str());
    // The lane plays the edited kit at once when it plays the snapshot's source.
    const std::string source =
        !workingCopy.empty() && logic::isSamePath(job.editedKitPath, workingCopy) ? audioPath : job.editedKitPath;
    state::KitLoadRoad* road = kvProcessor->kitLoadRoad();
    // The preview starts only if the lane still plays the source the snapshot was made from and
    // the new file counts as an unsaved kit.
    if (road != nullptr && lane >= 0 && lane <= 5 && logic::isSamePath(laneKitPathNow(lane), source) &&
        state::isUnsavedKitPath(path)) {
        road->requestEditorPreview(lane, path, {});
        diag::dlog(0x0C06, diag::EventValues{}.add(lane).add(static_cast<std::int64_t>(job.editCount)), name.c_str());
    }
    const juce::File previousFile(juce::String::fromUTF8(previous.c_str()));
    // The replaced snapshot is deleted only when it lies directly in this instance's folder and is
    // neither the new file nor the one the work was resumed from.
    if (!previous.empty() && previous != path && previous != resumedPath && state::isUnsavedKitPath(previous) &&
        previousFile.getParentDirectory() == folder)
        previousFile.deleteFile();
    // True for the first snapshot after resuming; from the next one on, the previous file is a
    // newer snapshot and this sweep is skipped.
    if (!resumedPath.empty() && resumedPath == previous) {
        const std::string series = logic::snapshotSeriesId(name);
        const std::string resumedName = core::pathFileName(resumedPath);
        // An empty series would match the start of every name, and the loop would then delete
        // nearly all kits in the folder.
        if (!series.empty())
            for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.zem")) {
                const std::string n = f.getFileName().toStdString();
                // Finding the series at position 0 means the name starts with it: for "ab",
                // "ab7.zem" goes and "xab.zem" stays. The new snapshot and the resumed file are
                // spared.
                if (n.rfind(series, 0) == 0 && n != name && n != resumedName)
                    f.deleteFile();
            }
    }
}

}  // namespace kv6
