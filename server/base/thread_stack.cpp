/*
 * Changes the process-wide default thread attributes, so it must run before the threads it is
 * meant for are made.
 */
#include "server/base/thread_stack.h"

#include <pthread.h>

#include <cstring>

bool useServerThreadStack(std::string& error) {
    pthread_attr_t attr;
    int status = ::pthread_attr_init(&attr);
    if (status == 0) status = ::pthread_attr_setstacksize(&attr, SERVER_THREAD_STACK_BYTES);
    if (status == 0) status = ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
    // pthread calls return the error number instead of setting errno, hence strerror(status).
    if (status != 0) error = std::string("cannot set the stack size of the server's threads: ") + std::strerror(status);
    return status == 0;
}
