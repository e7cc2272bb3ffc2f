#pragma once
// Why a "Keep similar" or "Remove similar" request ended without a change, and the
// notice that says so. Any thread; plain constants.
namespace kv6::ui::edit::logic::similarrefusal {

enum Reason : int {
    none = 0,
    noSelection = 1,
    removedHit = 2,
    notHeard = 3,
    hitsChanged = 4,
};

// The notice title and message of a reason; empty for none and unknown values.
inline const char* title(int reason)
{
    switch (reason) {
        case noSelection: return "Select a hit first";
        case removedHit: return "This hit is removed";
        case notHeard: return "Kolvaren hasn't heard this hit yet";
        case hitsChanged: return "The hits changed";
        default: return "";
    }
}

inline const char* message(int reason)
{
    switch (reason) {
        case noSelection: return "Click the hit to compare, then try again.";
        case removedHit: return "Select a hit that plays, then try again.";
        case notHeard: return "Play past it once, then try again.";
        case hitsChanged: return "Nothing was changed. Try again.";
        default: return "";
    }
}

}  // namespace kv6::ui::edit::logic::similarrefusal
