/*
 * Holds each login nonce for the life of its NonceHold; the mutex-guarded multiset lets equal
 * nonces be held twice, and each release erases just one.
 */
#include "server/zone/server_self.h"

ServerSelf::NonceHold::NonceHold(ServerSelf& self, std::string nonce) : self_(self), nonce_(std::move(nonce)) {
    std::lock_guard<std::mutex> hold(self_.lock_);
    self_.nonces_.insert(nonce_);
}

ServerSelf::NonceHold::~NonceHold() {
    std::lock_guard<std::mutex> hold(self_.lock_);
    self_.nonces_.erase(self_.nonces_.find(nonce_));
}

bool ServerSelf::madeHere(const std::string& nonce) const {
    std::lock_guard<std::mutex> hold(lock_);
    return nonces_.count(nonce) > 0;
}
