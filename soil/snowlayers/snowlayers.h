#pragma once
// The snow layers of one soil column (layered snow model): water holding, vanishing, compaction
// and merging of the snow slots after the water iteration, on plain numbers.
//
// Slots are numbered 1 (top) to nsnow (lowest, directly on the soil); slot i is column index
// i - nsnow and stack level i of the layered-snow stacks. Every array argument is addressed by
// the slot number (the caller shifts the column arrays by -nsnow). An absent slot holds
// kAbsentLevel (-9999) in its water content, thickness, density and temperature and 0 ice and
// liquid. Water in mm of water equivalent, thickness in m, density as a fraction of the density
// of water, temperature in degC.
//
// Threads: writes only its arguments; runs inside the parallel row loop of the column step.

// Parameters of the slots: the model's and those of snow type 1 (one horizon per slot).
struct SnowSlotParams
{
    int nsnow = 0;
    double holdingCapacity = 0.1; // "dWaterHoldingCapacity": liquid the ice holds, ratio
    double factor = 1.22;         // "dTModFactor" of the freezing curve
    double cWater = 4187;         // J/(kg K)
    double cIce = 2090;           // "dTModCIce0", J/(kg K)
    // Per slot 1..nsnow (element 0 unused): van Genuchten n, m, alpha (1/m), the thickness limit
    // (m) and the minimum density (kg/m3) of snow type 1.
    const double* parN = nullptr;
    const double* parM = nullptr;
    const double* alpha = nullptr;
    const double* thicknessLimit = nullptr;
    const double* minDensity = nullptr;
};

// The snow pack of one cell by slot (see above); theta, dz, SE, rho and T are changed in place,
// upper (the slots' saturated water content) is only read. ice and liquid hold the stacks'
// values on entry (the previous ice is used) and the new pack on return.
struct SnowSlots
{
    double* ice = nullptr;
    double* liquid = nullptr;
    double* theta = nullptr;
    const double* upper = nullptr;
    double* dz = nullptr;
    double* SE = nullptr;
    double* rho = nullptr;
    double* T = nullptr;
    // Tracers riding with the water (optional): per tracer 1..nt the amount of every slot
    // (water in mm times its concentration; one concentration for the ice and the liquid of a
    // slot), moved with the slot's water; released receives (adds) per tracer the amount that
    // the released water carries.
    int nt = 0;
    double* const* mass = nullptr;
    double* released = nullptr;
};

// Applies the water-holding capacity and the pore limit to every present slot, lets slots with
// 0.05 mm of ice or less vanish, compacts light slots to their minimum density and merges thin
// ones with the slot above. Returns the water released by the pack, mm (liquid drained, and the
// whole water of a vanishing slot: its remnant of ice is released as melt, so the water of the
// pack stays whole). Tracer amounts move with the water: released water carries its slot's
// concentration, merged slots add their amounts, a refilled top slot takes its share.
double RestructureSnowLayers(const SnowSlotParams& p, const SnowSlots& s);

// The index of the column level above the first active level of a pack of nsnow levels whose solid
// water of stack level s (1 top .. nsnow bottom) is solid[s]: 0 when the bottom level holds no
// solid snow, else -k for the k lowest levels holding solid snow without a gap.
int SnowColumnTop(int nsnow, const double* solid);

// The water a cell's column receives at the top in a step with the layered snow model, mm: the
// pack's release (level 0 of the liquid stack) and the rain share of the snow model's input,
// less what the canopy kept and evaporated of the snow cover's outflow (coverOutflow -
// throughfall; the interception runs on that outflow after the snow model). The pack's release
// and the rain replace the outflow on the way to the soil, so without this the canopy's water
// would reach the soil as well. Negative when the canopy took more than the pack released and
// the rain brought (the column then gives the difference back at its top).
double LayeredSnowWaterInput(double release, double rain, double coverOutflow, double throughfall);

// The concentration of an evaporating tracer in a soil layer after released snow water joined it:
// the layer held water mm at concentration conc, placed mm of the release came with mass (mm x
// concentration). given (mm) is the part of water the aquifer gave into the layer in the same
// water sub-step: the tracer transport mixes that water in at the aquifer's concentration later,
// taking it from the layer's concentration as the transport starts, so the release mixes with
// the rest of the layer's water only (mixed with the given water too, the transport would book
// the given water at the mixed concentration and the layer would gain or lose the difference).
double MixReleasedTracer(double conc, double water, double given, double placed, double mass);

// The tracer amount (mm x concentration) that water leaving a store takes with it: wanted, bounded
// to lie between 0 and available, what the store holds for it. Tracers may stand below 0, so
// available may be negative; the bound follows its sign (a bound of [0, max(0, available)] would
// let water leave a store of negative amount without its tracer).
double TracerTaken(double wanted, double available);

// Splits the tracer amount mass (mm x concentration) of released mm of snow water between the
// top soil layers, which took placed[l] mm of it (l = 1..layers), and the excess, the excess mm
// that found no room and runs off: every part takes mass x its water / released, the release's
// concentration, however small the part (the excess is often what rounding leaves of the release
// after the layers filled, some 1e-17 mm). layerMass[l] receives the layers' amounts; returns the
// excess's. Nothing released: the excess takes all of mass.
double SplitReleasedTracer(double mass, double released, const double* placed, int layers,
                           double excess, double* layerMass);
