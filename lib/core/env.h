#pragma once

#include <string>

#include "core/records.h"

// The client environment: who the user is, which server, home and current
// collection, default resource. Text fields are NUL-terminated slots;
// nimboServerDn owns its text, so the record copies and assigns safely and is
// cleared with `env = koltEnv{}` (never memset).
struct koltEnv {
    char nimboUserName[NAME_LEN];
    char nimboHost[NAME_LEN];
    int nimboPort;
    char xmsgHost[NAME_LEN];
    int xmsgPort;
    char nimboHome[MAX_NAME_LEN];
    char nimboCwd[MAX_NAME_LEN];
    char nimboAuthScheme[NAME_LEN];
    char nimboDefResource[NAME_LEN];
    char nimboZone[NAME_LEN];
    std::string nimboServerDn;
    int nimboLogLevel;  // 0: not set
    char nimboAuthFileName[LONG_NAME_LEN];
    char nimboDebug[NAME_LEN];
};

// Fills *env from the environment file, then the environment variables of
// the same names, then defaults for home and current collection, then the
// saved current collection file (<env file>.cwd). A missing file is not an
// error. Returns 0, or USER__NULL_INPUT_ERR for a null env.
int getKoltEnv(koltEnv* env);

// Appends one line to the environment file (a newline is added when missing).
// A file that cannot be written is logged; the result is still 0.
int appendKoltEnv(const char* line);

// $HOME, or "" when it is not set.
std::string getHomeFolder();

// The environment file: $nimboEnvFile when set and not empty, else
// <home>/.nimbo/.nimboEnv.
std::string getKoltEnvFileName();

// The stored-password file name configured by nimboAuthFileName during the
// last getKoltEnv, or "" when none was configured.
std::string getStoredPasswordFileName();
