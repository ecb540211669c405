/*
 * Starts pthreads with a chosen name and stack size and wraps them in a movable handle.
 * spawn_thread packs the name and body into a heap block, and thread_main takes that block over on
 * the new thread, sets both names and runs the body. The handle can be joined once; dropping it
 * before that detaches the thread.
 */
#include "zorvane/common/thread.h"

#include <pthread.h>

#include <cstring>

namespace zorvane {
namespace {

// Set by thread_main alone, so it stays empty on a thread that spawn_thread did not start, such as
// the main one.
thread_local std::string tls_thread_name;

struct StartArgs {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Takes ownership, so the body and its captures are destroyed on this thread before it ends, and
  // hence before a join returns.
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
  tls_thread_name = std::move(args->name);
  pthread_setname_np(pthread_self(), os_thread_name(tls_thread_name).c_str());
  try {
    args->body();
  } catch (...) {
    // A thread body must not take the process down with it; the owner sees
    // the effect through whatever state the body failed to update.
  }
  return nullptr;
}

}  // namespace

std::string os_thread_name(std::string_view full_name) {
  // Linux allows 16 bytes for a thread name including the terminator; pthread_setname_np rejects a
  // longer one instead of shortening it.
  constexpr std::size_t kMax = 15;
  if (full_name.size() <= kMax) return std::string(full_name);
  std::size_t cut = kMax;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full_name.substr(0, cut));
}

const std::string& current_thread_name() { return tls_thread_name; }

struct Thread::Handle {
  pthread_t id;
  bool joinable = true;
};

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must be released first, or its id would be lost and its resources
    // never reclaimed.
    detach();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Thread::~Thread() { detach(); }

bool Thread::joinable() const { return handle_ && handle_->joinable; }

Status Thread::join() {
  if (!joinable()) return fail("the thread is not joinable");
  // Cleared before the call, because an id must not be joined or detached again after
  // pthread_join, and the destructor checks this flag.
  handle_->joinable = false;
  int rc = pthread_join(handle_->id, nullptr);
  if (rc != 0) return fail("could not join the thread: {}", std::strerror(rc));
  return {};
}

void Thread::detach() {
  if (joinable()) {
    pthread_detach(handle_->id);
    handle_->joinable = false;
  }
}

Result<Thread> spawn_thread(std::string name, std::function<void()> body,
                            std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail("{}", std::strerror(rc));
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return fail("{}", std::strerror(rc));
    }
  }
  auto args = std::make_unique<StartArgs>(StartArgs{std::move(name), std::move(body)});
  Thread thread;
  // Allocated before the thread starts, so no allocation can throw once it is running.
  thread.handle_ = std::make_unique<Thread::Handle>();
  int rc = pthread_create(&thread.handle_->id, &attr, thread_main, args.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists, so the handle goes; otherwise the destructor would detach an id that was
    // never filled in.
    thread.handle_.reset();
    return fail("{}", std::strerror(rc));
  }
  // The new thread may already have freed the block by now; release merely forgets the pointer and
  // does not touch it.
  args.release();  // owned by the new thread now
  return thread;
}

}  // namespace zorvane
