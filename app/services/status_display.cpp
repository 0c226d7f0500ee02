/*
 * Keeps the single process-wide pointer to the attached display, null at first.
 */
#include "services/status_display.h"

namespace {
StatusDisplay* attachedDisplay = nullptr;
}

void nimboWinSetStatusDisplay(StatusDisplay* display) { attachedDisplay = display; }

StatusDisplay* nimboWinGetStatusDisplay() { return attachedDisplay; }
