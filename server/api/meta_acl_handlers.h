#pragma once

class Dispatcher;

// 706 user metadata add/rm and 707 permissions.
void registerMetaAclHandlers(Dispatcher& dispatcher);
