#include "TestMain.h"

class TestTranslationDatas : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(true); }
};

TALVIK_TEST_MAIN(TestTranslationDatas)
#include "TestTranslationDatas.moc"
