// The reference of the client's first paint: a plain Qt window of the main
// window's size that says on its error output when it was first painted, as
// the client does. Runs until it is ended (SIGTERM).
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class PlainWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        if (!m_painted) {
            m_painted = true;
            std::fputs("first paint of the plain window\n", stderr);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PlainWindow window;
    window.setWindowTitle(QStringLiteral("plain window"));
    window.setFixedSize(800, 601);
    window.show();
    return QApplication::exec();
}
