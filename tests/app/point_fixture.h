#pragma once
// The 4 x 4 tiny domain (tests/support/tiny_domain.h: corner 1000, 2000; 100 m cells; cells
// (1,1) and (4,4) outside the zone grid) as a sub-model sees it: the common constructor block
// of special output and data assimilation, a scratch folder for the control file, the output
// and the input files, and grids and stacks registered in the pool with chosen values.

#include "app/dataassim.h"
#include "app/specialout.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <functional>
#include <string>
#include <vector>

class PointScene
{
  public:
    // shared: one folder for all processes (the file that process 0 writes).
    explicit PointScene(DiagnosticsLog* log, bool shared = false)
        : dir_(shared), shared_(shared), domain_(log)
    {
    }
    ~PointScene()
    {
        for (Grid g : grids_)
            domain_.Object().FreeMatrix(g, 0, 0, 0);
        for (Stack s : stacks_)
            domain_.Object().FreeMatrix3D(s, 0, 0);
    }

    bool Fits() const { return domain_.Fits(); }
    TinyDomain& Domain() { return domain_; }
    GridPool& Pool() { return domain_.Pool(); }
    TempDir& Dir() { return dir_; }

    // A grid over this process's held rows, value(r, c) in every cell, registered as id.
    Grid AddGrid(const std::string& id, const std::function<double(int, int)>& value)
    {
        const int first = domain_.HeldFirst(), last = domain_.HeldLast();
        Grid g = domain_.Object().matrix(first, last, 4, 4);
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= 4; ++c)
                g[r][c] = value(r, c);
        grids_.push_back(g);
        domain_.Object().RegisterGrid(Pool().FirstFreeEntry(), id + ".asc", g, nullptr, 1, id, 0,
                                      first, last);
        return g;
    }
    // A stack of levels 0..levels, value(r, c, level), registered as id (without a grid).
    Stack AddStack(const std::string& id, int levels,
                   const std::function<double(int, int, int)>& value)
    {
        const int first = domain_.HeldFirst(), last = domain_.HeldLast();
        Stack s = domain_.Object().AllocMatrix3D(first, last, 1, 4, levels, 4);
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= levels; ++l)
                    s[r][c][l] = value(r, c, l);
        stacks_.push_back(s);
        domain_.Object().RegisterGrid(Pool().FirstFreeEntry(), id + ".stk", nullptr, s, levels, id,
                                      0, first, last);
        return s;
    }

    // The control file from its lines; returns the common block for section.
    SubmodelSettings Settings(const std::string& section, const std::vector<std::string>& lines)
    {
        ControlFileBuilder b;
        b.Section("[" + section + "]");
        for (const std::string& l : lines)
            b.Line(l);
        SubmodelSettings s;
        s.sectionName = section;
        s.controlFileName = dir_.File("control" + std::to_string(++files_) + ".txt");
        // In a shared folder the first process writes the file and the others wait for it.
        if (!shared_ || transport::Rank() == 0)
            b.WriteTo(s.controlFileName);
        if (shared_)
            transport::Barrier();
        s.cellsize = 100;
        s.xllcorner = 1000;
        s.yllcorner = 2000;
        s.nodata = kNodata;
        s.pool = &Pool();
        s.zoneRank = rank_;
        s.rowExtents = domain_.Object().RowExtents();
        s.zoneCount = 2;
        s.maxZoneCode = 2;
        s.ncols = 4;
        s.nrows = 4;
        s.firstRow = domain_.Object().Domain().firstRow;
        s.lastRow = domain_.Object().Domain().lastRow;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.inputDirectory = dir_.Path() + "/";
        s.outputDirectory = dir_.Path() + "/";
        return s;
    }

  private:
    TempDir dir_;
    bool shared_;
    TinyDomain domain_;
    std::vector<Grid> grids_;
    std::vector<Stack> stacks_;
    int files_ = 0;
    int rank_[3] = {0, 1, 2};
};
