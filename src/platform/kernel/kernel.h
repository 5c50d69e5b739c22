// Kernel services: integer types, status codes, threads, semaphores, snooze.
#pragma once

#include <cstdint>

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using status_t = int32;
using thread_id = int32;
using sem_id = int32;
using bigtime_t = int64;

enum : status_t {
  B_OK = 0,
  B_ERROR = -1,
  B_NO_MEMORY = -2147483646,
  B_BAD_VALUE,
  B_BAD_INDEX,
  B_BAD_TYPE,
  B_NAME_NOT_FOUND,
  B_TIMED_OUT,
  B_WOULD_BLOCK,
  B_INTERRUPTED,
  B_BAD_SEM_ID,
  B_BAD_THREAD_ID,
  B_BAD_PORT_ID,   // the target looper is gone or quitting
  B_BAD_HANDLER,
  B_MISMATCHED_VALUES,
};

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Priorities; Linux may refuse them, which is ignored.
constexpr int32 B_LOW_PRIORITY = 5;
constexpr int32 B_NORMAL_PRIORITY = 10;
constexpr int32 B_DISPLAY_PRIORITY = 15;

using thread_func = int32 (*)(void*);

// A thread is created suspended; resume_thread starts it. There is no
// kill_thread: a thread can only be stopped by asking its code to return.
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
// Waits until the thread has returned and reaps it.
status_t wait_for_thread(thread_id thread, status_t* exitValue);
// The calling thread's id; threads not made by spawn_thread get one too.
thread_id find_thread(const char* name /* must be null */);
status_t snooze(bigtime_t microseconds);
bigtime_t system_time();  // microseconds since an arbitrary start
// Forgets every spawned thread that has returned; returns how many still run.
int32 reap_threads();
// Waits (up to timeout) until every spawned thread has returned.
bool wait_for_all_threads(bigtime_t timeout);

// Counting semaphores; with a count of 1 they serve as non-recursive mutexes.
sem_id create_sem(int32 count, const char* name);
status_t acquire_sem(sem_id sem);
status_t acquire_sem_etc(sem_id sem, bigtime_t timeout);  // B_TIMED_OUT after timeout
status_t release_sem(sem_id sem);
// Wakes every waiter with B_BAD_SEM_ID.
status_t delete_sem(sem_id sem);
