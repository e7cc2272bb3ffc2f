#pragma once
// The kit editor's working model as far as the hit editor and the editor's
// unsaved-load gate read it: whether a kit is loaded (or why not), its name, its sample
// rows and which of them are shown, the label of a row, and where a save writes. The
// kit editor itself fills these; until it does, nothing ever loads here, so every
// reader falls back to its own text. Message thread only.
#include "format/Model.h"
#include "format/ReaderPolicy.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// One sample chip of the kit editor: its id, its dynamic group, its place in the
// group and the 0-based sample it shows.
struct ZemRow {
    int id = 0;
    int group = 0;
    int position = 0;
    int sampleIndex = 0;
};

struct ZemRowTable {
    std::vector<ZemRow> rows;
};

class ZemEditViewModel {
public:
    bool loaded = false;
    int errorCode = 0;
    std::string errorText;
    std::string kitName;
    bool hasSamples = false;
    bool hasSomethingToSave = false;
    // Where a save writes: the source path and the kind (0..4), and the edited mark.
    std::string saveTargetPath;
    int saveTargetKind = 0;
    bool edited = false;
    std::vector<ZemRow> rows;
    std::set<int> shownRowIds;
    ZemRowTable rowTable;

    // Takes a kit held in memory as the model's source. Message thread.
    void setSource(std::shared_ptr<const fmt::Zem6Model> model, const std::string& path);
    // Resets the model and loads it from a kit file under the reader's limits; false on
    // failure with the error code and text left in the model. Message thread; reads the file.
    bool load(const std::string& path, const fmt::Zem6ReaderPolicy& policy = {});
    // Empties the model (nothing loaded, no rows, no error). Message thread.
    void reset();
    // Rebuilds the rows from the model's kit. Message thread.
    void rebuildRows();
};

// The label the kit editor shows for a row, `ordinal` being its place among the shown
// rows of its group. Message thread.
std::string rowLabel(const ZemRowTable& table, const ZemRow& row, int ordinal);

}  // namespace kv6::ui::zemedit::logic
