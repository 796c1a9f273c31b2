// The main thread's side of the worker protocol, without windows: the calling thread takes its run
// loop, registers the ten main-thread tasks as recorders and serves them while a test waits. Like
// the application, its connection-change task posts the reads that follow a connection change, and
// its progress task writes an answer into the firmware continue flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/app_log.h"
#include "app/core/worker.h"
#include "runtime/prunloop.h"

namespace workertest {

// One task the worker posted to the main thread, with its arguments as seen there.
struct MainPost {
    std::u16string name;
    uint32_t argumentCount = 0;
    std::vector<std::u16string> strings; // string arguments in order
    int64_t number = 0;                  // the last 64-bit integer argument
    double fraction = -1;                // the double argument of a progress task
    bool connectedWhenHandled = false;
};

inline std::u16string Name(const PWChar* text) {
    return std::u16string(text);
}

inline std::u16string Short(const std::u16string& taskName) {
    const std::u16string prefix = u"OrvaneAppTask_";
    return taskName.compare(0, prefix.size(), prefix) == 0 ? taskName.substr(prefix.size()) : taskName;
}

class MainThreadStandIn {
public:
    MainThreadStandIn() : loop_(PRunLoopGetCurrent(false)) {
        for (uint32_t i = 0; i < OrvaneAppTaskCount; ++i) {
            slots_[i].self = this;
            slots_[i].name = OrvaneAppTaskNames[i];
            loop_->RegisterTask(OrvaneAppTaskNames[i], PRunLoopModeNormal, &Record, &slots_[i]);
        }
        SetMainRunLoop(loop_);
    }
    ~MainThreadStandIn() {
        SetMainRunLoop(nullptr);
        PRunLoopReleaseCurrent();
    }
    MainThreadStandIn(const MainThreadStandIn&) = delete;
    MainThreadStandIn& operator=(const MainThreadStandIn&) = delete;

    PRunLoop* Loop() const { return loop_; }

    // Serves the loop until the condition holds; false after realMs of real time.
    bool RunUntil(const std::function<bool()>& condition, int realMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop_->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
        }
        return true;
    }
    // Serves the loop until the worker has nothing queued or running and the main loop has nothing
    // due either (the main thread's tasks may post more worker tasks).
    bool RunUntilQuiet(int realMs = 30000) {
        return RunUntil(
            [&] {
                if (HasWorkerPendingWork(PRunLoopPendingAll)) return false;
                loop_->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
                return !HasWorkerPendingWork(PRunLoopPendingAll) &&
                       !loop_->HasPendingWork(PRunLoopPendingAll);
            },
            realMs);
    }

    size_t Count(const PWChar* taskName) const {
        size_t n = 0;
        for (const MainPost& p : posts)
            if (p.name == taskName) ++n;
        return n;
    }
    // The posts' short names in order ("PushStatusString:Connecting..." for pushes and alerts).
    std::vector<std::u16string> Sequence() const {
        std::vector<std::u16string> out;
        for (const MainPost& p : posts) {
            std::u16string s = Short(p.name);
            if (!p.strings.empty() && p.name != OrvaneAppTaskOnFirmwareUpgradeStart)
                s += u":" + p.strings.back();
            out.push_back(s);
        }
        return out;
    }
    std::vector<MainPost> Alerts() const {
        std::vector<MainPost> out;
        for (const MainPost& p : posts)
            if (p.name == OrvaneAppTaskShowUserInfoAlert || p.name == OrvaneAppTaskShowUserWarningAlert ||
                p.name == OrvaneAppTaskShowUserErrorAlert)
                out.push_back(p);
        return out;
    }

    std::vector<MainPost> posts;
    // As the application does: after a connection change, post the reads.
    bool postReadsOnConnectionChange = true;
    // Progress answers: "go on" for the first this many progress tasks, then "stop" (-1: always go on).
    int progressAnswersBeforeCancel = -1;
    // Called on the main thread after each post is recorded (and answered).
    std::function<void(const MainPost&)> onPost;

private:
    struct Slot {
        MainThreadStandIn* self = nullptr;
        std::u16string name;
    };

    static void Record(PRunLoop*, void* context, PVariantArray* arguments, PVariantArray*) {
        Slot* slot = static_cast<Slot*>(context);
        MainThreadStandIn* self = slot->self;
        MainPost post;
        post.name = slot->name;
        post.argumentCount = arguments ? arguments->GetCount() : 0;
        for (uint32_t i = 0; i < post.argumentCount; ++i) {
            const PVariant* v = arguments->GetAt(i);
            if (v->GetKind() == PVariantKindString) post.strings.push_back(v->GetString().ToStd());
            if (v->GetKind() == PVariantKindInt64) post.number = v->GetInt64();
            if (v->GetKind() == PVariantKindDouble) post.fraction = v->GetDouble();
        }
        post.connectedWhenHandled = IsDeviceConnected();
        self->posts.push_back(post);

        if (post.name == OrvaneAppTaskOnConnectionStatusChange && self->postReadsOnConnectionChange)
            PostConnectionChangeReads(IsDeviceConnected());
        if (post.name == OrvaneAppTaskOnFirmwareUpgradeStart) self->flagAddress_ = post.number;
        if (post.name == OrvaneAppTaskOnFirmwareUpgradeProgress) {
            const bool goOn = self->progressAnswersBeforeCancel < 0 ||
                              self->progressAnswered_ < self->progressAnswersBeforeCancel;
            ++self->progressAnswered_;
            StoreFirmwareUpgradeAnswer(self->flagAddress_, goOn);
        }
        if (post.name == OrvaneAppTaskOnFirmwareUpgradeEnd) self->flagAddress_ = 0;
        if (self->onPost) self->onPost(post);
    }

    PRunLoop* loop_;
    Slot slots_[OrvaneAppTaskCount];
    int64_t flagAddress_ = 0;
    int progressAnswered_ = 0;
};

} // namespace workertest
