#include "wall/visit_save.h"

#include "wall/net_flow.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_log.h"

static void CreditCaller() {
    CreditAuthor();
    SortTopTable();
}

// Every save of a visit is of a liner written.
static void NetBeforeSave(const OriginRecord& originsOnDisk, const SeenRecord& seenOnDisk) {
    NetBeforeWrite(originsOnDisk, seenOnDisk, true);
}

static constexpr StorePlan VisitPlan{LogSaveRecovered, CreditCaller, NetBeforeSave, NetAfterWrite};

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
