#pragma once
// Shared test helpers: see fake_peer.h (scripted peer) and server_fixture.h
// (a real nimbo-server on a free loopback port).
