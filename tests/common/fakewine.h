#pragma once

// Stand-ins for Wine's programs: shell scripts named wine, wineserver, ...
// on a PATH of their own, beside the few tools the scripts use and without
// the real Wine. The PATH of the process goes back when the object goes.

#include "tests/common/testkit.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace TestKit {

using Scripts = QMap<QString, QByteArray>;

class FakeWine
{
public:
    explicit FakeWine(const Scripts &scripts)
        : m_oldPath(qgetenv("PATH"))
    {
        const QString bin = m_dir.path();
        for (auto it = scripts.cbegin(); it != scripts.cend(); ++it) {
            const QString path = bin + '/' + it.key();
            m_ok = m_ok && writeFile(path, "#!/bin/sh\n" + it.value())
                && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        for (const char *tool : {"mkdir", "sleep", "touch", "mv", "cat"}) {
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            m_ok = m_ok && !found.isEmpty() && QFile::link(found, bin + '/' + QLatin1String(tool));
        }
        qputenv("PATH", bin.toLocal8Bit());
    }
    ~FakeWine() { qputenv("PATH", m_oldPath); }
    FakeWine(const FakeWine &) = delete;
    FakeWine &operator=(const FakeWine &) = delete;

    bool ok() const { return m_ok && m_dir.isValid(); }

    // A wine that makes a prefix for "wineboot --init", and a wineserver that
    // counts its calls in "<prefix>/server-calls".
    static Scripts Working()
    {
        return {{"wine", "if [ \"$1\" = wineboot ]; then mkdir -p \"$WINEPREFIX/drive_c\" && "
                         "echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/user.reg\"; "
                         "echo boot >> \"$WINEPREFIX/boots\"; fi\n"},
                {"wineserver", "echo \"$1\" >> \"$WINEPREFIX/server-calls\"\n"}};
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    bool m_ok = true;
};

} // namespace TestKit
