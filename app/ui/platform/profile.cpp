#include "platform/profile.h"

#include <QSettings>

#include <algorithm>

namespace {

const QString kLatest = QStringLiteral("History/Latest");
const QString kLastLogin = QStringLiteral("History/LastLogin");
const QString kShowPrevious = QStringLiteral("ShowPreviousLogins/YesNo");

QString entryKey(int n, const char* value) { return QStringLiteral("History/%1/%2").arg(n).arg(value); }

void writeEntry(QSettings& settings, int n, const LoginProfile& profile) {
    settings.setValue(entryKey(n, "Name"), profile.name);
    settings.setValue(entryKey(n, "Host"), profile.host);
    settings.setValue(entryKey(n, "Zone"), profile.zone);
    settings.setValue(entryKey(n, "Port"), profile.port);
}

}  // namespace

QString LoginProfile::label() const { return name + " in " + zone + " at " + host + " | " + port; }

namespace loginHistory {

// A negative stored count reads as 0, and so does text that is not a number.
int latest() { return std::max(0, QSettings().value(kLatest, 0).toInt()); }

int lastLogin() { return QSettings().value(kLastLogin, 0).toInt(); }

void setLastLogin(int n) { QSettings().setValue(kLastLogin, n); }

LoginProfile entry(int n) {
    if (n < 1 || n > latest()) return {};
    QSettings settings;
    return {settings.value(entryKey(n, "Name")).toString(), settings.value(entryKey(n, "Host")).toString(),
            settings.value(entryKey(n, "Zone")).toString(), settings.value(entryKey(n, "Port")).toString(),
            settings.value(entryKey(n, "DefaultResource")).toString()};
}

int append(const LoginProfile& profile) {
    QSettings settings;
    const int n = latest() + 1;
    settings.setValue(kLatest, n);
    // Clears what an earlier entry may have left under this number. writeEntry does not touch the
    // default resource, so an old one would otherwise show up in the new entry.
    settings.remove(QStringLiteral("History/%1").arg(n));
    writeEntry(settings, n, profile);
    return n;
}

void remove(int n) {
    const int last = latest();
    if (n < 1 || n > last) return;
    QSettings settings;
    // With three entries and n = 1, entry 2 is written over 1 and 3 over 2; then group 3 is
    // removed and the count becomes 2.
    for (int j = n; j < last; ++j) {
        const LoginProfile next = entry(j + 1);
        writeEntry(settings, j, next);
        if (next.defaultResource.isEmpty())
            settings.remove(entryKey(j, "DefaultResource"));
        else
            settings.setValue(entryKey(j, "DefaultResource"), next.defaultResource);
    }
    settings.remove(QStringLiteral("History/%1").arg(last));
    settings.setValue(kLatest, last - 1);
    // With n = 2, a last login of 3 becomes 2, 2 becomes 0 and 1 stays.
    const int used = lastLogin();
    if (used == n)
        settings.setValue(kLastLogin, 0);
    else if (used > n)
        settings.setValue(kLastLogin, used - 1);
}

void setDefaultResource(int n, const QString& resource) {
    if (n < 1 || n > latest()) return;
    QSettings().setValue(entryKey(n, "DefaultResource"), resource);
}

int remember(const LoginProfile& profile) {
    // The first match wins. Without one the search stops at latest() + 1, which the next test
    // takes as the sign to append.
    int n = 1;
    while (n <= latest() && entry(n).label() != profile.label()) ++n;
    if (n > latest()) n = append(profile);
    setLastLogin(n);
    return n;
}

bool showPreviousLogins() { return QSettings().value(kShowPrevious, 1).toInt() != 0; }

void setShowPreviousLogins(bool show) { QSettings().setValue(kShowPrevious, show ? 1 : 0); }

}  // namespace loginHistory

namespace transferSettings {

namespace {
const QString kBackground = QStringLiteral("Transfers/Background");
const QString kAtOnce = QStringLiteral("Transfers/AtOnce");
constexpr int kMostAtOnce = 8;
constexpr int kDefaultAtOnce = 2;
}  // namespace

bool background() { return QSettings().value(kBackground, 1).toInt() != 0; }

void setBackground(bool on) { QSettings().setValue(kBackground, on ? 1 : 0); }

int atOnce() { return std::clamp(QSettings().value(kAtOnce, kDefaultAtOnce).toInt(), 1, kMostAtOnce); }

void setAtOnce(int count) { QSettings().setValue(kAtOnce, std::clamp(count, 1, kMostAtOnce)); }

}  // namespace transferSettings
