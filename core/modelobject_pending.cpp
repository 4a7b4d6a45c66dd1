// The grid and stack reading operations of modelobject whose
// implementations are not part of this build yet. Each fails with code 1401 instead of
// pretending to work; they are replaced one by one as their implementations arrive.

#include "core/errors.h"
#include "core/modelobject.h"

int modelobject::ReadStack(const std::string&, Stack&, bool)
{
    Fatal(errc::NotBuilt, "ReadStack is not available in this build");
}

void modelobject::ReadGrid(const std::string&, Grid&, int, bool, bool, double, bool, bool, bool,
                           bool)
{
    Fatal(errc::NotBuilt, "ReadGrid is not available in this build");
}
