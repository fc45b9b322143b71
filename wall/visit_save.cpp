#include "wall/visit_save.h"

#include "wall/net_flow.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_log.h"

// On a tally another node saved, the caller's credit again (which leaves the tally in order).
static constexpr StorePlan VisitPlan{LogSaveRecovered, CreditAuthor, NetBeforeWrite, NetAfterWrite};

void LoadDataFiles() { StoreLoad(VisitPlan); }

void SaveDataFiles() { StoreSave(VisitPlan, nullptr); }

void SaveDataFilesWaiting(void (*whileWaiting)(std::uint32_t waitedMs)) {
    StoreSave(VisitPlan, whileWaiting);
}

bool LockDataFiles(const char* place, FileWaitHook hook) {
    if (!StoreLock(place, hook)) {
        return false;
    }
    LogSaveRecovered();
    return true;
}
