// The shared table of entry names and verdicts (tests/data/name_rules.tsv),
// read for the builder's and the stub's unit tests alike.
#pragma once
#include <string>
#include <vector>

struct NameRuleRow {
    std::string name;    // the name's bytes, escapes undone
    bool utf8 = false;   // general-purpose flag bit 11
    std::string verdict; // ok, outside, reserved, long or builder
    std::string note;
    int line = 0; // in the file, for failure messages
};

// Every row of the table; a malformed row fails the calling test.
std::vector<NameRuleRow> LoadNameRules();
