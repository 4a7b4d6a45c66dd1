/*
 * Builds a domain of 4 x 4 cells whose rows are split over the processes of the run, and checks
 * the split against a fixed text layout. The layout drives the rest: from it come the zone grid
 * given to the partition, the expected owners, the row extents and the zone codes. The constructor
 * builds the partition first and then passes pointers to its grids and lists to the model object,
 * so the destructor has to take them back before the partition goes. For a process count without a
 * layout the object gets the bare domain and no partition exists.
 */
#include "tests/support/tiny_domain.h"

#include "core/process/transport.h"

#include <cstdio>
#include <stdexcept>

TinyObject::TinyObject(DiagnosticsLog* log, const std::string& controlFileName,
                       const std::string& inputDirectory, const std::string& outputDirectory)
    : modelobject(log, controlFileName, false, false, false, inputDirectory, outputDirectory,
                  nullptr, nullptr, nullptr, 0, nullptr)
{
    SetName("tiny_model");
}

TinyObject::~TinyObject()
{
    if (controlFile_)
        std::fclose(controlFile_);
}

bool TinyObject::OpenControlFile(const std::string& path)
{
    if (controlFile_)
        std::fclose(controlFile_);
    // A failed open leaves the pointer null, so neither the next call nor the destructor closes
    // the previous file a second time.
    controlFile_ = std::fopen(path.c_str(), "r");
    return controlFile_ != nullptr;
}

std::vector<std::string> TinyDomain::LayoutFor(int processes)
{
    switch (processes)
    {
    case 1:
        return {".000", "0000", "0000", "000."};
    case 2:
        return {".111", "1111", "0000", "000."};
    case 3:
        return {".222", "1111", "0000", "000."};
    case 4:
        return {".333", "2222", "1111", "000."};
    default:
        return {};
    }
}

namespace
{
// Time values that make the partition build LayoutFor(processes): weights 7:4:3 for three
// processes (7, 4 and 3 of the 14 cells), 3:4:4:3 for four.
double TimeValueFor(int processes, int process)
{
    switch (processes)
    {
    case 3:
        return 1.0 / std::vector<double>{7, 4, 3}[static_cast<std::size_t>(process)];
    case 4:
        return 1.0 / std::vector<double>{3, 4, 4, 3}[static_cast<std::size_t>(process)];
    // Equal times also suit two processes: rows 1 and 2 hold 3 + 4 valid cells, rows 3 and 4 hold
    // 4 + 3, so both get 7 of the 14.
    default:
        return 1.0;
    }
}
} // namespace

TinyDomain::TinyDomain(DiagnosticsLog* log, const std::string& controlFileName)
    : log_(log), pool_(std::make_unique<GridPool>()), object_(log, controlFileName)
{
    object_.SetPool(pool_.get());
    ModelDomain d;
    d.ncols = Columns();
    d.nrows = Rows();
    d.xllcorner = 1000;
    d.yllcorner = 2000;
    d.cellsize = 100;
    d.nodata = kNodata;
    layout_ = LayoutFor(transport::Size());
    // The code below needs a layout, since Owner() indexes layout_ without a check.
    if (layout_.empty())
    {
        object_.SetDomain(d);
        return;
    }
    const int me = transport::Rank();

    // The real partition of the zone grid, whose first process holds all rows.
    PartitionInput input;
    input.geometry = d;
    input.speedFile = speedFolder_.File("MpiSpeedFactor.dat");
    WriteFile(input.speedFile, std::to_string(TimeValueFor(transport::Size(), me)) + "\n");
    Grid whole = nullptr;
    // Process 0 alone allocates the whole grid; elsewhere the pointer stays null and the zone and
    // elevation inputs are not assigned.
    if (me == 0)
    {
        whole = object_.matrix(1, Rows(), Columns(), Rows());
        for (int r = 1; r <= Rows(); ++r)
            for (int c = 1; c <= Columns(); ++c)
                whole[r][c] = Owner(r, c) >= 0 ? 1.0 : kNodata;
        input.zone = input.elevation = whole;
    }
    partition_ = std::make_unique<CellPartition>(object_);
    partition_->Build(input, nullptr); // its log lines are no part of the tests
    object_.FreeMatrix(whole, 0, 0, 0);
    const int first = HeldFirst();
    const int last = HeldLast();
    bool same = true;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= Columns(); ++c)
            same =
                same && partition_->Regions()[r][c] == (Owner(r, c) >= 0 ? Owner(r, c) : kNodata);
    // A throw here skips the destructor, so the check stands before any grid is registered or
    // pointer handed to the object.
    if (!same)
        throw std::logic_error("the partition does not build the tiny layout");

    // Row extents: every row on the first process, the band's rows elsewhere.
    extents_.assign(static_cast<std::size_t>(Rows()) + 1, RowExtent{0, -1});
    for (int r = me == 0 ? 1 : partition_->FirstRow();
         r <= (me == 0 ? Rows() : partition_->LastRow()); ++r)
        for (int c = 1; c <= Columns(); ++c)
            if (Owner(r, c) >= 0)
            {
                RowExtent& e = extents_[static_cast<std::size_t>(r)];
                // Columns count from 1, so 0 marks a row without a valid cell so far. On process
                // 0, row 1 (dot in column 1) ends as 2 to 4 and row 4 as 1 to 3; rows the loop
                // leaves out keep the empty range 0 to -1.
                if (e.first == 0)
                    e.first = c;
                e.last = c;
            }
    d.firstRow = partition_->FirstRow();
    d.lastRow = partition_->LastRow();
    object_.SetDomain(d);
    object_.SetRowExtents(extents_.data());
    regionsEntry_ = pool_->FirstFreeEntry();
    object_.RegisterGrid(regionsEntry_, "", partition_->Regions(), nullptr, 1, "MPIRegions", 0,
                         first, last);
    helperEntry_ = pool_->FirstFreeEntry();
    object_.RegisterGrid(helperEntry_, "", partition_->Helper(), nullptr, 1, "MPIHelper", 0, first,
                         last);
    object_.SetOwnerGrid(partition_->Regions());
    object_.SetStripListGrid(partition_->Helper());
    object_.SetCellCounts(partition_->CellCounts().data());
    object_.SetStrips(&partition_->SendStrips(), &partition_->ReceiveStrips());

    zones_ = object_.matrix(first, last, Columns(), Rows());
    // The integer division gives (1 - 1) / 2 = 0 and (2 - 1) / 2 = 0, hence code 1, and 1 for
    // columns 3 and 4, hence code 2.
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= Columns(); ++c)
            zones_[r][c] = Owner(r, c) >= 0 ? 1 + (c - 1) / kZoneColumns : kNodata;
    zoneEntry_ = pool_->FirstFreeEntry();
    object_.RegisterGrid(zoneEntry_, "", zones_, nullptr, 1, "zonegrid_soilmodel", 0, first, last);
}

// Rows and columns count from 1 and must lie in 1 to 4; the layout must not be empty.
int TinyDomain::Owner(int r, int c) const
{
    const char ch = layout_[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    return ch == '.' ? -1 : ch - '0';
}

TinyDomain::~TinyDomain()
{
    if (!partition_)
        return;
    // The pool entry goes before the storage it was registered with is freed.
    object_.ReleaseGrid(zoneEntry_);
    object_.FreeMatrix(zones_, 0, 0, 0);
    // Members are destroyed in reverse order of declaration, so extents_ and partition_ go before
    // object_; clearing these pointers keeps the object from holding dead ones.
    object_.SetOwnerGrid(nullptr);
    object_.SetStripListGrid(nullptr);
    object_.SetCellCounts(nullptr);
    object_.SetStrips(nullptr, nullptr);
    object_.SetRowExtents(nullptr);
    object_.ReleaseGrid(helperEntry_);
    object_.ReleaseGrid(regionsEntry_);
    partition_.reset();
}
