#pragma once

// The organisation and application names under which the explorer keeps its
// settings ("Corvane Data Lab" / "Nimbo").
void setAppIdentity();
