#include "core/model/gridpool.h"

#include "core/errors.h"

#include <new>

GridPool::GridPool() : entries_(static_cast<std::size_t>(kFullPosition) + 1) {}

std::unique_ptr<GridPool> GridPool::Create(DiagnosticsLog& log)
{
    try
    {
        return std::make_unique<GridPool>();
    }
    catch (const std::bad_alloc&)
    {
        Fail(log, errc::Memory, "no free memory for creating grids ");
    }
}

int GridPool::FirstFreeEntry() const
{
    for (int i = kFirstEntry; i <= kLastEntry; ++i)
        if (!entries_[static_cast<std::size_t>(i)].fileName)
            return i;
    return kFullPosition;
}
