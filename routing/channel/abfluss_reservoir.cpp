// abflussmodellklasse: the set-up of the reservoirs and abstractions at the element outlets once every element
// exists. Every element's reservoirs read their rule sections and enter the routing's reservoir
// directory and connection flags; then the hydraulic connections' targets are checked and each
// reservoir computes its first outflow at the start date; the abstractions read their rules.

#include "routing/channel/abfluss.h"

void abflussmodellklasse::SetUpReservoirs()
{
    reservoirDirectory_.clear();
    connectionFlags_.clear();
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        elements_[e]->ReadReservoirRules(controlFile_);
        elements_[e]->RegisterReservoirs(&reservoirDirectory_);
        elements_[e]->RegisterHydraulicConnection(&connectionFlags_);
    }
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        elements_[e]->CheckConnectionTargets();
        elements_[e]->InitReservoirOutflow(start_);
        elements_[e]->ReadAbstractionRules(controlFile_);
        elements_[e]->SetConnectionFlags(&connectionFlags_);
    }
}
