#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class Registry;

// The application title: window caption, tray tip and the name a running
// instance is found by.
inline const QString AppTitle = QStringLiteral("塔凛e站");

// Values written at every start, before anything else: the start-with-
// desktop entry (through writeAutostart) and "ezpath" under
// "Software\\Tavrn". A value that cannot be written is skipped; the log says
// why (a registry file that cannot be read whole is never written over).
void writeStartupValues(Registry &registry, const QString &programFile,
                        const std::function<void(const QString &programFile)> &writeAutostart);

// Qt's own texts (box buttons, the edit menus of text boxes) in Chinese,
// whatever the desktop's language: the whole client speaks Chinese. False
// when Qt's Chinese translations are not installed.
bool installChineseTranslations(QCoreApplication &app);

// The box for an exception nobody handled; the run goes on (or ends with 0
// when it escaped the start).
void showException(const QString &message);
QString exceptionMessage(std::exception_ptr error);

// An application whose event handlers may throw: the error is shown in a box
// and the event loop goes on.
class TavrinApplication : public QApplication
{
    Q_OBJECT

public:
    TavrinApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
