// The top-writers tally: credit the caller, keep the table in order of most liners.
#pragma once

void CreditAuthor();
void SortTopTable();
