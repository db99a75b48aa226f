/*
 * Runs a body on a pthread, with one State shared between the NamedThread handle and the running
 * thread. `start` fills the State and passes it to `thread_main`, which notes an escaped exception
 * there; `join` waits for the end and then reads that note. Destroying or overwriting a handle
 * that still holds a thread joins it first, so both can block.
 */
#include "platform/named_thread.h"

#include <pthread.h>

#include <atomic>

#include "platform/system_error.h"

namespace vostrel {

// Linux keeps 15 bytes of a thread name plus its terminating NUL.
constexpr size_t kSystemThreadNameBytes = 15;

namespace {
thread_local std::string t_thread_name;
}  // namespace

struct NamedThread::State {
  std::string name;
  std::function<void()> body;
  pthread_t handle{};
  bool crashed = false;
};

namespace {

void* thread_main(void* arg) {
  auto* state = static_cast<std::shared_ptr<NamedThread::State>*>(arg);
  // Takes over the pointer allocated by `start`, so the State lives as long as this thread needs
  // it.
  std::shared_ptr<NamedThread::State> own = std::move(*state);
  delete state;
  t_thread_name = own->name;
  try {
    own->body();
  } catch (...) {
    own->crashed = true;
  }
  // Destroys what the body captured on this thread, before `join` can return.
  own->body = nullptr;
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(NamedThread&& other) noexcept : state_(std::move(other.state_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (state_) join();
    state_ = std::move(other.state_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (state_) join();
}

Result<NamedThread> NamedThread::start(std::string name, size_t stack_bytes, std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(platform::system_error_text(rc));
  if (stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return make_error(platform::system_error_text(rc));
    }
  }
  // On the heap because `start` may return before the new thread reads it. `thread_main` frees it,
  // or the failure branch below when no thread came into being.
  auto* arg = new std::shared_ptr<State>(state);
  const int rc = pthread_create(&state->handle, &attr, &thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return make_error(platform::system_error_text(rc));
  }
  // Linux refuses a longer name instead of cutting it; `current_thread_name` still gives the full
  // one.
  const std::string short_name = state->name.substr(0, kSystemThreadNameBytes);
  (void)pthread_setname_np(state->handle, short_name.c_str());
  NamedThread thread;
  thread.state_ = std::move(state);
  return thread;
}

bool NamedThread::join() {
  if (!state_) return true;
  // Emptying the handle makes a second `join` return true at once, whatever the first one
  // reported. `crashed` needs no lock, as it is read only after pthread_join.
  std::shared_ptr<State> state = std::move(state_);
  pthread_join(state->handle, nullptr);
  return !state->crashed;
}

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace vostrel
