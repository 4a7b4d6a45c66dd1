#pragma once
// PoolEntries: what the layers below the model object read of a grid-pool entry, found by its
// position (1..999): its grid and stack, the rows the grid holds, the stack's level count and
// the entry's names. The model's GridPool (core/model/gridpool.h) implements it; the exchange
// between processes (exchange.h) and the grid reader (core/gridio/gridreader.h) take it, so
// that neither depends on the model object above them.

#include "core/grid.h"

#include <cstdint>
#include <string>

// One entry as those layers see it. The strings are the pool's own (null when the entry has
// none) and stay valid while the entry is not changed.
struct PoolEntryView
{
    Grid grid = nullptr;
    Stack stack = nullptr;
    int levelCount = 1;        // highest level index of the stack
    std::int64_t firstRow = 0; // rows of the grid that are held
    std::int64_t lastRow = 0;
    const std::string* identifier = nullptr;
    const std::string* fileName = nullptr;
};

class PoolEntries
{
  public:
    virtual ~PoolEntries() = default;
    // The entry at position (0..1000).
    virtual PoolEntryView EntryView(int position) const = 0;
};
