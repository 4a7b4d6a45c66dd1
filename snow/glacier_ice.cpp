// The ice limit of the dynamic glaciers (methods 11 to 13): a glacier melts only the ice it has.
//
// Each glacier's ice is kept through the year: its volume at the last yearly evaluation plus the
// mass balance of its cells since (the sum the evaluation takes, GlacierList::BalanceVolumes),
// less the water the stores held per unglacierized area (the soil column, the ponding water,
// the interception model's stores) hold under its glacierized part, which the glacier pays
// when it leaves its cells (ColumnWaterExchange) and so keeps back. In every step end, before
// the statistics, one factor per glacier cuts the ice melt of its cells to the ice left after
// the step's other terms (snow and rain in; the melt of glacier snow and firn, evaporation and
// the slides' exchange): a glacier whose ice is gone melts none, and at the next evaluation it
// vanishes (GlacierList::BalanceOne). The melt is lumped per glacier, as its volume is: a cell
// of bare ice may melt the ice that another cell's firn stands for.
//
// The sums run over the glacier's cells on every process as exact sums reduced over the
// processes, so the factors are the same bits at every thread count and every cut into
// processes. Everything here follows from the state (the list's volumes, the mass balance grids
// and the stores), so a restart goes on with the ice of the unbroken run.

#include "snow/snowmod.h"

#include "core/process/exactsum.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <utility>

// Collective: the list lives on the first process.
void schneemodellklasse::ShareGlacierIce()
{
    long count = 0;
    std::vector<std::pair<int, double>> list;
    if (processNumber_ == 0)
    {
        const double cell = domain_.cellsize * domain_.cellsize; // m2
        // Million m3 of ice as water in mm over one cell.
        const double mm = 1e6 * listParams_.iceDensity / cell * 1000;
        for (const glacier::GlacierRecord& g : glacierList_.Records())
            list.emplace_back(g.glacierCode, g.oldVolume * mm);
        std::sort(list.begin(), list.end());
        count = static_cast<long>(list.size());
    }
    transport::Broadcast(&count, sizeof count, 0);
    const std::size_t n = static_cast<std::size_t>(count);
    iceCodes_.assign(n, 0);
    iceAtEvaluation_.assign(n, 0.0);
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        iceCodes_[i] = list[i].first;
        iceAtEvaluation_[i] = list[i].second;
    }
    if (n > 0)
    {
        transport::Broadcast(iceCodes_.data(), n * sizeof(int), 0);
        transport::Broadcast(iceAtEvaluation_.data(), n * sizeof(double), 0);
    }
    iceShared_ = true;
}

int schneemodellklasse::GlacierIceIndex(double code) const
{
    if (!(code > 0))
        return -1;
    const int h = static_cast<int>(code);
    const auto it = std::lower_bound(iceCodes_.begin(), iceCodes_.end(), h);
    return it != iceCodes_.end() && *it == h ? static_cast<int>(it - iceCodes_.begin()) : -1;
}

double schneemodellklasse::GroundWaterPerArea(const ColumnStores& s, int r, int c) const
{
    auto content = [&](Grid g) { return g && g[r][c] > domain_.nodata ? g[r][c] : 0.0; };
    return content(s.soil) + content(s.ponding) +
           (glacierGroundHeld_ ? glacierGroundHeld_(r, c) : 0.0);
}

void schneemodellklasse::LimitIceMelt()
{
    if (!glacierFraction_ || glacierMethod_ <= 10)
        return;
    if (!iceShared_)
        ShareGlacierIce();
    // The same count on every process: all of them reduce, or none.
    const std::size_t n = iceCodes_.size();
    iceMeltFactor_.assign(n, 1.0);
    groundUnderIce_.assign(n, 0.0);
    iceLeft_.assign(n, 0.0);
    if (n == 0)
        return;
    const ColumnStores stores = FindColumnStores();
    const int first = domain_.firstRow, last = domain_.lastRow;
    const std::size_t rows = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
    if (iceTermRows_.size() != rows)
        iceTermRows_.assign(rows, IceTermRow{});
    const Grid B = grids_[kMassBalance].rows, old = grids_[kOldMassBalance].rows;
    const Grid ice = grids_[kMeltIce].rows;
    ForEachRow(first, last,
               [&](int r)
               {
                   std::vector<IceTerms>& terms =
                       iceTermRows_[static_cast<std::size_t>(r - first)].cells;
                   terms.clear();
                   for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
                   {
                       if (!OwnCell(r, c) || GlacierSubbasin(r, c) < 1)
                           continue;
                       const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
                       const int g = f > 0 ? GlacierIceIndex(glacierCodes_[r][c]) : -1;
                       if (g < 0)
                           continue;
                       const double m = ice[r][c];
                       const double balance = B[r][c] + StepMassBalance(r, c) + m - old[r][c];
                       terms.push_back(
                           IceTerms{g, balance * f, m * f, GroundWaterPerArea(stores, r, c) * f});
                   }
               });
    std::vector<ExactSum> sums(3 * n);
    for (const IceTermRow& row : iceTermRows_)
        for (const IceTerms& t : row.cells)
        {
            ExactSum* sum = &sums[3 * static_cast<std::size_t>(t.glacier)];
            sum[0] += t.balance;
            sum[1] += t.melt;
            sum[2] += t.ground;
        }
    ExactSum::AllReduce(sums.data(), sums.size());
    bool limited = false;
    for (std::size_t g = 0; g < n; ++g)
    {
        const double melt = sums[3 * g + 1].Value();
        const double ground = sums[3 * g + 2].Value();
        // The ice left after the step without its ice melt, beyond what the ground takes.
        const double left = iceAtEvaluation_[g] + sums[3 * g].Value() - ground;
        groundUnderIce_[g] = ground;
        if (melt > left)
        {
            iceMeltFactor_[g] = left > 0 ? left / melt : 0.0;
            limited = true;
        }
        iceLeft_[g] = left - melt * iceMeltFactor_[g];
    }
    if (!limited)
        return;
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
                   {
                       if (!OwnCell(r, c) || GlacierSubbasin(r, c) < 1)
                           continue;
                       const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
                       const int g = f > 0 ? GlacierIceIndex(glacierCodes_[r][c]) : -1;
                       if (g >= 0 && iceMeltFactor_[static_cast<std::size_t>(g)] < 1)
                           ice[r][c] *= iceMeltFactor_[static_cast<std::size_t>(g)];
                   }
               });
}
