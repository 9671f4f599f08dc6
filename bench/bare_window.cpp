// The floor under the launcher's start-up on a machine: a Qt window that does nothing, linked
// with the libraries the launcher loads at its start, shown, and its line printed as the
// launcher prints its own. launcher_startup.py times it beside the launcher.
#include <QApplication>
#include <QLabel>
#include <QLocalServer>
#include <QMainWindow>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(900, 700);
    window.setCentralWidget(new QLabel(QStringLiteral("Server Control"), &window));
    window.show();
    // Referenced, so the linker keeps the libraries as the launcher does.
    if (argc > 99)
        std::printf("%d %s %d\n", EVP_MD_get_size(EVP_sha256()), sqlite3_libversion(),
                    QLocalServer().isListening() ? 1 : 0);
    std::printf("Velmora Launcher started\n");
    std::fflush(stdout);
    return QApplication::exec();
}
