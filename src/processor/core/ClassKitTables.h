#pragma once
// The hi-hat and tom lanes' route settings as the last kit landing or tom split fit
// left them, and the requests that tell the editor to re-apply them.
#include <array>
#include <cstdint>

namespace kv6 {

struct ClassKitTables {
    // Hi-hat lane (2): "hat.art.auto" on, and the kit count the flag was read with.
    std::uint8_t hatLadder = 0;
    std::uint64_t hatKitLandings = 0;
    // Toms lane (3): "toms.art.auto" on (the tom-route byte), the three split
    // points (Hz, ascending) and the kit count they were read with.
    std::uint8_t tomRoutes = 0;
    std::array<float, 3> tomSplits{115.0f, 155.0f, 210.0f};
    std::uint64_t tomKitLandings = 0;

    bool operator==(const ClassKitTables&) const = default;
};

// Reasons the requests carry (the edit model's route reasons).
inline constexpr std::uint8_t kRouteReasonKitLoad = 3;

// The tables and the two pending requests. Message thread only.
class ClassKitRoom {
public:
    // A kit landed on `lane` (2 or 3; others change nothing): its table takes the
    // values read now and the lane's request is raised with `reason`.
    void kitLanded(int lane, std::uint8_t reason, const ClassKitTables& now) noexcept;
    // The tom splits were fitted again: the tom table follows and, when its routes or
    // splits moved, the tom request is raised with `reason`.
    void tomSplitsFitted(std::uint8_t reason, const ClassKitTables& now) noexcept;
    // Parameters read again without a landing: the tables follow, no request.
    void refresh(const ClassKitTables& now) noexcept;

    const ClassKitTables& tables() const noexcept { return current; }
    // The pending request (a reason, 0 none), cleared by the read.
    std::uint8_t takeTomRequest() noexcept { return take(tomRequest); }
    std::uint8_t takeHatRequest() noexcept { return take(hatRequest); }
    std::uint8_t tomRequestPending() const noexcept { return tomRequest; }
    std::uint8_t hatRequestPending() const noexcept { return hatRequest; }

private:
    static std::uint8_t take(std::uint8_t& request) noexcept
    {
        const std::uint8_t r = request;
        request = 0;
        return r;
    }
    ClassKitTables current;
    std::uint8_t tomRequest = 0;
    std::uint8_t hatRequest = 0;
};

}  // namespace kv6
