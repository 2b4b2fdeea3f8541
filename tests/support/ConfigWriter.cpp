// Changes textSize in a config.ini and quits in the same event-loop pass, like a user who
// picks a size and closes the captions at once. Used to check that no setting is lost at exit.
#include "ConfigManager.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    // Never deleted, like the process-wide store (and, like it, reachable until exit).
    static ConfigManager *const store = new ConfigManager(QString::fromLocal8Bit(argv[1]));
    const int size = QString::fromLocal8Bit(argv[2]).toInt();
    QTimer::singleShot(0, [size] {
        store->setTextSize(size);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
