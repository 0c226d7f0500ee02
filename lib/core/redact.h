#pragma once

#include <string>
#include <string_view>

// Copy of an XML record text with the secret fields replaced by "***": the
// response of authResponseInp_PI, the challenge of authRequestOut_PI and the
// arguments of userAdminInp_PI from arg2 on. Every trace of record texts
// passes through it.
std::string redactSecretFields(std::string_view xmlText);
