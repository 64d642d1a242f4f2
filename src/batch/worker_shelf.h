#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pipeline/budget_share.h"
#include "pipeline/enhancement_workspace.h"

namespace nivelux {

// What a batch job enhances a photo in: the enhancement's workspace (its plane, filter and
// helper threads), and the share of the memory budget that covers it, so that memory kept is
// never memory another job counts on.
struct PhotoWorker {
    EnhancementWorkspace workspace{1};
    std::optional<BudgetShare> share;

    // Hands back the workspace's buffers and the share that covers them.
    void drop_share();
};

// The photo workers of a run, kept from one photo to the next by the run rather than by its
// jobs: a job takes one once it holds cores for a photo and puts it back when the photo is
// written. A job waiting for cores then keeps no plane or filter of its own, and the run never
// holds more workspaces than photos are enhanced at once.
//
// A worker kept on the shelf keeps its share, for the next photo of its size. While any job waits
// for memory, the shelf keeps none: it drops what it holds and every worker put back, so the
// wait never outlasts the photos under way.
class WorkerShelf {
public:
    class Taken {
    public:
        Taken(WorkerShelf& shelf, std::unique_ptr<PhotoWorker> worker)
            : shelf_(shelf), worker_(std::move(worker)) {}
        ~Taken() { shelf_.put_back(std::move(worker_)); }
        Taken(const Taken&) = delete;
        Taken& operator=(const Taken&) = delete;

        PhotoWorker& operator*() const { return *worker_; }
        PhotoWorker* operator->() const { return worker_.get(); }

    private:
        WorkerShelf& shelf_;
        std::unique_ptr<PhotoWorker> worker_;
    };

    // While it lives, a job counts as waiting for memory.
    class MemoryWait {
    public:
        explicit MemoryWait(WorkerShelf& shelf);
        ~MemoryWait();
        MemoryWait(const MemoryWait&) = delete;
        MemoryWait& operator=(const MemoryWait&) = delete;

    private:
        WorkerShelf& shelf_;
    };

    // The worker put back last, which holds the share of the photo taken last, or a new one.
    Taken take();
    // Workers made so far.
    int made() const;

private:
    void put_back(std::unique_ptr<PhotoWorker> worker);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PhotoWorker>> kept_;
    int waiting_for_memory_ = 0;
    int made_ = 0;
};

}  // namespace nivelux
