#pragma once
// Runs the expensive part of library feeds and map scenes on one worker ("kv6-t39").
// Work is submitted per key (the address of what the result is for): a newer
// submission replaces a waiting one, and a finished result reaches the message
// thread only while no newer submission for its key was made. Waiting keys take
// turns in key order, starting after the key that ran last.
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kv6::ui::library {

class LibraryFeedBuilder {
public:
    // Work runs on the worker and gives the completion (possibly empty) for the
    // message thread.
    using Work = std::function<std::function<void()>()>;

    struct State {
        std::mutex mutex;
        std::map<std::uint64_t, std::uint64_t> latest;  // newest ticket per key
    };
    struct Job {
        std::uint64_t ticket = 0;
        Work work;
    };

    // post hands a callable to the message thread and must be set. Starts the worker;
    // std::system_error when it cannot. Message thread; allocates.
    explicit LibraryFeedBuilder(std::function<void(std::function<void()>)> post);
    // Stops and joins the worker: a running job finishes and posts nothing, pending
    // jobs never run. Message thread; blocks for the running job.
    ~LibraryFeedBuilder();
    LibraryFeedBuilder(const LibraryFeedBuilder&) = delete;
    LibraryFeedBuilder& operator=(const LibraryFeedBuilder&) = delete;

    // Replaces the key's waiting work with this one under a new ticket. Message
    // thread; takes the state's mutex, then the builder's; allocates.
    void submit(std::uint64_t key, Work work);

    // Raises the key's ticket (a result on its way is dropped) and removes its waiting
    // work. Message thread; takes the state's mutex, then the builder's.
    void cancel(std::uint64_t key);

    // Any thread; takes the mutex.
    std::uint64_t submittedCount();
    std::uint64_t completedCount();

    // Set by the destructor (waiters are woken); long work may poll or wait for it.
    std::atomic<bool> cancelled{false};

private:
    void run();
    // The message-thread side of a finished job: runs the completion while its
    // ticket is the key's newest.
    static void deliver(const std::shared_ptr<State>& state, std::uint64_t key, std::uint64_t ticket,
                        const std::function<void()>& completion);

    const std::shared_ptr<State> state = std::make_shared<State>();
    std::function<void(std::function<void()>)> post;
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::uint64_t, Job> pending;  // under mutex
    bool busy = false;
    // The key that ran last: the next one after it runs next, so a key resubmitted
    // without pause cannot starve the others.
    std::uint64_t lastKey = 0;
    bool ranAny = false;
    bool stopping = false;
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    std::thread worker;
};

}  // namespace kv6::ui::library
