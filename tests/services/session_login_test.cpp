// A session's password is wiped before its memory goes back to the heap.
// This binary replaces the global operator delete so that it can look at
// every block as it is freed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "services/reconnect.h"

namespace {

// Longer than any string keeps inside itself, so it lives on the heap.
constexpr char kOldPassword[] = "old-password-of-the-session-0123456789";
constexpr char kNewPassword[] = "a-longer-new-password-of-the-session-0123456789-abcdefghij";

std::atomic<bool> watching{false};
std::atomic<int> freedWithOldPassword{0};

void lookAtFreedBlock(void* p) {
    if (p == nullptr || !watching.load()) return;
    const size_t size = malloc_usable_size(p);
    if (memmem(p, size, kOldPassword, sizeof kOldPassword - 1) != nullptr) ++freedWithOldPassword;
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    lookAtFreedBlock(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    lookAtFreedBlock(p);
    std::free(p);
}

namespace {

TEST(SessionLogin, APasswordIsWipedBeforeItsMemoryIsFreed) {
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"the record goes",
         [] {
             SessionLogin login;
             login.password = kOldPassword;
         }},
        {"a longer password is assigned over it",
         [] {
             SessionLogin login, changed;
             login.password = kOldPassword;
             changed.password = kNewPassword;
             login = changed;
             EXPECT_EQ(login.password, kNewPassword);
         }},
    };
    for (const Case& c : cases) {
        freedWithOldPassword = 0;
        watching = true;
        c.run();
        watching = false;
        EXPECT_EQ(freedWithOldPassword.load(), 0) << c.what;
    }
}

}  // namespace
