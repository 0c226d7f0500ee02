#pragma once

#include <QString>

#include <string>

#include "services/info_records.h"

// The description page of a storage resource or resource group, every server
// value escaped as text.
QString resourcePageHtml(const std::string& name, const nimboWinResourceInfo& info);
