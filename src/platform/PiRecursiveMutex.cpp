#include "platform/PiRecursiveMutex.h"

namespace kv6 {

PiRecursiveMutex::PiRecursiveMutex()
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
}

PiRecursiveMutex::~PiRecursiveMutex() { pthread_mutex_destroy(&m); }

}  // namespace kv6
