// A later start in its own process: hands one message to the running
// instance. Exit code 0 when it was acknowledged, 1 when not, 2 on bad use.
#include "desktop/singleinstance.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    bool okMessage = false, okTimeout = false;
    const int message = args[1].toInt(&okMessage);
    const int timeoutMs = args[3].toInt(&okTimeout);
    if (!okMessage || !okTimeout)
        return 2;
    return SingleInstance::send(InstanceMessage(message), args[2], timeoutMs) ? 0 : 1;
}
