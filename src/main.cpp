#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Tessavo");
    window.resize(1160, 820);
    window.show();
    return app.exec();
}
