/*
 * Keeps the arena's large blocks and tells their addresses from other heap addresses. A new block
 * is recorded in a list, which the destructor frees from, and in a hash table, which the ownership
 * test probes. The allocator's bump pointer then restarts at the new block, so whatever was left
 * of the previous one is not handed out.
 */
#include "ui/roommatch/CallArena.h"

namespace kv6::ui::zemedit::logic::roommatch {

namespace {

std::size_t slotOf(std::uintptr_t block, std::size_t mask)
{
    // The division drops the low 18 bits, which are zero in every block start; the multiplication
    // then spreads neighbouring blocks over the slots.
    return static_cast<std::size_t>(((block / CallArena::kBlockBytes) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

void insertBlock(std::vector<std::uintptr_t>& table, std::uintptr_t block)
{
    // The mask replaces a modulo, so the table size must be a power of two.
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = slotOf(block, mask);; i = (i + 1) & mask)
        if (table[i] == 0) {
            table[i] = block;
            return;
        }
}

}  // namespace

CallArena::~CallArena()
{
    for (auto block : blocks_)
        ::operator delete(reinterpret_cast<void*>(block), std::align_val_t{kBlockBytes});
}

bool CallArena::owns(const void* p) const noexcept
{
    if (table_.empty())
        return false;
    // Works for a pointer anywhere inside a block.
    const auto block = reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{kBlockBytes} - 1);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = slotOf(block, mask);; i = (i + 1) & mask) {
        if (table_[i] == block)
            return true;
        if (table_[i] == 0)
            return false;
    }
}

void CallArena::newBlock()
{
    // Blocks are aligned to their size, so a pointer's block is its address
    // rounded down, and the table tells the arena's blocks from heap blocks.
    auto* block = static_cast<char*>(::operator new(kBlockBytes, std::align_val_t{kBlockBytes}));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    blocks_.push_back(start);
    // At most half the slots are filled, so every probe meets an empty one and ends: 16 slots
    // serve 8 blocks, the ninth doubles them.
    if (2 * blocks_.size() > table_.size()) {
        std::vector<std::uintptr_t> grown(table_.empty() ? 16 : 2 * table_.size(), 0);
        for (auto b : blocks_)
            insertBlock(grown, b);
        table_ = std::move(grown);
    } else {
        insertBlock(table_, start);
    }
    cursor_ = block;
    end_ = block + kBlockBytes;
}

}  // namespace kv6::ui::zemedit::logic::roommatch
