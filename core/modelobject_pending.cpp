// The grid and stack file operations and the periodic output of modelobject whose
// implementations are not part of this build yet. Each fails with code 1401 instead of
// pretending to work; they are replaced one by one as their implementations arrive.

#include "core/errors.h"
#include "core/modelobject.h"

void modelobject::OutputStack(int, bool, bool)
{
    Fatal(errc::NotBuilt, "OutputStack is not available in this build");
}

void modelobject::OutputGrid(int, bool, bool)
{
    Fatal(errc::NotBuilt, "OutputGrid is not available in this build");
}
