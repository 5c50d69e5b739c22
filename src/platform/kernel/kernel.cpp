/*
 * Implements threads and counting semaphores on the C++ library, kept in two tables keyed by id,
 * each table under its own lock. Lookups hand out a shared_ptr, so a caller can drop the table
 * lock and go on using an entry that another thread erases meanwhile. A spawned thread parks until
 * resume_thread, runs its function, then records its result under g_threadLock for wait_for_thread
 * and reap_threads. Ids count up from 1 and error codes are negative, so one return value can
 * carry either.
 */
#include "platform/kernel/kernel.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sem {
  std::mutex m;
  std::condition_variable cv;
  int32 count;
  bool deleted = false;
  int32 waiters = 0;
};

// Two locks share this entry: m and cv guard resumed, while finished and exitValue belong to
// g_threadLock, because waiters for one thread or for all sleep on g_threadDone.
struct ThreadEntry {
  std::thread thread;
  thread_func func = nullptr;
  void* data = nullptr;
  std::string name;
  bool started = false;
  bool finished = false;
  status_t exitValue = 0;
  std::mutex m;
  std::condition_variable cv;
  bool resumed = false;
};

// The tables are never destroyed: threads may still finish while the
// process exits.
std::mutex& g_semLock = *new std::mutex;
std::map<sem_id, std::shared_ptr<Sem>>& g_sems = *new std::map<sem_id, std::shared_ptr<Sem>>;
sem_id g_nextSem = 1;

std::mutex& g_threadLock = *new std::mutex;
std::condition_variable& g_threadDone = *new std::condition_variable;
std::map<thread_id, std::shared_ptr<ThreadEntry>>& g_threads =
    *new std::map<thread_id, std::shared_ptr<ThreadEntry>>;
thread_id g_nextThread = 1;
// 0 means no id yet; find_thread gives one on first use.
thread_local thread_id t_self = 0;

std::shared_ptr<Sem> findSem(sem_id id) {
  std::lock_guard<std::mutex> g(g_semLock);
  auto it = g_sems.find(id);
  return it == g_sems.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadEntry> findThread(thread_id id) {
  std::lock_guard<std::mutex> g(g_threadLock);
  auto it = g_threads.find(id);
  return it == g_threads.end() ? nullptr : it->second;
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data) {
  (void)priority;  // Linux gives ordinary users no higher priority; ignored.
  if (!func) return B_BAD_VALUE;
  auto e = std::make_shared<ThreadEntry>();
  e->func = func;
  e->data = data;
  e->name = name ? name : "";
  thread_id id;
  {
    std::lock_guard<std::mutex> g(g_threadLock);
    id = g_nextThread++;
    g_threads[id] = e;
  }
  // The lambda holds its own reference to the entry, so the entry outlives its removal from the
  // table for as long as the thread runs.
  e->thread = std::thread([e, id] {
    t_self = id;
    // Linux takes thread names of at most 15 bytes plus the null and refuses longer ones.
    std::string shortName = e->name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
    {
      std::unique_lock<std::mutex> l(e->m);
      e->cv.wait(l, [&] { return e->resumed; });
    }
    status_t rc = e->func(e->data);
    {
      // Set under the lock the waiters test finished with, or a waiter could check, miss the
      // change and sleep through the notification.
      std::lock_guard<std::mutex> g(g_threadLock);
      e->exitValue = rc;
      e->finished = true;
    }
    g_threadDone.notify_all();
  });
  // Nobody joins: waiting is done on the finished flag, so a looper that
  // deletes itself needs no one to reap it.
  e->thread.detach();
  return id;
}

status_t resume_thread(thread_id thread) {
  auto e = findThread(thread);
  if (!e) return B_BAD_THREAD_ID;
  {
    std::lock_guard<std::mutex> l(e->m);
    // The flag stays set, so a resume that comes before the new thread reaches its wait is not
    // lost, and a second one changes nothing.
    e->resumed = true;
  }
  e->cv.notify_all();
  return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue) {
  // A thread waiting for its own end would block forever.
  if (thread == find_thread(nullptr)) return B_BAD_THREAD_ID;
  auto e = findThread(thread);
  if (!e) return B_BAD_THREAD_ID;
  resume_thread(thread);  // a suspended thread would never end otherwise
  {
    std::unique_lock<std::mutex> l(g_threadLock);
    g_threadDone.wait(l, [&] { return e->finished; });
    if (exitValue) *exitValue = e->exitValue;
    // The id is spent here: a later wait for it gets B_BAD_THREAD_ID.
    g_threads.erase(thread);
  }
  return B_OK;
}

thread_id find_thread(const char* name) {
  (void)name;
  if (t_self == 0) {
    std::lock_guard<std::mutex> g(g_threadLock);
    // This id comes from the same counter as spawned ones but gets no table entry, so
    // wait_for_thread rejects it and reap_threads does not count it.
    t_self = g_nextThread++;
  }
  return t_self;
}

status_t snooze(bigtime_t microseconds) {
  if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  return B_OK;
}

bigtime_t system_time() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int32 reap_threads() {
  int32 running = 0;
  std::lock_guard<std::mutex> g(g_threadLock);
  for (auto it = g_threads.begin(); it != g_threads.end();) {
    if (it->second->finished) {
      it = g_threads.erase(it);
    } else {
      ++running;
      ++it;
    }
  }
  return running;
}

bool wait_for_all_threads(bigtime_t timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  {
    std::unique_lock<std::mutex> l(g_threadLock);
    bool ok = g_threadDone.wait_until(l, deadline, [] {
      // The caller is left out, since it cannot finish while it waits here. A thread never resumed
      // counts as unfinished and holds the wait until the deadline.
      for (auto& [id, e] : g_threads)
        if (!e->finished && id != t_self) return false;
      return true;
    });
    if (!ok) return false;
  }
  reap_threads();
  return true;
}

sem_id create_sem(int32 count, const char* name) {
  (void)name;
  if (count < 0) return B_BAD_VALUE;
  auto s = std::make_shared<Sem>();
  s->count = count;
  std::lock_guard<std::mutex> g(g_semLock);
  sem_id id = g_nextSem++;
  g_sems[id] = s;
  return id;
}

status_t acquire_sem(sem_id sem) { return acquire_sem_etc(sem, B_INFINITE_TIMEOUT); }

status_t acquire_sem_etc(sem_id sem, bigtime_t timeout) {
  auto s = findSem(sem);
  if (!s) return B_BAD_SEM_ID;
  std::unique_lock<std::mutex> l(s->m);
  auto ready = [&] { return s->deleted || s->count > 0; };
  ++s->waiters;
  // The infinite value needs the untimed wait: adding INT64_MAX microseconds to the current time
  // would overflow.
  if (timeout == B_INFINITE_TIMEOUT) {
    s->cv.wait(l, ready);
  } else if (!s->cv.wait_for(l, std::chrono::microseconds(timeout), ready)) {
    --s->waiters;
    return B_TIMED_OUT;
  }
  --s->waiters;
  // Deletion wins over a positive count, so no one acquires a semaphore that is already deleted.
  if (s->deleted) return B_BAD_SEM_ID;
  --s->count;
  return B_OK;
}

status_t release_sem(sem_id sem) {
  auto s = findSem(sem);
  if (!s) return B_BAD_SEM_ID;
  {
    std::lock_guard<std::mutex> l(s->m);
    if (s->deleted) return B_BAD_SEM_ID;
    ++s->count;
  }
  // One release adds one unit, so waking one waiter is enough.
  s->cv.notify_one();
  return B_OK;
}

status_t delete_sem(sem_id sem) {
  std::shared_ptr<Sem> s;
  {
    std::lock_guard<std::mutex> g(g_semLock);
    auto it = g_sems.find(sem);
    if (it == g_sems.end()) return B_BAD_SEM_ID;
    s = it->second;
    // Erased first, so new calls no longer find the id; those already holding the object learn of
    // the deletion from the flag.
    g_sems.erase(it);
  }
  {
    std::lock_guard<std::mutex> l(s->m);
    s->deleted = true;
  }
  s->cv.notify_all();
  return B_OK;
}
