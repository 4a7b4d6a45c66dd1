/*
 * Finds the first item of a table block that holds no known key, and turns it into an error that
 * quotes the line and lists the valid keys. CheckBlockKeys drives the search through
 * FindUnknownBlockItem, which cuts the block at each ";" and compares the word before every "="
 * with the caller's list. LineOf then supplies the line for the message. The line in the file is
 * worked out only after an item has been refused. The list of soil keys stands at the end.
 */
#include "tables/block_keys.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"

#include <algorithm>

namespace
{
// Line ends count as blanks, so a key and its "=" may stand on different lines, and files with
// "\r\n" read the same.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The line of block that holds byte at: its number from 0 and its text.
void LineOf(const std::string& block, std::size_t at, UnknownBlockItem& item)
{
    item.line = static_cast<int>(std::count(block.begin(), block.begin() + at, '\n'));
    // The search starts one byte before at, so that a line end at that very byte does not count as
    // the start of its line. At byte 0 nothing precedes, and the line begins at 0.
    const std::size_t begin = block.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t first = begin == std::string::npos || at == 0 ? 0 : begin + 1;
    const std::size_t end = block.find('\n', at);
    item.lineText = block.substr(first, end == std::string::npos ? end : end - first);
    if (!item.lineText.empty() && item.lineText.back() == '\r')
        item.lineText.pop_back();
}
} // namespace

bool FindUnknownBlockItem(const std::string& block, std::size_t from,
                          const std::vector<std::string>& keys, UnknownBlockItem& item)
{
    // Without a "}" find returns npos, and the minimum makes the end of the block the limit.
    const std::size_t close = std::min(block.find('}', from), block.size());
    std::size_t begin = from;
    while (begin < close)
    {
        // The last item may lack its ";": it then ends at the closing brace.
        const std::size_t end = std::min(block.find(';', begin), close);
        bool anyEquals = false;
        // Every "=" of the item is tested, not just the first. If a ";" is missing, as in "layers
        // = 2 alhpa = 3", the second key is still seen and "alhpa" is reported.
        for (std::size_t equals = block.find('=', begin); equals < end;
             equals = block.find('=', equals + 1))
        {
            anyEquals = true;
            std::size_t last = equals;
            while (last > begin && IsBlank(block[last - 1]))
                --last;
            // Stopping at "{" as well as at blanks makes "{ksat" yield "ksat". If nothing stands
            // before the "=", the word is empty and is refused like any unknown one.
            std::size_t first = last;
            while (first > begin && !IsBlank(block[first - 1]) && block[first - 1] != '{')
                --first;
            const std::string word = block.substr(first, last - first);
            // The comparison is exact, including case: "Ksat" does not match "ksat".
            if (std::find(keys.begin(), keys.end(), word) == keys.end())
            {
                item.word = word;
                item.noEquals = false;
                LineOf(block, first, item);
                return true;
            }
        }
        if (!anyEquals)
        {
            // Text with no "=": a key whose "=" is missing, or a value whose key is.
            std::size_t first = begin;
            while (first < end && (IsBlank(block[first]) || block[first] == '{'))
                ++first;
            std::size_t last = end;
            while (last > first && IsBlank(block[last - 1]))
                --last;
            // Nothing is left of an empty item, such as the blanks between the last ";" and the
            // "}" or a doubled ";", so these pass.
            if (last > first)
            {
                item.word = block.substr(first, last - first);
                item.noEquals = true;
                LineOf(block, first, item);
                return true;
            }
        }
        begin = end + 1;
    }
    return false;
}

void CheckBlockKeys(DiagnosticsLog* log, std::FILE* stream, long blockStart,
                    const std::string& block, std::size_t from, const std::string& where,
                    const std::string& what, const std::vector<std::string>& keys)
{
    UnknownBlockItem item;
    if (!FindUnknownBlockItem(block, from, keys, item))
        return;
    const long first = ControlFileScanner::PlaceOf(stream, blockStart).line;
    std::string list;
    for (const std::string& key : keys)
        list += (list.empty() ? "" : ", ") + key;
    Fail(log, errc::UnknownKey,
         "error in control file, " + where + ", line " + std::to_string(first + item.line) + " \"" +
             item.lineText + "\": " +
             (item.noEquals ? "the item \"" + item.word + "\" holds no \"key = value\" of "
                            : "\"" + item.word + "\" is no key of ") +
             what + " (its keys: " + list + ")");
}

// Must hold each key the soil block's reader looks up, in the same spelling. A key added to the
// reader but not here would be refused as unknown before it could take effect.
const std::vector<std::string>& SoilBlockKeys()
{
    // Built at the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> keys = {"method",
                                                  "layers",
                                                  "thickness",
                                                  "ksat",
                                                  "theta_sat",
                                                  "theta_res",
                                                  "alpha",
                                                  "Par_n",
                                                  "Par_m",
                                                  "Par_tau",
                                                  "k_recession",
                                                  "EvapMaxDepth",
                                                  "ThicknessScaling",
                                                  "GrainSizeDist",
                                                  "SU_PAR00",
                                                  "SU_PAR01",
                                                  "SU_PAR02",
                                                  "SU_PAR03",
                                                  "SU_PAR04",
                                                  "SU_PAR05",
                                                  "SU_PAR06",
                                                  "SU_PAR07",
                                                  "SU_PAR08",
                                                  "SU_PAR09",
                                                  "SU_PAR10",
                                                  "PMacroThresh",
                                                  "MacroCapacity",
                                                  "CapacityRedu",
                                                  "MacroDepth",
                                                  "DryHeatCapacity",
                                                  "DryDensity",
                                                  "DryThermalConduct",
                                                  "KMinFrozenSoil",
                                                  "maxratio",
                                                  "FCap",
                                                  "mSB",
                                                  "ksat_topmodel",
                                                  "suction",
                                                  "MaxInterflowDepth"};
    return keys;
}
