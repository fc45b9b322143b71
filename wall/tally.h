// The top-writers tally: credit the caller, keep the table in order of most liners.
#pragma once

#include <string_view>

void CreditAuthor();
// The same for an author by name: a liner taken in from another board.
void CreditName(std::string_view name);
void SortTopTable();
