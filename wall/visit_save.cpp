#include "wall/visit_save.h"

#include "wall/net/net_config.h"
#include "wall/net/net_files.h"
#include "wall/net_flow.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_log.h"

// The network's part of the save, when it is on: the origins merged, the liner staged and the
// waiting mail taken in before the files are written, the staged liner numbered after.
static void BeforeWrite() {
    if (NetworkOn()) {
        NetBeforeWrite();
    }
}

static void AfterWrite() {
    if (NetworkOn()) {
        NetAfterWrite();
    }
}

// On a tally another node saved, the caller's credit again (which leaves the tally in order).
static constexpr StorePlan VisitPlan{LogSaveRecovered, CreditAuthor, BeforeWrite, AfterWrite,
                                     NetDataFiles};

void LoadDataFiles() { StoreLoad(VisitPlan); }

void SaveDataFiles() { StoreSave(VisitPlan, nullptr); }

void SaveDataFilesWaiting(void (*whileWaiting)(std::uint32_t waitedMs)) {
    StoreSave(VisitPlan, whileWaiting);
}

bool LockDataFiles(const char* place, FileWaitHook hook) {
    return StoreLock(VisitPlan, place, hook);
}
