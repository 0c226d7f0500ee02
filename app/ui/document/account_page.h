#pragma once

#include <QString>

#include "core/conn.h"
#include "services/info_records.h"

// The account page of the connection's user, every value escaped.
QString accountPage(const ClientConn& conn, const nimboWinUserInfo& info);
