#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    // Forms are laid out in design pixels: no automatic scaling.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nimbrel Program"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Nimbrel Program"));
    window.resize(900, 666);
    window.show();
    return app.exec();
}
