// The model object's forms of the exchange operations: its partition, pool and log.

#include "core/model/modelobject.h"

// Lets code that holds a model object call the exchange operations directly: each function takes
// the partition, pool and log from the object and hands them, with its other arguments unchanged,
// to the overload of the same name. The longer argument list selects that overload, so no call
// here recurses. Neither pool nor entry is checked on the way.
void MPIScatterGrid(modelobject& object, int entry, Grid grid)
{
    MPIScatterGrid(object.GetPartition(), object.Pool(), object.Log(), entry, grid);
}

void MPIScatterGridBytes(modelobject& object, int entry, const std::uint8_t* bytes, Grid grid)
{
    MPIScatterGridBytes(object.GetPartition(), object.Pool(), object.Log(), entry, bytes, grid);
}

void MPIGatherGrid(modelobject& object, int entry, Grid grid)
{
    MPIGatherGrid(object.GetPartition(), object.Pool(), object.Log(), entry, grid);
}

// The caller frees the copy: WriteGathered does so through FreeMatrix, and on null the first
// process writes its own grid.
Grid MPIGatherGridCopy(modelobject& object, int entry, Grid grid)
{
    return MPIGatherGridCopy(object.GetPartition(), object.Pool(), object.Log(), entry, grid);
}

// Source and destination share one type, so swapping them would still compile.
bool MPIGatherGridInto(modelobject& object, int entry, Grid grid, Grid copy)
{
    return MPIGatherGridInto(object.GetPartition(), object.Pool(), object.Log(), entry, grid, copy);
}

void MPIScatterStack(modelobject& object, int entry, Stack stack, int levelCount)
{
    MPIScatterStack(object.GetPartition(), object.Pool(), object.Log(), entry, stack, levelCount);
}

void MPIGatherStack(modelobject& object, int entry, Stack stack)
{
    MPIGatherStack(object.GetPartition(), object.Pool(), object.Log(), entry, stack);
}

// OutputStack frees this copy with FreeMatrix3D, and on null writes the entry's own stack.
Stack MPIGatherStackCopy(modelobject& object, int entry, Stack stack)
{
    return MPIGatherStackCopy(object.GetPartition(), object.Pool(), object.Log(), entry, stack);
}

void MPIExchangeGrid(modelobject& object, int entry, Grid grid)
{
    MPIExchangeGrid(object.GetPartition(), object.Pool(), object.Log(), entry, grid);
}

void MPIExchangeStack(modelobject& object, int entry, Stack stack)
{
    MPIExchangeStack(object.GetPartition(), object.Pool(), object.Log(), entry, stack);
}

void MPIGatherMaskedCells(modelobject& object, int valueEntry, const std::vector<MaskedCell>& cells,
                          const std::int64_t* counts, Grid target)
{
    MPIGatherMaskedCells(object.GetPartition(), object.Pool(), object.Log(), valueEntry, cells,
                         counts, target);
}

// The target is given by pool entry here, but as a grid in the gather.
void MPIScatterMaskedCells(modelobject& object, int targetEntry,
                           const std::vector<MaskedCell>& cells, const std::int64_t* counts)
{
    MPIScatterMaskedCells(object.GetPartition(), object.Pool(), object.Log(), targetEntry, cells,
                          counts);
}
