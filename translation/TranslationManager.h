#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Translates one recognised sentence at a time with the translation service's signed GET.
class TranslationManager : public QObject
{
    Q_OBJECT

public:
    explicit TranslationManager(QObject *parent = nullptr);

    void translate(const QString &text);

signals:
    void sig_TranslationFinished(QString srcText, QString dstText, QString from, QString to);
    void sig_TranslationFailed(QString srcText);

private:
    QNetworkAccessManager *m_NetworkManager = nullptr;
};
