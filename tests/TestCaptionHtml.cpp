#include "TestMain.h"

class TestCaptionHtml : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(true); }
};

TALVIK_TEST_MAIN(TestCaptionHtml)
#include "TestCaptionHtml.moc"
