#pragma once
// The scriptable backend with each lane's hits that the retrigger window suppresses.
#include "support/FakeEditBackend.h"

#include <array>
#include <vector>

namespace kv6::test {

class SuppressingBackend : public FakeEditBackend {
public:
    std::array<std::vector<ui::edit::SuppressedHit>, 6> retriggered;
    std::vector<ui::edit::SuppressedHit> retriggerSuppressed(std::uint8_t lane) override
    {
        log.push_back("retriggerSuppressed");
        return lane < 6 ? retriggered[lane] : std::vector<ui::edit::SuppressedHit>{};
    }
};

}  // namespace kv6::test
