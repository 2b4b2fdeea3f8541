#pragma once

#include "ServiceSettings.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QTimer;
class TranslationProvider;

// Tries a translation account: translates "你好" from Chinese to English with the values given (the
// first service), or "你好，世界" from Chinese into the pair's target language (the other services),
// and reports the translation or, in words, why there is none. Safe to delete at any time.
class TranslationProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 10000;

    explicit TranslationProbe(QObject *parent = nullptr);
    ~TranslationProbe() override;

    // Starts a test with these values, ending a running one first (which then reports nothing).
    void start(const ServiceSettings &values);
    // The same with the chosen service (values.translationProvider) into `to` (a language code of
    // the program's table).
    void start(const ServiceSettings &values, const QString &to);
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
    void onProviderFinished(QNetworkReply *reply);
    void finish(bool works, const QString &message);

    QNetworkAccessManager *m_Network = nullptr;
    QTimer *m_Timer = nullptr;
    QPointer<QNetworkReply> m_Reply;
    // The service a test of another service than the first one speaks to.
    std::shared_ptr<TranslationProvider> m_Provider;
    // Counts the tests begun and ended, so a report queued for an ended one is dropped.
    quint64 m_Attempt = 0;
};
