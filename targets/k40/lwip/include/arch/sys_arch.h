/*
 * Wraps each lwIP mutex, semaphore and mailbox in a struct holding one pointer to a runtime
 * object. A null pointer marks the object invalid, and the valid/set_invalid macros below test and
 * set it. A thread handle points to a wrapper that holds the runtime thread together with the lwIP
 * function and its argument.
 */
#pragma once
// lwIP's operating-system types on the core runtime (see lwip_glue.h).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KiroMutex;
struct KiroSemaphore;
struct KiroMessageQueue;
struct KiroThread;

typedef void (*lwip_thread_fn)(void* arg);

typedef struct {
    struct KiroMutex* mut;
} sys_mutex_t;

typedef struct {
    struct KiroSemaphore* sem;
} sys_sem_t;

// Elements are single pointers.
typedef struct {
    struct KiroMessageQueue* mbx;
} sys_mbox_t;

typedef struct {
    struct KiroThread* thread;
    lwip_thread_fn function;
    void* arg;
} ThreadWrapper;

typedef struct {
    ThreadWrapper* thread_handle;
} sys_thread_t;

typedef uint32_t sys_prot_t;

#define sys_mutex_valid(m) ((m)->mut != NULL)
#define sys_mutex_set_invalid(m) ((m)->mut = NULL)
#define sys_sem_valid(s) ((s)->sem != NULL)
#define sys_sem_set_invalid(s) ((s)->sem = NULL)
#define sys_mbox_valid(b) ((b)->mbx != NULL)
#define sys_mbox_set_invalid(b) ((b)->mbx = NULL)

#ifdef __cplusplus
}
#endif
