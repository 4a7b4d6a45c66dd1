#pragma once
// Interception bucket of one vegetation layer on plain numbers (mm per step; storages in mm).

namespace icp
{

// Capacity of the bucket (mm): LAI x the land use's capacity per unit LAI, or LAI x
// maxWaterLayer where the land use gives none (a negative value).
double Capacity(double lai, double intercepCap, double maxWaterLayer);

// Fills the bucket S with the caught part vcf x w of the input w and spills above the capacity
// C. Returns the throughfall: the uncaught part (1 - vcf) w plus the spill.
double FillBucket(double& S, double w, double vcf, double C);

// Interception evaporation of the bucket S. Family A (methods 1, 11, 21, 31) takes it from the
// potential transpiration P; family B (2, 12, 22, 32) from the potential interception
// evaporation I and lowers P by what evaporated, never below 0. S and P are lowered; returns
// the evaporation; lowered receives the decrease of P.
double EvaporateBucket(double& S, double& P, double I, bool familyB, double& lowered);

} // namespace icp
