#pragma once

#include <QString>

#include "services/info_records.h"

// The system-metadata page of a data object, every value escaped; replicas
// as many as the replica-number list has, a value missing from a shorter
// list shown empty.
QString systemMetadataPage(const nimboWinSystemMetadata& meta);
