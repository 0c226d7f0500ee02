#pragma once

#include <QString>

// The login history in the application's settings (organisation "Corvane
// Data Lab", application "Nimbo"):
//   History/Latest, History/LastLogin        numbers of entries (from 1)
//   History/N/{Name,Host,Zone,Port,DefaultResource}
//   ShowPreviousLogins/YesNo                 1 shows the history list
// No password is ever stored.
struct LoginProfile {
    QString name;
    QString host;
    QString zone;
    QString port;
    QString defaultResource;

    // "name in zone at host | port", the key by which logins are matched.
    QString label() const;
};

namespace loginHistory {

// Number of entries (0 without history).
int latest();
// Entry used by the last successful login, 0 when none.
int lastLogin();
void setLastLogin(int n);

// Entry n (1..latest()); an empty profile outside that range.
LoginProfile entry(int n);
// Appends an entry (its default resource is not stored); returns its number.
int append(const LoginProfile& profile);
// Removes entry n: later entries move down one place with their default
// resources, and LastLogin follows the entry it named (0 when that was n).
void remove(int n);
void setDefaultResource(int n, const QString& resource);
// The entry with the profile's label (appended when there is none) becomes
// the one the next login dialog opens with; returns its number.
int remember(const LoginProfile& profile);

bool showPreviousLogins();
void setShowPreviousLogins(bool show);

}  // namespace loginHistory

// The transfer preferences in the settings:
//   Transfers/Background   1 (the default) queues transfers to run beside
//                          the user's work, 0 runs each with the window
//                          blocked
//   Transfers/AtOnce       how many queued transfers run at once (1-8,
//                          default 2)
namespace transferSettings {

bool background();
void setBackground(bool on);
int atOnce();
void setAtOnce(int count);

}  // namespace transferSettings
