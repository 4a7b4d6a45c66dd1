#include "tests/support/tiny_domain.h"

#include "core/process/transport.h"

#include <cstdio>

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

TinyDomain::TinyDomain(DiagnosticsLog* log, const std::string& controlFileName)
    : log_(log), pool_(std::make_unique<GridPool>()), object_(log, controlFileName)
{
    object_.SetPool(pool_.get());
    ModelDomain d;
    d.xllcorner = 1000;
    d.yllcorner = 2000;
    d.cellsize = 100;
    object_.SetDomain(d);
    const std::vector<std::string> layout = LayoutFor(transport::Size());
    if (layout.empty())
        return;
    hand_ = std::make_unique<HandPartition>(object_, layout, kNodata);
    const int first = hand_->HeldFirst();
    const int last = hand_->HeldLast();
    zones_ = object_.matrix(first, last, Columns(), Rows());
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= Columns(); ++c)
            zones_[r][c] = hand_->Owner(r, c) >= 0 ? 1 + (c - 1) / kZoneColumns : kNodata;
    zoneEntry_ = pool_->FirstFreeEntry();
    object_.RegisterGrid(zoneEntry_, "", zones_, nullptr, 1, "zonegrid_soilmodel", 0, first, last);
}

TinyDomain::~TinyDomain()
{
    if (!hand_)
        return;
    object_.ReleaseGrid(zoneEntry_);
    object_.FreeMatrix(zones_, 0, 0, 0);
    hand_.reset();
}
