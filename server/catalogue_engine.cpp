/*
 * Sets the default connection limit to twice the hardware threads, kept within 4 to 32, so an
 * unknown count of 0 gives 4.
 */
#include "server/catalogue_engine.h"

#include <algorithm>
#include <thread>

size_t CatalogueLimits::defaultCatalogueConnections() {
    return std::clamp<size_t>(2 * std::thread::hardware_concurrency(), 4, 32);
}
