/*
 * Holds the process's one CallWatch, built on first use.
 */
#include "platform/call_watch.h"

CallWatch& CallWatch::instance() {
    static CallWatch watch;
    return watch;
}
