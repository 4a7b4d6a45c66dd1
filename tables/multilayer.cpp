// Multi-layer land use: reading "[multilayer_landuse]" and making the land-use layer grids.

#include "tables/multilayer.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "tables/block_keys.h"
#include "tables/block_ranges.h"
#include "tables/landuse_text.h"
#include "tables/value_ranges.h"

using landuse_text::FindKeyValue;
using landuse_text::KeyState;

namespace
{
// Reads the integer list of key into array (element 0 = count) and count. False when the key or
// one of its values cannot be read.
bool ParseIntList(const std::string& text, const std::string& key, std::vector<int>& array,
                  int& count)
{
    std::string value;
    if (FindKeyValue(text, key, value) != KeyState::Value)
        return false;
    const std::vector<std::string> words = landuse_text::Words(value);
    // One slot more than there are words, because slot 0 takes the count: "5 9" becomes {2, 5, 9}.
    // The list is built locally and moved out at the end, so a bad word leaves array and count as
    // they were.
    std::vector<int> list(words.size() + 1);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!landuse_text::ParseInt(words[i], list[i + 1]))
            return false;
    count = static_cast<int>(words.size());
    list[0] = count;
    array = std::move(list);
    return true;
}

// An optional number: absent gives fallback; false when present and unreadable.
bool OptionalNumber(const std::string& text, const std::string& key, double fallback,
                    double& target)
{
    std::string value;
    switch (FindKeyValue(text, key, value))
    {
    case KeyState::Absent:
        target = fallback;
        return true;
    case KeyState::Value:
        // A key that is present but has no word before its ";" is an error here, not a case for
        // the fallback.
        return landuse_text::ParseFirstDouble(value, target);
    case KeyState::Unterminated:
        break;
    }
    return false;
}
} // namespace

void MultilayerLanduseEntry::ParseBlock(DiagnosticsLog& log, const std::string& text)
{
    if (text.find("Landuse_Layers") == std::string::npos)
        Fail(log, errc::MultilayerNoLayers,
             "multiple landuse table: parameter Landuse_Layers not found " + text);
    auto unreadable = [&]()
    {
        // Until the code word has been parsed, Code is still the number the entry was constructed
        // with, so the message names the entry's position in the section.
        Fail(log, errc::MultilayerRead,
             "multilayer_landuse_table code " + std::to_string(Code) +
                 ": some parameters could not be read\n" + text);
    };
    const std::vector<std::string> words = landuse_text::Words(text);
    int code = 0;
    if (words.size() < 2 || !landuse_text::ParseInt(words[0], code))
        unreadable();
    Code = code;
    Name = words[1];
    CodeAsRead = Code;
    if (!ParseIntList(text, "Landuse_Layers", Landuse_Layers, LayerCount))
        unreadable();
    LayerCodesAsRead = Landuse_Layers;
    // The fallbacks equal the member defaults, so an entry without these keys has the same
    // constants as one whose block was skipped. The two places must be changed together.
    if (!OptionalNumber(text, "k_extinct", 0.3, k_extinct) ||
        !OptionalNumber(text, "LAI_scale", 10.0, LAI_scale))
        unreadable();
}

std::vector<MultilayerLanduseEntry> ReadMultilayerLanduse(DiagnosticsLog& log, std::FILE* stream,
                                                          const std::string& file)
{
    int count = 0;
    std::string word;
    if (!ReadNumberWord(stream, count, word))
        Fail(log, errc::ControlFileEntry,
             "error in control file, [multilayer_landuse]; number of entries not found!" +
                 (word.empty() ? std::string() : ControlFileScanner::BadNumberAt(stream, word)));
    CheckValue(&log, LinePlace(file, stream, std::ftell(stream) - 1) + ", [multilayer_landuse]",
               ValueRangeOf("[multilayer_landuse]", "line 1"), count);
    landuse_text::SkipRestOfLine(stream);
    std::vector<MultilayerLanduseEntry> table;
    table.reserve(static_cast<std::size_t>(count) + 1);
    // Entry 0 stands for "no land use" and carries the count as its code, so the real entries
    // start at index 1.
    table.emplace_back(count);
    std::string text;
    std::string next;
    for (int i = 1; i <= count; ++i)
    {
        // The running number serves as the code until ParseBlock replaces it. An entry that is
        // skipped below keeps it, together with a layer count of 1, and still takes part in the
        // layer count comparison at the end.
        MultilayerLanduseEntry& entry = table.emplace_back(i);
        const long start = std::ftell(stream);
        landuse_text::ReadLine(stream, text);
        // A first line without "Landuse_Layers" is consumed; the entry keeps its initial values.
        if (text.find("Landuse_Layers") == std::string::npos)
            continue;
        while (text.find('}') == std::string::npos)
        {
            if (!landuse_text::ReadLine(stream, next))
                Fail(log, errc::MultilayerRead,
                     "multilayer_landuse_table code " + std::to_string(i) +
                         ": the entry is not closed by \"}\" before the end of the file\n" + text);
            // ReadLine drops the line break, so it is put back as a separator. FindKeyValue and
            // Words treat it as a blank, which lets a list of layer codes run over several lines.
            text += "\n" + next;
        }
        // The keys follow the code and the name, with or without a "{" before them (without, the
        // first key is read as the word before the first "=").
        const std::size_t brace = text.find('{');
        // Without a "{" the head is the whole text, and its first two words are still the code and
        // the name. The result is used for messages: "3 forest {" is reported as "3 (forest)".
        const std::vector<std::string> head = landuse_text::Words(text.substr(0, brace));
        std::string name = head.empty() ? std::string("?") : head[0];
        if (head.size() >= 2)
            name += " (" + head[1] + ")";
        CheckBlockKeys(&log, stream, start, text, brace == std::string::npos ? 0 : brace + 1,
                       "[multilayer_landuse], entry " + name, "an entry",
                       {"Landuse_Layers", "k_extinct", "LAI_scale"});
        CheckBlockNumbers(&log, "[multilayer_landuse]", "entry", "layer", file,
                          ControlFileScanner::PlaceOf(stream, start).line, text);
        entry.ParseBlock(log, text);
    }
    // Comparing neighbours is enough, since equal neighbours throughout mean equal counts
    // everywhere. MakeLanduseLayerGrids relies on this when it takes the count of entry 1 for the
    // whole table.
    for (std::size_t i = 2; i < table.size(); ++i)
        if (table[i].LayerCount != table[i - 1].LayerCount)
            Fail(log, errc::MultilayerLayerCount,
                 "\nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                 "types\n(here: multilayer-landuse type " +
                     std::to_string(table[i].Code) + ": " + std::to_string(table[i].LayerCount) +
                     " layers, but multilayer-landuse type " + std::to_string(table[i - 1].Code) +
                     ": " + std::to_string(table[i - 1].LayerCount) + " layers)\n\n");
    return table;
}

void LanduseLayerGrids::Release()
{
    // Only the grids in made_ are freed. Element 0 of layers_, and element 1 in the single-layer
    // case, is the pool's own "landuse" grid and is merely forgotten. The emptied vectors make a
    // second call do nothing.
    for (Grid g : made_)
        owner_.FreeMatrix(g, 0, 0, 0);
    made_.clear();
    layers_.clear();
    positions_.clear();
}

void MakeLanduseLayerGrids(modelobject& object, DiagnosticsLog& log, int landusePosition,
                           const std::vector<MultilayerLanduseEntry>& table,
                           LanduseLayerGrids& layers)
{
    // Released before any early return, so a repeated call neither keeps grids of the previous one
    // nor reports its layers.
    layers.Release();
    GridPool& pool = *object.Pool();
    if (landusePosition == 0 || !pool[landusePosition].grid)
        return;
    const Grid landuse = pool[landusePosition].grid;

    if (table.size() < 2)
    {
        // One layer: "landuse" itself, known from now on as "landuse1".
        layers.layers_ = {landuse, landuse};
        // Both elements name the same grid, because LayerCount() is the size minus one and has to
        // give 1.
        layers.positions_ = {landusePosition, landusePosition};
        pool[landusePosition].identifier = "landuse1";
        return;
    }

    const ModelDomain& domain = object.Domain();
    const int layerCount = table[1].LayerCount;
    const int entries = static_cast<int>(table.size()) - 1;
    const double nodata = domain.nodata;
    // Rows held: all on the first process, the band widened by one row each side elsewhere.
    const int me = object.ProcessNumber();
    // With 100 rows and a band of 40 to 60, a process other than the first holds rows 39 to 61.
    // The clamps keep a band at the model's edge within rows 1 to nrows.
    const int first = me == 0 ? 1 : std::max(1, domain.firstRow - 1);
    const int last = me == 0 ? domain.nrows : std::min(domain.nrows, domain.lastRow + 1);
    const Grid zone = pool[1].grid;
    const Grid owner = object.OwnerGrid(); // none with one process: every valid cell is ours

    layers.layers_ = {landuse};
    layers.positions_ = {landusePosition};
    for (int k = 1; k <= layerCount; ++k)
    {
        // Free entries are taken one by one: the next one need not follow the last.
        const int position = pool.FirstFreeEntry();
        if (position == GridPool::kFullPosition)
            Fail(log, errc::NoFreeGrid,
                 "no free grid found in memory (at position " +
                     std::to_string(GridPool::kFullPosition) + ")\n");
        OwnedGrid grid(object);
        const Grid g = grid.Allocate(first, last, domain.ncols, domain.nrows);
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain.ncols; ++c)
                       {
                           // Written first, so that each of the skips below leaves a defined value
                           // in the cell.
                           g[r][c] = nodata;
                           if (!(zone[r][c] > nodata) || (owner && owner[r][c] != me))
                               continue;
                           const double m = landuse[r][c];
                           // The negated form also turns away not-a-number, and it has to come
                           // before the cast to an unsigned index, which is undefined for negative
                           // values. A position of 0 means no land use and stays nodata.
                           if (!(m >= 1 && m <= entries))
                               continue;
                           const MultilayerLanduseEntry& e = table[static_cast<std::size_t>(m)];
                           // For a cell at position 2 whose entry holds {2, 5, 9}, layer 1 gets 5
                           // and layer 2 gets 9.
                           if (e.LayerCount >= k)
                               g[r][c] = e.Landuse_Layers[static_cast<std::size_t>(k)];
                       }
                   });
        const std::string name = "landuse" + std::to_string(k);
        // Has to precede both the exchange, which finds the grid by its pool position, and the
        // next search for a free entry.
        object.RegisterGrid(position, name, g, nullptr, 1, name, 0, first, last);
        // Ownership passes from the local OwnedGrid to the layer holder, whose Release frees the
        // grid later.
        layers.made_.push_back(grid.Release());
        layers.layers_.push_back(g);
        layers.positions_.push_back(position);
        MPIExchangeGrid(object, position);
    }
}
