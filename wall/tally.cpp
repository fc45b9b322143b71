/*
 * Passes the door's current user name to the store's tally.
 */
#include "wall/tally.h"

#include "door/door_state.h"

// Calling twice credits a named caller twice.
void CreditAuthor() { CreditName(StrView(DoorState.UserName)); }
