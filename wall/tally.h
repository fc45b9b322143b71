// The top-writers tally in the visit: the caller credited, the table kept in order of most
// liners (the record's rules are the store's, wall/store/top_table.h).
#pragma once

#include "wall/store/top_table.h"

void CreditAuthor();
