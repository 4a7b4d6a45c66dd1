#pragma once
// The keys of the table blocks ("<code> <name> ... { key = value; ... }") of "[landuse_table]",
// "[multilayer_landuse]", "[soil_table]" and "[LayeredSnowProperties]". The readers look each key
// up by its name, so a misspelt key would be skipped without a word and its default used: every
// item of a block must hold one of the keys its reader knows.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

// An item of a block that holds no known key.
struct UnknownBlockItem
{
    std::string word; // the word before the item's "=", or the item's text when it has no "="
    bool noEquals = false;
    int line = 0;         // the line of the block the item stands on, from 0
    std::string lineText; // that line, without its line end
};

// The first item of block, from byte from up to the first "}" after it, whose word before "="
// is none of keys, or that holds text but no "=" at all. Items end at ";"; the word before "="
// is the text back to the blank, "{" or ";" before it. False when every item is known.
bool FindUnknownBlockItem(const std::string& block, std::size_t from,
                          const std::vector<std::string>& keys, UnknownBlockItem& item);

// Fails with errc::UnknownKey when block holds an unknown item: "error in control file, <where>,
// line N "<text>": "<word>" is no key of <what> (its keys: <keys>)". blockStart: the byte of
// stream (the control file's copy) at which the block's first line begins, for the line number.
void CheckBlockKeys(DiagnosticsLog* log, std::FILE* stream, long blockStart,
                    const std::string& block, std::size_t from, const std::string& where,
                    const std::string& what, const std::vector<std::string>& keys);

// The keys of a soil or snow type block (SoilEntry::ReadBlock).
const std::vector<std::string>& SoilBlockKeys();
