// modelobject::ReadGrid and modelobject::ReadStack: thin forwarders to the object's GridReader
// (core/gridio/gridreader.h), which reads grid and stack files of every form. The object lends
// the reader its domain, log, pool, partition and netCDF files for the call, and the exchange
// between processes that sends the cells to their owners.

#include "core/gridio/gridreader.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"

namespace
{
// The exchange of a read through the object's partition.
class ObjectExchange : public GridReadExchange
{
  public:
    explicit ObjectExchange(modelobject& object) : object_(object) {}
    void ScatterGrid(Grid whole) override { MPIScatterGrid(object_, 0, whole); }
    void ExchangeHalo(Grid grid) override { MPIExchangeGrid(object_, 0, grid); }
    void ScatterStack(Stack whole, int levels) override
    {
        MPIScatterStack(object_, 0, whole, levels);
    }

  private:
    modelobject& object_;
};
} // namespace

GridReadContext modelobject::ReadContext(GridReadExchange* exchange)
{
    return GridReadContext{*this,
                           log_,
                           domain_,
                           name_,
                           inputDirectory_,
                           processNumber_,
                           ownerGrid_,
                           pool_,
                           netcdfReaderCache_,
                           exchange};
}

void modelobject::ReadGrid(const std::string& name, Grid& grid, const GridReadOptions& options)
{
    ObjectExchange exchange(*this);
    gridReader_.ReadGrid(ReadContext(&exchange), name, grid, options);
}

void modelobject::ReadGrid(const std::string& name, Grid& grid, int fillCode, bool allocate,
                           bool logFill, double defaultValue, bool strict, bool wholeOnFirst,
                           bool local, bool halo)
{
    GridReadOptions options;
    options.fillCode = fillCode;
    options.allocate = allocate;
    options.logFill = logFill;
    options.defaultValue = defaultValue;
    options.strict = strict;
    options.wholeOnFirst = wholeOnFirst;
    options.local = local;
    options.halo = halo;
    ReadGrid(name, grid, options);
}

int modelobject::ReadStack(const std::string& name, Stack& stack, bool wholeOnFirst)
{
    ObjectExchange exchange(*this);
    return gridReader_.ReadStack(ReadContext(&exchange), name, stack, wholeOnFirst);
}
