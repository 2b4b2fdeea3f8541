#include "SpeechRecognition.h"

#include "TranslationManager.h"

#include <QWebSocket>

// Placeholder until the recognition client lands.
SpeechRecognition *SpeechRecognition::instance()
{
    static SpeechRecognition *const recognizer = new SpeechRecognition;
    return recognizer;
}

SpeechRecognition::SpeechRecognition(QObject *parent)
    : QObject(parent)
    , m_WebSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13))
    , m_TranslationManager(new TranslationManager(this))
{
}

SpeechRecognition::~SpeechRecognition()
{
    m_WebSocket->deleteLater();
}

void SpeechRecognition::startRecognition()
{
    m_IsStopped = false;
}
