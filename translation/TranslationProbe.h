#pragma once

#include "ServiceSettings.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QTimer;

// Tries a translation account: translates "你好" from Chinese to English with the values given and
// reports the translation or, in words, why there is none. Safe to delete at any time.
class TranslationProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 10000;

    explicit TranslationProbe(QObject *parent = nullptr);
    ~TranslationProbe() override;

    // Starts a test with these values, ending a running one first (which then reports nothing).
    void start(const ServiceSettings &values);
    // Ends a running test without a report.
    void cancel();
    bool isRunning() const { return m_Reply != nullptr; }

    // For tests: a shorter wait for the answer.
    void setTimeout(int ms);

signals:
    // Once per test that was not cancelled: whether the account works, and the translation or the
    // fault in words.
    void sig_Finished(bool works, const QString &message);

private:
    void onFinished(QNetworkReply *reply);
    void finish(bool works, const QString &message);

    QNetworkAccessManager *m_Network = nullptr;
    QTimer *m_Timer = nullptr;
    QPointer<QNetworkReply> m_Reply;
    // Counts the tests begun and ended, so a report queued for an ended one is dropped.
    quint64 m_Attempt = 0;
};
