#pragma once
// Shared test helpers: fake_peer.h (a scripted fake server for replies a real
// server never sends) and server_fixture.h (a real nimbo-server on a free
// loopback port).
