// The places of the column step where heat transfer and the layered snow model work. This build
// refuses both at set-up (see RefuseUnbuiltParts), so the hooks do nothing: no heat sub-steps,
// one heat step per water sub-step, no snow levels.

#include "soil/unsatzon_cell.h"

void unsatzonmodellklasse::HeatCellStart(CellContext&) {}

int unsatzonmodellklasse::HeatSubStepCount(CellContext&)
{
    return 1;
}

void unsatzonmodellklasse::HeatWaterSubStep(CellContext&, int) {}

void unsatzonmodellklasse::SnowRestructure(CellContext&) {}

void unsatzonmodellklasse::HeatCellEnd(CellContext&) {}

void unsatzonmodellklasse::HeatGlacierCell(int, int) {}
