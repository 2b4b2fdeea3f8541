#include "TestMain.h"

class TestConfigManager : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(true); }
};

TALVIK_TEST_MAIN(TestConfigManager)
#include "TestConfigManager.moc"
