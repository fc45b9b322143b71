// The top-writers tally as a record: an author's entry credited by name, the table kept in
// order of most liners. The visit credits its caller (wall/tally.h), the import a liner
// taken in from another board.
#pragma once

#include "door/counted_string.h"

void CreditName(TextView name);
void SortTopTable();
