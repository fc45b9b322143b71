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

// The visit's part of the load and the save: the log's warning for a save finished from its
// record, the caller's credit again on a tally another node saved (the credit leaves it in
// order), the network's steps inside the lock and its two files.
static constexpr StorePlan VisitPlan{
    .Recovered = LogSaveRecovered,
    .MergeTally = CreditAuthor,
    .BeforeWrite = BeforeWrite,
    .AfterWrite = AfterWrite,
    .MoreFiles = NetDataFiles,
    .MoreFileCount = CountOf(NetDataFiles),
};

void LoadDataFiles() { StoreLoad(VisitPlan); }

void SaveDataFiles() { StoreSave(VisitPlan, nullptr); }

void SaveDataFilesWaiting(void (*whileWaiting)(uint32_t waitedMs)) {
    StoreSave(VisitPlan, whileWaiting);
}

bool LockDataFiles(const char* place, FileWaitHook hook) {
    return StoreLock(VisitPlan, place, hook);
}
