#pragma once

class Dispatcher;

// 714 password change, 624 pending-rule deletion, 686 host for put.
void registerAccountHandlers(Dispatcher& dispatcher);
