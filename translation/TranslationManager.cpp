#include "TranslationManager.h"

#include <QNetworkAccessManager>

// Placeholder until the translation client lands.
TranslationManager::TranslationManager(QObject *parent)
    : QObject(parent)
    , m_NetworkManager(new QNetworkAccessManager(this))
{
}

void TranslationManager::translate(const QString &text)
{
    Q_UNUSED(text)
}
