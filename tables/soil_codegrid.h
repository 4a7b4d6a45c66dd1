#pragma once
// The check and replacement of table codes in a code grid ("soil_types", "irrigation_codes"):
// every checked cell must hold the code of a table entry, and every code is then replaced by its
// entry position, so the sub-models index their table with the cell value.

#include <string>
#include <vector>

class modelobject;

struct CodeGridCheck
{
    // The first progress entry, e.g. "1.: checking soil type codes".
    std::string checkingText;
    // The start of the second one, followed by the grid's file name.
    std::string replacingText;
    // The words before the cell value and after the identifier in the failure entry, e.g.
    // "soil type " and ")\nis not present in the control file \n".
    std::string missingBefore;
    std::string missingAfter;
    int missingCode = 0;
    // Only cells above 0 are checked (0 and below mean "none").
    bool onlyPositive = false;
};

// codes[i] is the code of table entry i (element 0 unused). Every process checks its own cells
// inside the zone grid (pool entry 1) of the grid at pool position entry; the first cell in row
// order whose value is not an integer or not among the codes fails with check.missingCode on
// every process alike (the first process, which holds the grid whole, logs the entry). Then
// every cell whose value equals the code of an entry i whose code differs from i gets i: the own
// cells of every process, and on the first process every cell of its whole grid (inside the zone
// grid or not); each such replacement is logged, whether a cell holds the code or not. Then the
// halo strips are exchanged. Collective.
void CheckAndReplaceCodes(modelobject& config, int entry, const std::vector<int>& codes,
                          const CodeGridCheck& check);
