// Posted tasks between two threads: a round trip is a post to the other thread's loop, its handler
// and a reply posted back. Measured against a plain mutex + condition-variable queue pair doing
// the same work (deep-copied arguments, a handler looked up by name, a reply) in the same run; the
// ratio of the two rates is printed at the end, per batch size (1: pure latency, 64: throughput).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "bench/bench_util.h"
#include "runtime/prunloop.h"

namespace {

PVariantArray MakeArguments(int64_t i) {
    PVariantArray args;
    args.Append(PVariant(i));
    args.Append(PVariant(u"payload text"));
    return args;
}

// ---- Run loops ----------------------------------------------------------------------------------

struct PongCount {
    // Pongs handled so far in the current batch, counted on this thread by OnPong.
    int received = 0;
    // The batch size; OnPong stops the loop when received reaches it.
    int target = 0;
};

// Runs on the worker's loop; context is the benchmark thread's loop, given at registration, and
// the received arguments go back to it as a Pong.
void OnPing(PRunLoop*, void* context, PVariantArray* arguments, PVariantArray*) {
    static_cast<PRunLoop*>(context)->PostTask(u"Pong", *arguments);
}

// With batch 64, the 64th Pong stops this loop, so each timed iteration ends only after all
// replies are handled.
void OnPong(PRunLoop* loop, void* context, PVariantArray*, PVariantArray*) {
    PongCount* count = static_cast<PongCount*>(context);
    if (++count->received == count->target) loop->Stop();
}

void BM_RunLoopRoundTrip(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    // Pong is registered before the worker exists, so every Pong the worker posts back already has
    // its handler.
    PRunLoop* mine = PRunLoopGetCurrent(false);
    PongCount count;
    mine->RegisterTask(u"Pong", PRunLoopModeNormal, &OnPong, &count);

    // The worker publishes its loop only after registering Ping, and the wait below holds off
    // every post until then.
    std::atomic<PRunLoop*> theirs{nullptr};
    std::atomic<bool> ended{false};
    // The worker keeps its loop until this is set, so the Stop calls below never reach a released
    // loop.
    std::atomic<bool> mayRelease{false};
    std::thread worker([&] {
        PRunLoop* loop = PRunLoopGetCurrent(false);
        loop->RegisterTask(u"Ping", PRunLoopModeNormal, &OnPing, mine);
        theirs.store(loop);
        loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
        ended.store(true);
        while (!mayRelease.load())
            std::this_thread::yield();
        PRunLoopReleaseCurrent();
    });
    while (!theirs.load())
        std::this_thread::yield();
    PRunLoop* other = theirs.load();

    int64_t sent = 0;
    for (auto _ : state) {
        // count outlives the iterations, so it is reset for each batch.
        count.received = 0;
        count.target = batch;
        for (int i = 0; i < batch; ++i)
            other->PostTask(u"Ping", MakeArguments(sent++));
        mine->Run(PRunLoopModeDefault, PRunLoopSourceAll); // the last Pong stops it
    }
    // One item per round trip, so items_per_second is the round-trip rate compared in main.
    state.SetItemsProcessed(sent);

    // Stop is repeated until the worker reports that its Run returned, rather than sent once.
    while (!ended.load()) {
        other->Stop();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    mayRelease.store(true);
    worker.join();
    PRunLoopReleaseCurrent();
}

// ---- Baseline: mutex + condition variable ------------------------------------------------------

struct Message {
    // Passed by raw pointer; whoever pops a message deletes it after its handler runs.
    std::u16string name;
    PVariantArray arguments;
};

class MutexQueue {
public:
    void Push(Message* message) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(message);
        }
        // Notified after the lock is released, so the woken thread does not block on it again.
        ready_.notify_one();
    }
    // Null once closed and empty.
    Message* Pop() {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [&] { return !queue_.empty() || closed_; });
        // Checked before closed_, so messages pushed before Close are still delivered.
        if (queue_.empty()) return nullptr;
        Message* message = queue_.front();
        queue_.pop_front();
        return message;
    }
    // Wakes every waiter; a Pop then returns null once the queue is empty, ending the worker's
    // loop.
    void Close() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message*> queue_;
    bool closed_ = false;
};

using Handler = void (*)(MutexQueue* replies, Message* message);
void OnPlainPing(MutexQueue* replies, Message* message) {
    // The request is deleted by the worker after this returns; only the new Pong reaches the other
    // thread.
    replies->Push(new Message{u"Pong", message->arguments});
}
// Does nothing, but is still found by name so both sides pay the same lookup the run loop's
// dispatch does.
void OnPlainPong(MutexQueue*, Message*) {}

void BM_MutexQueueRoundTrip(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const std::unordered_map<std::u16string, Handler> handlers = {{u"Ping", &OnPlainPing},
                                                                  {u"Pong", &OnPlainPong}};
    MutexQueue requests;
    MutexQueue replies;
    std::thread worker([&] {
        while (Message* message = requests.Pop()) {
            auto found = handlers.find(message->name);
            if (found != handlers.end()) found->second(&replies, message);
            delete message;
        }
    });

    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            const PVariantArray args = MakeArguments(sent++);
            requests.Push(new Message{u"Ping", args});
        }
        // Exactly batch replies are awaited, so the replies queue never needs closing.
        for (int i = 0; i < batch; ++i) {
            Message* message = replies.Pop();
            auto found = handlers.find(message->name);
            if (found != handlers.end()) found->second(nullptr, message);
            delete message;
        }
    }
    state.SetItemsProcessed(sent);
    // Close, then join, before the queues and the handler map leave scope.
    requests.Close();
    worker.join();
}

// The argument texts "1" and "64" are the keys main uses to pair the two benchmarks; real time
// counts both threads' work.
BENCHMARK(BM_RunLoopRoundTrip)->Arg(1)->Arg(64)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_MutexQueueRoundTrip)->Arg(1)->Arg(64)->MinTime(0.3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchutil::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A rate of 0 for either side, such as a skipped or filtered-out run, prints nothing for that
    // batch.
    for (const auto& loop : reporter.RatesByArgs("BM_RunLoopRoundTrip"))
        benchutil::PrintRateRatio("run loop / mutex queue, batch " + loop.first, loop.second,
                                  reporter.Rate("BM_MutexQueueRoundTrip", loop.first), "round trips/s");
    benchmark::Shutdown();
    return 0;
}
