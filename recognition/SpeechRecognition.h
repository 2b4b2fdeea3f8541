#pragma once

#include "TranslationData.h"

#include <QObject>
#include <QString>
#include <atomic>

class QWebSocket;
class TranslationManager;

// The one connection to the speech recognition service, and the capture loop that feeds it.
class SpeechRecognition : public QObject
{
    Q_OBJECT

public:
    static SpeechRecognition *instance();

    explicit SpeechRecognition(QObject *parent = nullptr);
    ~SpeechRecognition() override;

    void startRecognition();

signals:
    void sig_RecognitionStatusChanged(TranslationData data);
    void sig_OpenConnectError(QString errorMsg);

private:
    QWebSocket *m_WebSocket = nullptr;
    TranslationManager *m_TranslationManager = nullptr;
    std::atomic_bool m_CanSendAudio{false};
    std::atomic_bool m_IsStopped{true};
    std::atomic_bool m_IsDeviceChanged{false};
};
